// The number the group list shows beside a group: the rows of the group's list, counted as
// the list counts them, so that the group list, the status bar and a fetch's note agree.
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {

AppModel::ListedCount AppModel::listedCount(const GroupRow& group) const {
  if (group.titleCount && settings_->groupsByTitle(group.name)) return {*group.titleCount, true};
  return {group.setCount, false};
}

std::string AppModel::listedCountTip(ListedCount listed) {
  return (listed.titles ? countedText(listed.count, "title", "titles") : countedText(listed.count, "set", "sets")) +
         " in its list";
}

}  // namespace plimsa::ui
