// The downloads model's live feed: lists applied on the test's clock, speeds, the stop
// notice, downloads back from Saved, failure lines and the Saved list's refreshes.
#include <gtest/gtest.h>

#include <chrono>

#include "DownloadsKit.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

DownloadRow running(std::int64_t id, std::int64_t bytes) {
  auto row = download(id, DownloadState::running);
  row.bytesTotal = 1'000'000;
  row.bytesDone = bytes;
  return row;
}

FailureReport twoFailed() {
  return FailureReport{.files = {FailedFile{.id = 1, .name = "a.rar", .totalParts = 10, .missingParts = 2},
                                 FailedFile{.id = 2, .name = "b.rar", .totalParts = 10, .crcBadParts = 1}}};
}

TEST_F(DownloadsModelTest, SpeedsAreMeasuredOverTheWindowOnTheTestClock) {
  arrive({running(1, 0)});
  EXPECT_TRUE(model->speeds().empty()) << "no speed on the first running arrival";

  clock->advance(400ms);
  arrive({running(1, 400)});
  EXPECT_TRUE(model->speeds().empty()) << "the first sample is younger than half a second";

  clock->advance(1100ms);  // samples 1.5 s and 1.1 s old
  arrive({running(1, 1500)});
  ASSERT_EQ(model->speeds().count(1), 1u);
  EXPECT_DOUBLE_EQ(model->speeds().at(1), 1000.0);

  clock->advance(1s);  // samples 2.5, 2.1 and 1.0 s old: the first goes, its successor being 2.1 s old
  arrive({running(1, 6000)});
  EXPECT_DOUBLE_EQ(model->speeds().at(1), (6000.0 - 400.0) / 2.1);

  clock->advance(1s);  // the next sample is now 2.0 s old: the oldest goes again
  arrive({running(1, 6500)});
  EXPECT_DOUBLE_EQ(model->speeds().at(1), (6500.0 - 1500.0) / 2.0);

  clock->advance(1s);
  arrive({running(1, 100)});
  EXPECT_DOUBLE_EQ(model->speeds().at(1), 0.0) << "a byte count that goes backwards gives 0";

  auto paused = running(1, 100);
  paused.state = DownloadState::paused;
  arrive({paused});
  EXPECT_TRUE(model->speeds().empty()) << "leaving running drops the speed on that arrival";
  EXPECT_DOUBLE_EQ(model->totalSpeed(), 0.0);
}

TEST_F(DownloadsModelTest, SamplesTwoAndAHalfAndOneSecondOldMeasureOverTwoAndAHalf) {
  arrive({running(4, 0)});
  clock->advance(1500ms);
  arrive({running(4, 1000)});
  clock->advance(1s);  // samples 2.5 s and 1.0 s old, and the new one
  arrive({running(4, 5000)});
  EXPECT_DOUBLE_EQ(model->speeds().at(4), 5000.0 / 2.5) << "nothing dropped: the second sample is younger than 2 s";
  clock->advance(1s);  // the second sample is 2.0 s old: the first one goes
  arrive({running(4, 7000)});
  EXPECT_DOUBLE_EQ(model->speeds().at(4), (7000.0 - 1000.0) / 2.0);
}

TEST_F(DownloadsModelTest, AnEmptyListDropsWhatBelongedToTheVanishedRows) {
  attach();
  engine->reports[2] = twoFailed();
  arrive({running(1, 0), finished(2, PostStage::finished, 2)});
  clock->advance(1s);
  arrive({running(1, 5000), finished(2, PostStage::finished, 2)});
  model->selection.set({1, 2});
  ASSERT_EQ(model->speeds().size(), 1u);
  ASSERT_EQ(model->failureLines().size(), 1u);

  arrive({});
  EXPECT_TRUE(model->rows().empty());
  EXPECT_TRUE(model->sortedRows().empty());
  EXPECT_TRUE(model->selection.get().empty());
  EXPECT_TRUE(model->speeds().empty());
  EXPECT_TRUE(model->failureLines().empty());

  // Samples went too: the download that comes back starts measuring afresh.
  arrive({running(1, 9000)});
  EXPECT_TRUE(model->speeds().empty());
}

