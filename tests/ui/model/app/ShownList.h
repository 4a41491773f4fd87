// ShownList: a started model whose centre shows one subscribed group as its set list, with
// or without headers fetched from the built-in news server, and a record of every source the
// reader opened. Shared by the tests of the commands that act on the list's selection.
#pragma once

#include <asio/post.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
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
    auto& m = started();
    const std::string name = served.name;
    news.addGroup(std::move(served));
    const GroupRow row = run(engine().addGroup(name, false));
    run(engine().setSubscribed(row.id, true));
    group = row.id;
    settings->setViewMode(GroupViewMode::list, name);
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(group), true));
    return m;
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
