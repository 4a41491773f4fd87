// The demo round's steps after the downloads: look and cards, NZB files, repair, and
// snapshots. Until they are checked here they print nothing.
#include "ui/model/app/AppModel.h"
#include "ui/selfcheck/DemoRound.h"

namespace plimsa::ui::SelfCheck {

Task<void> DemoRound::lookChecks() { co_return; }
Task<void> DemoRound::nzbChecks() { co_return; }
Task<void> DemoRound::snapshotRound() { co_return; }

}  // namespace plimsa::ui::SelfCheck