TEST_F(DownloadsModelTest, TheStopNoticeFiresOncePerListForADownloadThatStoppedFetching) {
  int told = 0;
  model->onStoppedFetching = [&told]() -> Task<void> {
    ++told;
    co_return;
  };
  attach();
  arrive({download(1, DownloadState::queued), download(2, DownloadState::running)});
  EXPECT_EQ(told, 0) << "queued and running downloads still fetch";

  arrive({download(1, DownloadState::paused), download(2, DownloadState::failed)});
  EXPECT_EQ(told, 1) << "one notice for two downloads that stopped";

  arrive({download(1, DownloadState::paused), download(2, DownloadState::failed)});
  EXPECT_EQ(told, 1) << "nothing changed";

  model->attach(engine);
  settle();
  arrive({download(1, DownloadState::paused)});
  EXPECT_EQ(told, 2) << "after binding, any download that does not fetch counts";
}

TEST_F(DownloadsModelTest, AClearedDownloadComingBackIsAnnouncedOnce) {
  attach();
  auto cleared = savedRow(5, "Holiday Pictures", "/downloads/Holiday");
  cleared.cleared = true;
  engine->savedRows = {cleared, savedRow(6, "Kept")};
  loadSaved();
  arrive({download(1, DownloadState::running)});
  EXPECT_TRUE(said.empty());

  // Back in the list, the engine no longer counts it as cleared.
  engine->savedRows.front().cleared = false;
  auto back = download(5, DownloadState::queued, "Holiday Pictures");
  arrive({download(1, DownloadState::running), back});
  EXPECT_EQ(said, std::vector<std::string>{"Back in Downloads: Holiday Pictures"});

  arrive({download(1, DownloadState::running)});
  arrive({download(1, DownloadState::running), back});
  EXPECT_EQ(said.size(), 1u) << "a second appearance says nothing";
}

TEST_F(DownloadsModelTest, TwoDamagedFilesAskTheirReportOnce) {
  attach();
  engine->reports[7] = twoFailed();
  arrive({finished(7, PostStage::finished, 2)});
  arrive({finished(7, PostStage::finished, 2)});
  auto renamed = finished(7, PostStage::finished, 2);
  renamed.title = "Other title";
  arrive({renamed});
  EXPECT_EQ(engine->calls, std::vector<std::string>{"failures 7"}) << "asked again only when the counts change";
  EXPECT_EQ(model->failureLines().at(7), "2 files failed: 1 missing on the server, 1 damaged on arrival");

  auto worse = renamed;
  worse.filesFailed = 1;
  arrive({worse});
  EXPECT_EQ(engine->calls.size(), 2u);

  arrive({download(7, DownloadState::queued)});
  EXPECT_TRUE(model->failureLines().empty()) << "a row that is no longer finished loses its line";

  // A report without files removes the line.
  engine->reports[7] = FailureReport{};
  arrive({finished(7, PostStage::finished, 2)});
  EXPECT_TRUE(model->failureLines().empty());
}

TEST_F(DownloadsModelTest, WithoutAnEngineNoFailureLineIsAsked) {
  arrive({finished(7, PostStage::finished, 2)});
  EXPECT_TRUE(engine->calls.empty());
  EXPECT_TRUE(model->failureLines().empty());
  EXPECT_EQ(model->rows().size(), 1u) << "the list is applied all the same";
}

