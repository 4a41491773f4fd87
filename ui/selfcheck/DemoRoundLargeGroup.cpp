// The demo round's steps 21 and 22: the large group of 100,000 headers added by name and worked
// the way a user works a very large group: an Update that asks first, the Update menu's
// amount, the status bar during a fetch, Stop part way, the list holding still while the rest
// comes in, paging through 5,000 sets, selecting all of them, a download of too many sets, a
// long Shift-selection, Load older and a remembered amount.
#include <chrono>
#include <set>

#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/selfcheck/CheckText.h"
#include "ui/selfcheck/DemoRound.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::SelfCheck {

namespace {

constexpr std::int64_t largeHeaders = 100000;
constexpr std::int64_t largeSets = DemoEnvironment::bigGroupSets;
constexpr std::int64_t largeFetchLimit = 50000;
constexpr double slowOverviewLines = 4000;
constexpr std::int64_t setsTakenAtOnce = 2000;
constexpr std::int64_t rowsHeldAtMost = 1000;
constexpr double largeWaitSeconds = 20;
// Display rows far apart, so that each read needs a page of its own from the library.
constexpr std::int64_t largeProbeRows[] = {0, 4999, 2500, 1200, 3300, 400, 4100, 777};

std::int64_t largeStored(const AppModel& model) {
  const auto group = model.selectedGroup();
  return group ? group->segmentCount : 0;
}

std::string largeNote(const AppModel& model, std::int64_t group) {
  const auto& notes = model.notes();
  const auto it = notes.find(group);
  return it == notes.end() ? std::string() : it->second;
}

bool largeAllDifferent(const std::vector<std::int64_t>& ids) {
  return std::set<std::int64_t>(ids.begin(), ids.end()).size() == ids.size();
}

}  // namespace

