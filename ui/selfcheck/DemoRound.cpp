/*
 * Opens the demo round and carries out its first steps against a real application model: set-up,
 * the state after the start, adding groups and subscribing. play() awaits the steps strictly one
 * after another, because they hand results on through the round's members and the model. setUp()
 * fills env_, model_ and browser_, which the steps after it dereference, and addGroups() fills
 * demoRow_, which subscribeDemo() and the large-group step need. The two steps whose false result
 * stops a running model go through endEarly().
 */
#include "ui/selfcheck/DemoRound.h"

#include "ui/selfcheck/ModelWaits.h"

#include <ctime>

#include "core/base/Clock.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

// The length of a UTF-8 text in characters: a time may hold a narrow no-break space.
std::size_t demoCharacters(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them and
  // they are not counted. A narrow no-break space is the bytes E2 80 AF: only E2 counts, so three
  // bytes make one character.
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

// The round is a local of this coroutine, so its frame keeps the members alive while play() is
// suspended. The round holds `run` by reference, so the caller's Run must outlive the task.
Task<void> demoRound(Run& run, std::optional<std::string> snapshots) {
  DemoRound round(run, std::move(snapshots));
  co_await round.play();
}

Task<void> DemoRound::play() {
  // A failed set-up leaves model_ null, so this exit skips endEarly(), which dereferences it.
  if (!co_await setUp()) co_return;
  afterStart();
  if (!co_await addGroups()) {
    co_await endEarly();
    co_return;
  }
  co_await subscribeDemo();
  co_await update();
  co_await stores();
  co_await sorting();
  co_await searching();
  co_await openSets();
  co_await previews();
  co_await reading();
  co_await download();
  co_await lookChecks();
  co_await nzbChecks();
  co_await repairRound();
  if (snapshots_) co_await snapshotRound();
  co_await menuChecks();
  if (!co_await largeGroup()) {
    co_await endEarly();
    co_return;
  }
  co_await emptyGroupAndRemoval();
  co_await quit();
}

Task<void> DemoRound::endEarly() { co_await model_->shutdown(false); }

void DemoRound::selectRow(std::int64_t row) { browser_->select(IndexRanges{row}, false); }

// The limit becomes fractional seconds, so 1500 ms is passed on as 1.5. Callers may capture their
// own locals by reference in `done`, as long as they await the result before those locals go out
// of scope.
Task<bool> DemoRound::settle(std::function<bool()> done, std::chrono::milliseconds limit) {
  co_return co_await pollUntil(run_.runtime.clock, std::chrono::duration<double>(limit).count(), done, done);
}

Task<bool> DemoRound::setUp() {
  // Only the making of the environment is caught and turned into a failed check; an exception from
  // the model's start leaves this step.
  try {
    env_ = co_await DemoEnvironment::demo(DemoEnvironment::Door::ready, "selfcheck");
  } catch (const std::exception&) {
    check("stand-in server starts", false);
    co_return false;
  }
  std::shared_ptr<AppSettings> settings = env_->makeSettings();
  model_ = AppModel::make(run_.runtime, std::move(settings), env_, std::make_shared<InMemoryCredentialStore>(),
                          PartnerList{});
  browser_ = model_->browser();
  co_await model_->start();
  co_return true;
}

void DemoRound::afterStart() {
  auto& model = *model_;
  check("start: engine made for 127.0.0.1:" + decimal(env_->port()), model.engine() != nullptr,
        model.startProblem().value_or(""));
  check("server check: ready", model.door().kind == DoorState::Kind::ready, model.doorSentence());
  // Refreshed by hand, so the snapshot read next belongs to this moment and does not hang on when
  // the model last took one.
  model.activity()->refreshNow(model.engine());
  const auto& snapshot = model.activity()->snapshot();
  const std::string connections = ActivityWords::connections(snapshot);
  check("status bar when idle: " + connections, connections == "0 of 4 connections" &&
                                                     !ActivityWords::rate(snapshot) && !ActivityWords::stall(snapshot));
  check("no groups yet: the middle pane says so", model.centerState().kind == CenterState::Kind::noGroups,
        CheckText::written(model.centerState()));
  check("settings: after the start nothing waits for “Use these settings”", !model.settingsNeedApply());
  check("stop: with no header fetch running the Stop button is off (it never pauses downloads)", !model.canStop());
  check("quit: with no download running there is no question", !model.quitQuestion());

  // Both dates in the machine's zone, as the date column shows them.
  const std::int64_t now = unixSeconds();
  const auto calendar = DateCalendar::current();
  const std::string thisYear = shortDateText(now, now, calendar, interfaceLocale());
  // This time stamp falls in late December 2009 in every time zone, so its year always differs
  // from the current one.
  const std::string otherYear = shortDateText(1261440000, now, calendar, interfaceLocale());
  const std::time_t seconds = now;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // tm_year counts from 1900: 125 gives “2025”.
  const std::string year = decimal(local.tm_year + 1900);
  check("date column: short form, no year for this year (" + thisYear + "), no time for another year (" + otherYear +
            ")",
        thisYear.find(year) == std::string::npos && demoCharacters(thisYear) <= 18 && demoCharacters(otherYear) < 15);
}

Task<bool> DemoRound::addGroups() {
  auto& model = *model_;
  const std::string stem = Brand::demoGroupStem;
  // The name has one “o” too many, so the server has no such group and the refusal must arrive as
  // an alert.
  co_await model.addGroup(stem + ".demoo");
  const auto alert = model.alert.peek();
  check("add group by name: a mistyped name is refused with a sentence, nothing is added",
        model.groups().empty() && alert && alert->find("has no group named " + stem + ".demoo") != std::string::npos,
        alert.value_or("no sentence"));
  // Cleared so that later steps do not take this sentence for their own; the Show in File Manager
  // wait, for one, ends as soon as an alert is set.
  model.alert.set(std::nullopt);

  // Has to come before fetchGroupList(): the check is about a search made while no group list is
  // stored.
  const auto found = co_await model.findGroups("empty", GroupListSort::name, false);
  check("add group: Return with nothing stored asks the news server",
        groupNames(found) == std::vector<std::string>{DemoEnvironment::emptyGroup()} && model.listProgress() &&
            model.listProgress()->finished,
        CheckText::joined(groupNames(found), ", "));

  co_await model.fetchGroupList(Brand::demoGroupWord);
  const auto& progress = model.listProgress();
  // The progress may be absent, in which case the detail shows -1 groups.
  check("add group: the server list was fetched with a pattern",
        progress && progress->finished && !progress->error && progress->groups == 3,
        decimal(progress ? progress->groups : -1) + " groups");
  check("add group: LIST ACTIVE *veldrian* was the command", askedListActive(env_->server().commandLog()));

  const auto demoFound = co_await model.searchGroupList("demo", GroupListSort::name, false, AppModel::groupListLimit);
  check("add group: the search finds the demo group",
        groupNames(demoFound) == std::vector<std::string>{DemoEnvironment::demoGroup()});
  // Without the demo group nothing after this can be checked.
  if (demoFound.empty()) co_return false;
  // The stored row is what subscribeDemo() subscribes to, and its id selects the group again in
  // later steps.
  demoRow_ = demoFound.front();
  // An empty search text takes in the whole stored list, so order and the hiding of empty groups
  // are what decide the result. The counts collected below go only into the check's detail.
  const auto bySize = co_await model.searchGroupList("", GroupListSort::mostArticles, true, AppModel::groupListLimit);
  std::vector<std::string> counts;
  for (const auto& group : bySize) counts.push_back(group.name + ": " + articleCountText(group.countEstimate));
  check("add group: Most articles lists the biggest group first, Hide empty groups leaves the empty one out",
        groupNames(bySize) == std::vector<std::string>{DemoEnvironment::bigGroup(), DemoEnvironment::demoGroup()},
        CheckText::joined(counts, ", "));
  co_return true;
}

Task<void> DemoRound::subscribeDemo() {
  auto& model = *model_;
  co_await model.subscribe(demoRow_);
  check("sidebar: the group is listed and selected",
        model.groups().size() == 1 && model.sidebar() == SidebarItem::ofGroup(demoRow_.id));
  check("group never updated: \"No headers yet\"", model.centerState().kind == CenterState::Kind::neverUpdated,
        CheckText::written(model.centerState()));
  // Read before setViewMode() below, which would hide what a new group starts with.
  check("a new group shows cards until the list is chosen for it",
        model.viewMode() == GroupViewMode::cards && model.canSwitchView());
  co_await model.setViewMode(GroupViewMode::list);
  // Nothing has been fetched for the group yet, so of the three actions Update alone can have
  // something to do.
  check("toolbar: Update is enabled, Load older and Download are not",
        model.canUpdate() && !model.canLoadOlder() && !MenuMap::canDownload(model));
}

}  // namespace plimsa::ui::SelfCheck
