// Memory handed back when the program comes to rest after work: a quiet second after a list
// read, a set page shown or a download queued, once, and never again while nothing happens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

class AppRestTest : public AppModelTest {
 protected:
  std::shared_ptr<std::atomic<int>> handBacks = std::make_shared<std::atomic<int>>(0);

  // A model with a fetched group of `count` sets and a second group, both listed, at rest on Home.
  std::int64_t restingWithGroup(std::int64_t count) {
    factory.handBackMemory = [backs = handBacks] { ++*backs; };
    auto& m = started();
    const auto id = subscribedGroup("alt.binaries.rest", count);
    other = subscribedGroup("alt.binaries.rest.other", 3);
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(id), false));
    m.update(FetchAmount::newest(5000));
    run(m.waitForAllRefreshes());
    run(m.select(SidebarItem::home(), false));
    settle();
    return id;
  }

  // Lets a wait for rest end, with its hand-back.
  void settle() {
    loop.clock->advance(std::chrono::minutes(1));
    run(model->waitForRest());
  }
  // Moves the clock on; a wait for rest whose end has come then ends.
  void advance(double seconds) {
    loop.clock->advance(Clock::seconds(seconds));
    loop.poll();
  }

  SetRow firstSetOf(std::int64_t group) {
    const auto window = run(engine().openSetWindow(group, SetQuery{}));
    const auto rows = run(engine().rows(window, 0, 1));
    run(engine().closeSetWindow(window));
    if (rows.empty()) throw std::runtime_error("the list shows no rows");
    return rows.front();
  }

  std::int64_t other = 0;
};

TEST_F(AppRestTest, EachKindOfWorkHandsMemoryBackOnceAfterAQuietSecond) {
  LocaleScope english("en_US");
  struct Case {
    const char* name;
    std::function<void(AppModel&, std::int64_t group, const SetRow& set)> work;
  };
  const Case cases[] = {
      {"a list read", [&](AppModel& m, std::int64_t group, const SetRow&) { run(m.select(SidebarItem::ofGroup(group), false)); }},
      {"Home shown", [&](AppModel& m, std::int64_t, const SetRow&) { run(m.select(SidebarItem::home(), false)); }},
      {"a set page shown", [&](AppModel& m, std::int64_t, const SetRow& set) {
         m.open(set);
         run(m.waitForSetFiles());
       }},
      {"a download queued", [&](AppModel& m, std::int64_t, const SetRow& set) {
         ASSERT_TRUE(run(m.download({set.id}, {}, false)).has_value());
       }},
  };
  const auto group = restingWithGroup(40);
  const SetRow set = firstSetOf(group);
  auto& m = *model;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the group's list, so that each step changes what is shown.
    if (std::string(c.name) == "Home shown") run(m.select(SidebarItem::ofGroup(group), false));
    settle();
    const int before = handBacks->load();
    c.work(m, group, set);
    EXPECT_EQ(handBacks->load(), before) << "nothing goes back while the work may go on";
    advance(AppModel::restSeconds * 0.9);
    EXPECT_EQ(handBacks->load(), before) << "nor before a quiet second";
    advance(AppModel::restSeconds * 0.2);
    run(m.waitForRest());
    EXPECT_EQ(handBacks->load(), before + 1) << "a quiet second after it, once";
    advance(600);
    run(m.waitForRest());
    EXPECT_EQ(handBacks->load(), before + 1) << "and nothing wakes while the program rests";
  }
}

TEST_F(AppRestTest, WorkDuringTheQuietSecondMovesItsEnd) {
  LocaleScope english("en_US");
  const auto group = restingWithGroup(40);
  auto& m = *model;
  const int before = handBacks->load();
  run(m.select(SidebarItem::ofGroup(group), false));
  advance(AppModel::restSeconds * 0.6);
  run(m.select(SidebarItem::ofGroup(other), false));
  advance(AppModel::restSeconds * 0.6);
  EXPECT_EQ(handBacks->load(), before) << "the second list began a new quiet second";
  advance(AppModel::restSeconds * 0.5);
  run(m.waitForRest());
  EXPECT_EQ(handBacks->load(), before + 1) << "one hand-back for both";
}

}  // namespace
}  // namespace plimsa::ui::test
