// What the self-check does to an application model with no engine: the bounded waits, which
// look every 20 ms on the model's clock until their limit, and running menu commands the way
// the menu bar runs them.
#include <gtest/gtest.h>

#include "ui/model/MainLoop.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/selfcheck/ModelWaits.h"
#include "ui/selfcheck/SelfCheckTools.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh MainLoop and a model built on its runtime, with settings held in a
// dictionary. Short operations are run to their end with loop.run; waits that need time go through
// startWait, and the test then moves the clock with advance and looks at the answer between steps.
// No real time passes, so limits of many seconds can be tested exactly, to the single step of 20
// ms.
class SelfCheckModelTest : public ::testing::Test {
 protected:
  // Declared before the model, which is built from its runtime and is therefore also destroyed
  // before it.
  MainLoop loop;
  std::shared_ptr<AppModel> model =
      SelfCheck::makeRealModel(loop.runtime(), std::make_shared<DictionarySettingsStore>());

  // Starts a wait; its answer lands in `answer` when it ends.
  std::shared_ptr<std::optional<bool>> startWait(Task<bool> wait) {
    // Empty means that the wait has not ended, which a plain bool could not tell from an answer of
    // false. The coroutine shares ownership, so it can still store its answer after the caller has
    // let go.
    auto answer = std::make_shared<std::optional<bool>>();
    // The wait and the answer are passed as parameters, which are kept in the coroutine's frame.
    // Captures would live in the lambda object, which is gone after this statement while the
    // coroutine may still be suspended.
    loop.start([](Task<bool> wait, std::shared_ptr<std::optional<bool>> answer) -> Task<void> {
      *answer = co_await std::move(wait);
    }(std::move(wait), answer));
    return answer;
  }
  // Moves the clock on by `step` and runs what woke.
  void advance(Clock::Duration step) {
    loop.clock->advance(step);
    loop.poll();
  }
};

TEST_F(SelfCheckModelTest, AWaitLooksEveryTwentyMillisecondsUntilTheStateComes) {
  int looks = 0;
  int lastLooks = 0;
  // The limit is in seconds. The first function is the regular look, here true on its third call
  // at 40 ms; the second is the last look, which must not be called when the state comes in time.
  const auto answer = startWait(SelfCheck::pollUntil(
      loop.clock, 20, [&] { return ++looks == 3; }, [&] { return ++lastLooks, false; }));
  EXPECT_EQ(looks, 1) << "the first look is at once";
  advance(19ms);
  EXPECT_EQ(looks, 1);
  advance(1ms);
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(answer->has_value());
  advance(20ms);
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE(**answer);
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(lastLooks, 0);
  EXPECT_EQ(loop.clock->sleepers(), 0u) << "nothing waits on after the answer";
}

TEST_F(SelfCheckModelTest, AtTheLimitTheLastLookGivesTheAnswer) {
  for (const bool last : {false, true}) {
    int looks = 0;
    const auto answer = startWait(SelfCheck::pollUntil(
        loop.clock, 0.1, [&] { return ++looks, false; }, [last] { return last; }));
    // The limit of 0.1 s is five steps. Four bring the clock to 80 ms; the fifth reaches 100 ms,
    // where the last look decides in place of a sixth regular one.
    for (int i = 0; i < 4; ++i) advance(20ms);
    EXPECT_FALSE(answer->has_value()) << "80 ms of 100";
    advance(20ms);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, last);
    EXPECT_EQ(looks, 5) << "at 0, 20, 40, 60 and 80 ms";
  }
}

TEST_F(SelfCheckModelTest, WithNoFetchTheFetchWaitsAnswerAtOnceAndARemovalNeverShownRunsOut) {
  EXPECT_TRUE(loop.run(SelfCheck::waitForLargeFetchQuestion(model, 7, 20)));
  EXPECT_TRUE(loop.run(SelfCheck::waitForHeadersArriving(model, 7, 20)));
  EXPECT_EQ(loop.clock->sleepers(), 0u);
  const auto remembered = startWait(SelfCheck::waitForAmountRemembered(model, 7, 20));
  const auto removal = startWait(SelfCheck::waitForRemovalShown(model, 7, 5));
  // 249 steps of 20 ms are 4.98 s, one step short of the removal's limit of 5 s. With the next
  // step and the 750 below, the clock reaches 20 s, the limit of the other wait.
  for (int i = 0; i < 249; ++i) advance(20ms);
  EXPECT_FALSE(removal->has_value()) << "4.98 s of 5";
  advance(20ms);
  ASSERT_TRUE(removal->has_value());
  EXPECT_FALSE(**removal);
  EXPECT_FALSE(remembered->has_value()) << "no group is selected, so no amount is remembered";
  for (int i = 0; i < 750; ++i) advance(20ms);
  ASSERT_TRUE(remembered->has_value());
  EXPECT_FALSE(**remembered);
}

TEST_F(SelfCheckModelTest, MenuCommandsRunOnlyWhenTheyExistAndAreEnabled) {
  EXPECT_FALSE(loop.run(SelfCheck::runMenuCommand("go.nowhere", model)));
  model->alert.set("made-up sentence");
  EXPECT_FALSE(loop.run(SelfCheck::runMenuCommand("go.downloads", model))) << "off while a question is up";
  EXPECT_NE(model->sidebar(), SidebarItem::downloads());
  model->alert.set(std::nullopt);
  EXPECT_TRUE(loop.run(SelfCheck::runMenuCommand("go.downloads", model)));
  EXPECT_EQ(model->sidebar(), SidebarItem::downloads());
}

TEST_F(SelfCheckModelTest, FolderToolsAreOffWithoutAnEngineAndNoToolsAreReady) {
  EXPECT_FALSE(SelfCheck::folderToolsReady({"checkAndRepair", "unpack", "join"}, *model));
  EXPECT_FALSE(SelfCheck::folderToolsReady({"nonsense"}, *model));
  // With no tools named there is nothing that could be unready, so the answer is true even without
  // an engine.
  EXPECT_TRUE(SelfCheck::folderToolsReady({}, *model));
}

TEST_F(SelfCheckModelTest, AllDownloadsPassStopsAtTheFirstThatFails) {
  std::vector<DownloadRow> rows(3);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = static_cast<std::int64_t>(i + 1);
  // Records which rows the check was given: row 2 fails, so row 3 must not be asked about.
  std::vector<std::int64_t> asked;
  const auto belowTwo = [&asked](const DownloadRow& row, const AppModel&) {
    asked.push_back(row.id);
    return row.id < 2;
  };
  EXPECT_FALSE(SelfCheck::allDownloadsPass(rows, *model, belowTwo));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(SelfCheck::allDownloadsPass({}, *model, belowTwo));
}

TEST_F(SelfCheckModelTest, FilesOnDiskWithoutAnEngineCountNothing) {
  EXPECT_EQ(loop.run(SelfCheck::filesOnDisk(1, model)), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

}  // namespace
}  // namespace plimsa::ui::test
