// AppModel: what a change of the list selection does to the preview, and the header fetch a
// repair-file search asks for.
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {

// Hands each change of the list selection to the browser and lets the preview follow only a single
// selected file, with auto preview on and no refusal for that file; other selections clear the
// preview. Repair searches become a refresh mode and run as a refresh of their group, or do
// nothing without one.
void AppModel::selectionChanged(const IndexRanges& displayRows, bool extending) {
  browser()->select(displayRows, extending);
  flash_.set(std::nullopt);
  const auto link = parts_.link;
  if (!link) return;
  const auto& selection = browser()->selection();
  if (selection.size() == 1 && selection.front().kind == BrowserModel::Item::Kind::file) {
    const FileRow& file = selection.front().file();
    // The file already previewed stays as it is, even with auto preview off.
    if (preview_->fileID() == file.id) return;
    if (settings().autoPreview.get() && !PreviewModel::refusal(file, link->previewMaxBytes())) {
      preview_->show(file, link);
      return;
    }
  }
  preview_->clear();
}

RefreshMode AppModel::repairFetchMode(const RepairSearch& search) {
  constexpr std::int64_t days = 3;
  // nearOldest wins over newerRange, and olderAnchor counts only with it.
  if (search.nearOldest) {
    if (search.olderAnchor) return RefreshMode::olderFrom(*search.olderAnchor, FetchAmount::days(days));
    return RefreshMode::olderBy(FetchAmount::days(days));
  }
  if (search.newerRange) return RefreshMode::articleRange(search.newerRange->first, search.newerRange->second);
  return RefreshMode{};
}

void AppModel::fetchHeaders(const RepairSearch& search) {
  if (!search.groupID) return;
  runRefresh(*search.groupID, repairFetchMode(search), std::nullopt, std::nullopt);
}

}  // namespace plimsa::ui
