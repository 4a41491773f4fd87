// The demo round's steps after the downloads that are not checked yet: look and cards, and
// NZB files. Until they are checked here they print nothing.
#include "ui/selfcheck/DemoRound.h"

namespace plimsa::ui::SelfCheck {

Task<void> DemoRound::lookChecks() { co_return; }
Task<void> DemoRound::nzbChecks() { co_return; }

}  // namespace plimsa::ui::SelfCheck
