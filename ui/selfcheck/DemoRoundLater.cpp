// The demo round's steps after the downloads: look and cards, NZB files, repair, snapshots,
// menus, the large group, the empty group and removal, and quit. Until they are checked here
// they print nothing; quit still shuts the model down, which removes the round's folders.
#include "ui/model/app/AppModel.h"
#include "ui/selfcheck/DemoRound.h"

namespace plimsa::ui::SelfCheck {

Task<void> DemoRound::snapshotRound() { co_return; }
Task<void> DemoRound::menuChecks() { co_return; }
Task<bool> DemoRound::largeGroup() { co_return true; }
Task<void> DemoRound::emptyGroupAndRemoval() { co_return; }
Task<void> DemoRound::quit() { co_await model_->shutdown(false); }

}  // namespace plimsa::ui::SelfCheck