TEST_F(DownloadsModelTest, AFinishedChangeRefreshesTheSavedListOnceItWasLoaded) {
  attach();
  auto unpacking = finished(3, PostStage::unpacking);
  arrive({unpacking});
  arrive({finished(3, PostStage::finished)});
  EXPECT_EQ(engine->savedLoads, 0) << "not before the Saved list was loaded for this engine";

  loadSaved();
  ASSERT_EQ(engine->savedLoads, 1);
  arrive({unpacking});
  EXPECT_EQ(engine->savedLoads, 2) << "the stage changed";
  auto moving = unpacking;
  moving.stageDone = 5;
  moving.stageMessage = "Unpacking volume 2";
  arrive({moving});
  EXPECT_EQ(engine->savedLoads, 2) << "a busy stage's message does not count";
  arrive({finished(3, PostStage::finished)});
  EXPECT_EQ(engine->savedLoads, 3) << "from unpacking to finished";
  auto said = finished(3, PostStage::finished);
  said.stageMessage = "Unpacked into \u201CShow\u201D.";
  arrive({said});
  EXPECT_EQ(engine->savedLoads, 4) << "an idle stage's message counts";
  arrive({said, download(9, DownloadState::queued)});
  EXPECT_EQ(engine->savedLoads, 5) << "the set of ids changed";
}

TEST_F(DownloadsModelTest, TheFeedAppliesTheEnginesListsUntilAnotherEngineIsAttached) {
  attach();
  engine->feed.push({download(1, DownloadState::queued)});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 1; }, "the first list"));
  engine->feed.push({download(1, DownloadState::queued), download(2, DownloadState::queued)});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 2; }, "the second list"));

  auto other = std::make_shared<FakeEngine>();
  model->attach(other);
  EXPECT_TRUE(model->rows().empty()) << "binding starts the lists afresh";
  engine->feed.push({download(3, DownloadState::queued)});
  settle();
  EXPECT_TRUE(model->rows().empty()) << "the old engine's feed ended";
  other->feed.push({download(4, DownloadState::paused)});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 1; }, "the new engine's list"));
  EXPECT_EQ(model->rows().front().id, 4);

  // A released model ends its feed quietly.
  model.reset();
  other->feed.push({});
  settle();
}

TEST_F(DownloadsModelTest, RefreshNowAppliesTheEnginesListAndKeepsItOnAnError) {
  run(model->refreshNow());
  EXPECT_TRUE(model->rows().empty()) << "no engine, nothing";
  attach();
  engine->list = {download(1, DownloadState::paused)};
  run(model->refreshNow());
  EXPECT_EQ(model->rows().size(), 1u);
  engine->listFails = true;
  engine->list = {};
  run(model->refreshNow());
  EXPECT_EQ(model->rows().size(), 1u);
}

TEST_F(DownloadsModelTest, QuestionIsUpWhileAnyQuestionSheetOrDraftIsSet) {
  EXPECT_FALSE(model->questionIsUp());
  const std::vector<std::function<void(bool)>> fields = {
      [&](bool on) { model->pendingRemove.set(on ? std::optional(RemoveQuestion{}) : std::nullopt); },
      [&](bool on) { model->pendingClearFailed.set(on ? std::optional<std::int64_t>(1) : std::nullopt); },
      [&](bool on) { model->pendingClearSaved.set(on ? std::optional<std::int64_t>(1) : std::nullopt); },
      [&](bool on) { model->pendingTrash.set(on ? std::optional(TrashQuestion{}) : std::nullopt); },
      [&](bool on) { model->pendingFind.set(on ? std::optional(FindQuestion{}) : std::nullopt); },
      [&](bool on) { model->pendingUnpack.set(on ? std::optional(UnpackQuestion{}) : std::nullopt); },
      [&](bool on) { model->failuresShown.set(on ? std::optional<std::int64_t>(1) : std::nullopt); },
      [&](bool on) { model->passwordAsked.set(on ? std::optional<std::int64_t>(1) : std::nullopt); },
      [&](bool on) {
        if (on) {
          model->startCombine({1});
        } else {
          model->cancelCombine();
        }
      },
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i](true);
    EXPECT_TRUE(model->questionIsUp()) << "field " << i;
    fields[i](false);
    EXPECT_FALSE(model->questionIsUp()) << "field " << i;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