Task<bool> DemoRound::largeGroup() {
  auto& model = *model_;
  auto& browser = *browser_;
  model.closeSet();
  co_await model.select(SidebarItem::ofGroup(demoRow_.id), false);
  co_await model.addGroup(DemoEnvironment::bigGroup());
  bigRow_ = model.selectedGroup();
  if (!bigRow_ || bigRow_->name != DemoEnvironment::bigGroup()) {
    check("large group added by name", false);
    co_return false;
  }
  const std::int64_t group = bigRow_->id;
  // A new group shows cards; the list is what pages, selects by rows and holds still.
  co_await model.setViewMode(GroupViewMode::list);

  // An Update this large asks first, and nothing is fetched while the question is up.
  model.largeFetchLimit.set(largeFetchLimit);
  model.update();
  co_await waitForLargeFetchQuestion(model_, group, largeWaitSeconds);
  {
    const auto& question = model.pendingLargeFetch.peek();
    const auto selected = model.selectedGroup();
    check(std::string("a large Update: ") + Brand::appName + " asks first and fetches nothing until the answer",
          question && question->plan.total == largeHeaders && !model.isRefreshing(group) && selected &&
              selected->segmentCount == 0,
          decimal(question ? question->plan.total : -1) + " headers planned");
  }
  model.cancelLargeFetch();
  model.largeFetchLimit.set(std::nullopt);
  const auto amount = model.fetchAmount(*bigRow_);
  check("the Update menu: this group fetches " + fetchAmountText(amount) + " unless another amount is chosen",
        amount == FetchAmount::days(7));

  // A slow server, so that Stop finds a fetch under way with headers in.
  env_->server().setOverviewRate(slowOverviewLines);
  model.update();
  co_await waitForHeadersArriving(model_, group, largeWaitSeconds);
  model.activity()->refreshNow(model.engine());
  {
    const auto& snapshot = model.activity()->snapshot();
    const bool serverBusy =
        !snapshot.servers.empty() && snapshot.servers.front().inUse >= 1 && snapshot.servers.front().inUse <= 4;
    const bool jobShown = !snapshot.headerJobs.empty() &&
                          snapshot.headerJobs.front().group == DemoEnvironment::bigGroup() &&
                          snapshot.headerJobs.front().total == largeHeaders;
    check("status bar during the Update: " + ActivityWords::connections(snapshot), serverBusy && jobShown);
  }
  const bool wasRefreshing = model.isRefreshing(group);
  co_await model.stop();
  env_->server().setOverviewRate(std::nullopt);
  co_await waitForHeadersCounted(model_, largeWaitSeconds);
  {
    const std::int64_t stored = largeStored(model);
    const std::string note = largeNote(model, group);
    check("stop: the header fetch stops part way",
          wasRefreshing && !model.isRefreshing(group) && stored >= 1 && stored < largeHeaders &&
              note.rfind("Stopped", 0) == 0,
          decimal(stored) + " of 100000 headers stored; note: " + note);
  }

  const auto updateStart = std::chrono::steady_clock::now();
  model.update();
  co_await model.waitForRefresh(group);
  const double updateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - updateStart).count();
  {
    const auto line = model.newPostsLine();
    const bool holds = !line || (line->size() >= 14 && line->compare(line->size() - 14, 14, "new, show them") == 0) ||
                       *line == "The list changed, show it";
    check("while headers arrive the list holds still: the line over it counts the new sets", holds,
          line.value_or("no line (the list had no rows yet when they came)"));
  }
  co_await model.showNew();
  // A large group's list may first come from the title file it had, while the fresh one
  // is prepared; the count is read once the list holds the fresh one.
  co_await waitForListInOrder(model_, 3 * largeWaitSeconds);
  {
    const std::int64_t stored = largeStored(model);
    check("update again: continues to all 100,000 headers = 5,000 sets",
          stored == largeHeaders && browser.setCount() == largeSets,
          decimal(stored) + " headers, " + decimal(browser.setCount()) + " sets, " +
              fixedDecimal(updateSeconds, 1) + " s");
  }

  // Rows far apart come page by page from the library; the list keeps only a window of them.
  const auto pagingStart = std::chrono::steady_clock::now();
  int loaded = 0;
  for (const auto index : largeProbeRows)
    if (co_await browser.loadSetRow(index)) ++loaded;
  check("paging: rows anywhere in 5,000 sets come from SQLite on demand", loaded == 8, pagingMeasure(pagingStart));
  check("paging: at most 1,000 set rows are held by the list", browser.cachedSetRows() <= rowsHeldAtMost,
        decimal(browser.cachedSetRows()) + " held");

  model.selectionChanged(IndexRanges::range(0, browser.rowCount()), false);
  auto targets = co_await browser.selectedTargets();
  check("select all 5,000 sets: all are selected though at most 1,000 rows are loaded",
        browser.selectedSetCount() == largeSets && static_cast<std::int64_t>(targets.sets.size()) == largeSets &&
            largeAllDifferent(targets.sets) && browser.cachedSetRows() <= rowsHeldAtMost,
        decimal(static_cast<std::int64_t>(targets.sets.size())) + " set ids, " +
            decimal(browser.cachedSetRows()) + " rows held");

  // The limit is shared by every model: lowered only around this one call.
  const std::int64_t keptLimit = AppModel::maxSetsPerDownload;
  AppModel::maxSetsPerDownload = setsTakenAtOnce;
  std::optional<std::int64_t> queued;
  try {
    queued = co_await model.downloadSelection();
  } catch (...) {
    AppModel::maxSetsPerDownload = keptLimit;
    throw;
  }
  AppModel::maxSetsPerDownload = keptLimit;
  {
    const auto alert = model.alert.peek();
    check("download of more sets than are taken at once: refused with a sentence, nothing queued",
          !queued && alert && alert->find("at most") != std::string::npos, alert.value_or(""));
  }
  model.alert.set(std::nullopt);

  model.selectionChanged(IndexRanges::range(600, 1900), false);
  targets = co_await browser.selectedTargets();
  check("a long Shift-selection (rows 601 to 1,900): 1,300 sets would be downloaded",
        targets.sets.size() == 1300 && browser.selectedCounts().sets == 1300);
  model.selectionChanged(IndexRanges{}, false);

  check("load older: enabled, and there is nothing older in this group", model.canLoadOlder());
  model.loadOlder();
  co_await model.waitForRefresh(group);
  {
    const std::string note = largeNote(model, group);
    check("load older: says there is nothing older", note == "The news server has nothing older in this group.", note);
  }

  const auto remembered = FetchAmount::newest(1000000);
  model.update(remembered);
  co_await waitForAmountRemembered(model_, group, largeWaitSeconds);
  co_await model.waitForRefresh(group);
  {
    const auto selected = model.selectedGroup();
    check("the Update menu: “Newest 1,000,000 headers” is remembered for this group",
          selected && selected->fetchAmount == remembered && model.fetchAmount(*selected) == remembered);
  }
  model.activity()->refreshNow(model.engine());
  {
    const std::string connections = ActivityWords::connections(model.activity()->snapshot());
    check("status bar after the Update: " + connections, connections == "0 of 4 connections");
  }
  co_return true;
}

}  // namespace plimsa::ui::SelfCheck
