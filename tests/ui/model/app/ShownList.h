// ShownList: a started model whose centre shows one subscribed group as its set list, with
// or without headers fetched from the built-in news server, and a record of every source the
// reader opened. Shared by the tests of the commands that act on the list's selection.
#pragma once

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/OverviewAsked.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/observe/Watch.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui::test {

class AppListTest : public AppModelTest {
 protected:
  std::int64_t group = 0;
  // The identity of every source the reader opened, in order.
  std::vector<std::string> opened;
  Watch readerWatch;

  // The group `name` of `posts` one-part posts (one set each), shown as its list; with
  // `fetched`, its headers are fetched first, so the list has a row per post.
  AppModel& listShown(const std::string& name, std::int64_t posts = 40, bool fetched = false) {
    auto& m = started();
    group = subscribedGroup(name, posts);
    settings->setViewMode(GroupViewMode::list, name);
    if (fetched) {
      m.startRefresh(group, RefreshMode::newest());
      run(m.waitForAllRefreshes());
    }
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(group), true));
    watchReader();
    return m;
  }

  void watchReader() {
    readerWatch = track([this] { (void)model->reader()->source(); },
                        [this] {
                          asio::post(loop.runtime().main, [this] {
                            if (const auto& source = model->reader()->source()) opened.push_back(source->identity());
                            watchReader();
                          });
                        });
  }

  // The set of a list row, its page loaded first when it is not. The test clock stays where
  // it is: the load is the engine's, on its own threads.
  SetRow setAt(std::int64_t row) {
    std::optional<SetRow> set;
    loop.until(
        [&] {
          set = model->browser()->row(row, true).set;
          return set.has_value();
        },
        "the page of a list row to load");
    if (!set) throw std::runtime_error("row " + std::to_string(row) + " has no set");
    return *set;
  }

  // The news server's group `served`, subscribed and shown as its list, nothing fetched.
  AppModel& servedShown(testsupport::FakeNNTPServer::Group served) {
    started();
    const std::string name = served.name;
    news.addGroup(std::move(served));
    return groupShown(name);
  }

  // The group `name` of the servers in the settings, subscribed and shown as its list by
  // the started model, nothing fetched.
  AppModel& groupShown(const std::string& name) {
    auto& m = *model;
    const GroupRow row = run(engine().addGroup(name, false));
    run(engine().setSubscribed(row.id, true));
    group = row.id;
    settings->setViewMode(GroupViewMode::list, name);
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(group), true));
    return m;
  }

  // From now on the group fetches its newest `newest` headers at a time.
  void fetchAmount(std::int64_t newest) {
    run(engine().setFetchAmount(group, FetchAmount::newest(newest)));
    run(model->reloadGroups());
  }

  // The group's stored article numbers, lowest first.
  Numbers stored() {
    Numbers ranges;
    for (const auto& range : run(engine().coverage(group)).ranges) ranges.emplace_back(range.lo, range.hi);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  // The note the group's last run left.
  std::string note() {
    const auto& notes = model->notes();
    const auto found = notes.find(group);
    return found == notes.end() ? std::string("(no note)") : found->second;
  }

  // Runs the main loop, the test clock stepping on so that the list's watch of its order
  // polls, until the list shows `titles` titles from a title file of all it holds.
  void untilTitlesShown(std::int64_t titles) {
    loop.until(
        [&] {
          const auto& band = model->browser()->band();
          const bool shown = band && band->titles && band->total == titles && !band->titlesPending &&
                             !model->browser()->waiting() && !model->browser()->isOpening() &&
                             model->browser()->loading().empty();
          if (!shown) loop.clock->advance(std::chrono::milliseconds(100));
          return shown;
        },
        "the list grouped by title");
  }

  // The shown group's newest 100 posts fetched, then everything: the list shows the titles
  // of the first 100 and, without a click, the titles of all `posts` once the engine grouped
  // them, with nothing left offered or noted over it.
  void expectGroupedAfterFetchingEverything(std::int64_t posts) {
    auto& m = *model;
    ASSERT_TRUE(m.browser()->byTitle());
    m.update(FetchAmount::newest(100));
    run(m.waitForAllRefreshes());
    untilTitlesShown(100);
    ASSERT_EQ(m.browser()->listCountText(), "100 titles");

    m.update(FetchAmount::everything());
    run(m.waitForAllRefreshes());
    untilTitlesShown(posts);
    EXPECT_EQ(m.browser()->listCountText(), groupedNumber(posts) + " titles");
    EXPECT_EQ(m.browser()->rowCount(), posts);
    EXPECT_EQ(m.newPostsLine(), std::nullopt);
    EXPECT_EQ(m.browser()->orderLine(), std::nullopt);
    EXPECT_EQ(m.browser()->waiting(), std::nullopt);
  }

  // A made-up set item, which no list row needs to back.
  static BrowserModel::Item item(std::int64_t id) {
    SetRow row;
    row.id = id;
    row.name = "set " + std::to_string(id);
    return BrowserModel::Item::ofSet(row, id);
  }
};

// A list test run on both roads: the parameter is true where the group's headers are kept
// in an archive of its own, false where they are kept in the library; texts in English.
class AppBothRoadsTest : public AppListTest, public ::testing::WithParamInterface<bool> {
 protected:
  LocaleScope english{"en_US"};
  std::optional<LibraryRoad> libraryRoad;

  void SetUp() override {
    AppListTest::SetUp();
    if (!GetParam()) libraryRoad.emplace();
  }
};

// "Archive" or "Library", the name of a both-roads case.
inline std::string roadName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Archive" : "Library";
}

}  // namespace plimsa::ui::test
