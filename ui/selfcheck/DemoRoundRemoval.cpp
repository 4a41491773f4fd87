// The demo round's steps 23 and 24: the empty group added and its pane; the large group removed
// with its headers, asked first, while the sidebar's own read of the library goes on; the
// rules the built-in server saw over the whole round; and the quit, after which the round's
// temporary folder is gone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

constexpr double removalShownSeconds = 5;
constexpr std::size_t removalGroupsAfter = 2;
constexpr int removalConnections = 4;

// The reading commands a newsreader may send the built-in server; anything else (a login, a
// post, MODE READER) breaks the demo's rules.
const std::set<std::string>& removalReadingVerbs() {
  static const std::set<std::string> verbs = {"LIST",    "GROUP", "OVER",         "XOVER", "XZVER", "BODY",
                                              "ARTICLE", "QUIT",  "CAPABILITIES", "DATE",  "STAT",  "HEAD"};
  return verbs;
}

}  // namespace

Task<void> DemoRound::emptyGroupAndRemoval() {
  auto& model = *model_;
  co_await model.addGroup(DemoEnvironment::emptyGroup());
  if (const auto empty = model.selectedGroup(); empty && empty->name == DemoEnvironment::emptyGroup()) {
    model.update();
    co_await model.waitForRefresh(empty->id);
    check("empty group: \"This group is empty\"", model.centerState().kind == CenterState::Kind::emptyOnServer,
          CheckText::written(model.centerState()));
  } else {
    const auto shown = model.selectedGroup();
    check("empty group added by name", false,
          shown ? "shown instead: " + shown->name : model.alert.peek().value_or("no group shown"));
  }
  co_await removeBigGroup();
}

Task<void> DemoRound::removeBigGroup() {
  auto& model = *model_;
  const std::int64_t group = bigRow_->id;
  model.askToRemove(*bigRow_);
  {
    const auto& question = model.pendingRemoval.peek();
    check(std::string("remove: ") + Brand::appName + " asks before anything is deleted",
          question && question->id == group && hasGroup(model.groups(), group));
  }
  model.pendingRemoval.set(std::nullopt);
  // The removal runs as the sidebar's command would, in a task of its own beside this round.
  const auto removal = ModelTask::start(model.runtime().main,
                                        [model = model_, group](CancelToken) { return removeGroup(model, group); });
  co_await waitForRemovalShown(model_, group, removalShownSeconds);
  const bool shown = model.removing().count(group) != 0 && hasGroup(model.groups(), group);
  const bool ok = shown || !hasGroup(model.groups(), group);

  // The read the sidebar makes, timed while the removal's work goes on.
  const auto start = std::chrono::steady_clock::now();
  std::size_t subscribed = 0;
  if (const auto engine = model.engine()) {
    try {
      subscribed = (co_await engine->subscribedGroups(SubscribedSort::name)).size();
    } catch (const std::exception&) {
      subscribed = 0;
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_await removal.finish();

  const bool countRight = shown ? (subscribed == 2 || subscribed == 3) : subscribed == removalGroupsAfter;
  check("remove a group with its headers: done at once or the row says Removing…, and other reads are not held up",
        ok && elapsed < 1.0 && countRight,
        "a sidebar read during the removal took " + decimal(std::llround(elapsed * 1000)) + " ms");
  check("remove a group with its headers: gone from the sidebar",
        !hasGroup(model.groups(), group) && model.groups().size() == removalGroupsAfter);
}

Task<void> DemoRound::serverRules() {
  const auto& server = env_->server();
  check("server rules: no command before the greeting, one command at a time",
        server.bytesBeforeGreeting() == 0 && server.pipelineViolations() == 0,
        decimal(server.connectionCount()) + " connections, at most " +
            decimal(server.maxOpenConnections()) + " at once");
  const auto verbs = commandVerbs(server.commandLog());
  const std::set<std::string> distinct(verbs.begin(), verbs.end());
  const bool reading = std::all_of(distinct.begin(), distinct.end(),
                                   [](const std::string& verb) { return removalReadingVerbs().count(verb) != 0; });
  check("server rules: only reading commands were sent", reading,
        CheckText::joined(std::vector<std::string>(distinct.begin(), distinct.end()), " "));
  check("connections: never more than the 4 that are set", server.maxOpenConnections() <= removalConnections);
  co_return;
}

Task<void> DemoRound::quit() {
  co_await serverRules();
  const std::string root = env_->root();
  co_await model_->shutdown(false);
  std::error_code error;
  check("quit: the demo's temp folder is removed", !std::filesystem::exists(root, error) && !error);
}

}  // namespace plimsa::ui::SelfCheck
