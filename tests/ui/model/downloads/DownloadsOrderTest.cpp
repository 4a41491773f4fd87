// The Downloads list's orders, waiting places, progress and counts.
#include <gtest/gtest.h>

#include <chrono>

#include "DownloadsKit.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// Reads the ids back from sortedRows, so a test compares the order the model shows, not the order
// in which its rows were handed to arrive.
std::vector<std::int64_t> shownIds(const DownloadsModel& model) {
  std::vector<std::int64_t> ids;
  for (const auto& row : model.sortedRows()) ids.push_back(row.id);
  return ids;
}

// The two ways to change the order differ: choose flips the direction when the same order is
// picked again and reports through onSortChanged, while setSort takes the direction as given and
// reports nothing. That is why the reported list still has three entries after the setSort calls
// further down.
TEST_F(DownloadsModelTest, PickingAnOrderFlipsOrStartsInItsOwnDirectionAndIsReported) {
  std::vector<std::pair<DownloadSort, bool>> reported;
  model->onSortChanged = [&](DownloadSort sort, bool ascending) { reported.emplace_back(sort, ascending); };
  // The rows get createdAt from their id, so id 3 is the newest and leads before an order is
  // picked. The lowercase "alpha" shows that names ignore case: comparing bytes would put it after
  // "Gamma" and give 1, 3, 2 instead of 2, 1, 3.
  arrive({download(1, DownloadState::queued, "Beta"), download(2, DownloadState::queued, "alpha"),
          download(3, DownloadState::queued, "Gamma")});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{3, 2, 1})) << "newest added first";

  model->choose(DownloadSort::name);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{2, 1, 3}));
  model->choose(DownloadSort::name);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{3, 1, 2}));
  model->choose(DownloadSort::size);
  EXPECT_EQ(model->sort(), DownloadSort::size);
  EXPECT_FALSE(model->sortAscending()) << "Size starts with the largest";
  EXPECT_EQ(reported, (std::vector<std::pair<DownloadSort, bool>>{
                          {DownloadSort::name, true}, {DownloadSort::name, false}, {DownloadSort::size, false}}));

  // The owner's setSort says nothing back, and with the current values tells no watch.
  int told = 0;
  // The first function is run to learn which values are read, and the second is called when one of
  // them changes. The watch object has to stay in scope for as long as changes are to be counted.
  auto watch = track(
      [&] {
        (void)model->sort();
        (void)model->sortAscending();
        (void)model->sortedRows();
      },
      [&] { ++told; });
  model->setSort(DownloadSort::size, false);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(reported.size(), 3u);
  model->setSort(DownloadSort::queue, true);
  // The order and its direction both change in this one call, yet the watch hears of it once. A
  // model that told separately for each value would make this 2.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(DownloadsModelTest, NamesReadLikeAFileManagerAndEqualTitlesGoByID) {
  // Digits compare as numbers, so "Disc 10" comes after "Disc 2", where plain text order would put
  // it before. "disc 2" and "Disc 2" count as equal, which leaves ids 2 and 3 to decide between
  // them, whatever order they arrived in.
  arrive({download(4, DownloadState::queued, "Disc 10"), download(2, DownloadState::queued, "disc 2"),
          download(3, DownloadState::queued, "Disc 2"), download(1, DownloadState::queued, "Disc 1")});
  model->setSort(DownloadSort::name, true);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{1, 2, 3, 4}));
  model->setSort(DownloadSort::name, false);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{4, 3, 2, 1})) << "descending reverses the ids too";
}

// The group a state belongs to outranks queueKey. The failed and finished rows hold the lowest
// keys, 1 and 2, yet come after the live rows with keys 40, 50 and 60. Inside a group the key
// decides: paused 4, queued 3, door 5, then failed 1 before cancelled 6 with its key of 99.
TEST_F(DownloadsModelTest, QueueOrderPutsFailedBetweenTheQueueAndTheFinished) {
  auto failed = download(1, DownloadState::failed);
  failed.queueKey = 1;
  auto finishedEarly = finished(2);
  finishedEarly.queueKey = 2;
  auto queued = download(3, DownloadState::queued);
  queued.queueKey = 50;
  auto paused = download(4, DownloadState::paused);
  paused.queueKey = 40;
  auto door = download(5, DownloadState::waitingForDoor);
  door.queueKey = 60;
  auto cancelled = download(6, DownloadState::cancelled);
  cancelled.queueKey = 99;
  arrive({failed, finishedEarly, queued, paused, door, cancelled});
  model->setSort(DownloadSort::queue, true);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{4, 3, 5, 1, 6, 2}));
  // Descending reverses the whole list, groups included, so the finished row now leads instead of
  // staying at the end.
  model->setSort(DownloadSort::queue, false);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{2, 6, 1, 5, 3, 4}));
}

TEST_F(DownloadsModelTest, StateOrderRanksWhatRunsFirstAndTheCleanlyFinishedLast) {
  arrive({finished(1, PostStage::finished),        // clean: last
          download(2, DownloadState::cancelled),   // 7
          download(3, DownloadState::failed),      // 6
          finished(4, PostStage::none, 1),         // damaged: 5
          finished(5, PostStage::unpacking),       // busy: 4
          download(6, DownloadState::paused),      // 3
          download(7, DownloadState::waitingForDoor),
          download(8, DownloadState::queued), download(9, DownloadState::running),
          finished(10, PostStage::fetchingRepairFiles), finished(11, PostStage::needsPassword)});
  // Two ranks are shared and come out in id order: 5 and 10 are both busy after the download, and
  // 4 and 11 rank together, so a missing password weighs as much as damaged files. Rows 1, 5, 10
  // and 11 all have the state done, so the stage has to be looked at too.
  model->setSort(DownloadSort::state, true);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{9, 8, 7, 6, 5, 10, 4, 11, 3, 2, 1}));
}

TEST_F(DownloadsModelTest, ARowThatMovesKeepsItsPlaceWhileItsOrderDoesNotDependOnIt) {
  arrive({download(1, DownloadState::running), download(2, DownloadState::running)});
  // This is 2, 1, newest first, so the row that changes below is the last one. That is why back()
  // is where its new byte count is looked for.
  const auto before = shownIds(*model);
  int told = 0;
  auto watch = track([&] { (void)model->sortedRows(); }, [&] { ++told; });
  auto moved = download(1, DownloadState::running);
  moved.bytesDone = 12345;
  arrive({moved, download(2, DownloadState::running)});
  EXPECT_EQ(shownIds(*model), before);
  EXPECT_EQ(model->sortedRows().back().bytesDone, 12345) << "the fresh row is shown";
  EXPECT_EQ(told, 1);

  // The same list again: nobody is told.
  watch = track([&] { (void)model->sortedRows(); }, [&] { ++told; });
  arrive({moved, download(2, DownloadState::running)});
  EXPECT_EQ(told, 1);

  // Progress sorts fully on every list.
  model->setSort(DownloadSort::progress, false);
  auto ahead = download(2, DownloadState::running);
  ahead.bytesTotal = 100;
  ahead.bytesDone = 90;
  // Progress compares fractions, not bytes: row 1 has 12345 of 100000, about 0.12, and row 2 has
  // 90 of 100, or 0.9. Row 2 leads although it has far fewer bytes.
  moved.bytesTotal = 100'000;
  arrive({moved, ahead});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(DownloadsModelTest, WhatAnOrderDependsOnMovingSortsAgain) {
  model->setSort(DownloadSort::name, true);
  // The lists that follow test when a computed order may be kept. The same ids in the same places
  // are not enough, since a new title moves row 1 from the middle to the end.
  arrive({download(1, DownloadState::queued, "B"), download(2, DownloadState::queued, "C"),
          download(3, DownloadState::queued, "A")});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{3, 1, 2}));
  // The same downloads in their places, one renamed.
  arrive({download(1, DownloadState::queued, "D"), download(2, DownloadState::queued, "C"),
          download(3, DownloadState::queued, "A")});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(model->sortedRows().back().title, "D");
  // The engine's own order changed, a count with it.
  auto moved = download(2, DownloadState::queued, "C");
  moved.bytesDone = 7;
  // The feed now runs 3, 2, 1 where it ran 1, 2, 3, while the names still sort to 3, 2, 1.
  // Positions remembered from the earlier list would pick the rows backwards, so they must not be
  // reused once the feed's order changes.
  arrive({download(3, DownloadState::queued, "A"), moved, download(1, DownloadState::queued, "D")});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(model->sortedRows()[1].bytesDone, 7);
  // Queue Order follows a state that changes in place.
  model->setSort(DownloadSort::queue, true);
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{1, 2, 3}));
  // Row 1 keeps its queueKey of 1 but is now finished, so it leaves the head of the queue and goes
  // behind 2 and 3.
  arrive({download(3, DownloadState::queued, "A"), moved, finished(1)});
  EXPECT_EQ(shownIds(*model), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST_F(DownloadsModelTest, OnlyTheSlowRunningDownloadsBehindAFastOneWaitTheirTurn) {
  const auto runningRow = [](std::int64_t id, std::int64_t bytes) {
    auto row = download(id, DownloadState::running);
    row.bytesDone = bytes;
    return row;
  };
  arrive({runningRow(3, 0), runningRow(1, 0), runningRow(2, 0)});
  EXPECT_TRUE(model->waitingPlaces().empty()) << "no speeds at all: nobody waits";
  // A speed needs two lists with time between them. The arrive helper stamps each list with the
  // manual clock, so without this step the 5000 new bytes of row 3 would have no elapsed time to
  // be measured over.
  clock->advance(1s);
  arrive({runningRow(3, 5000), runningRow(1, 0), runningRow(2, 0)});
  // Places follow queueKey, which equals the id here, not the feed's order of 3, 1, 2. Row 2 is
  // therefore second of the three running downloads, although it arrived last.
  EXPECT_EQ(model->waitingPlaces(), (std::map<std::int64_t, WaitingPlace>{{2, {2, 3}}}));
  const auto place = model->waitingPlace(*model->row(2));
  // The assertion ends the test when there is no place, so the dereference on the next line is
  // never reached with an empty value.
  ASSERT_TRUE(place);
  EXPECT_EQ(DownloadWords::waitingTurn(*place), "Waiting its turn (2 of 3)");
  EXPECT_FALSE(model->waitingPlace(*model->row(1))) << "first in the queue";
  EXPECT_FALSE(model->waitingPlace(*model->row(3))) << "it gets data";

  arrive({runningRow(3, 5000), runningRow(1, 0)});
  EXPECT_TRUE(model->waitingPlaces().empty()) << "the fast one is first in the queue";
}

// Rows that finished downloading are measured by their stage, the others by bytes. The checking
// row has 3 of 4 steps and gives 0.75 with no byte counts set. Unpacking and queued rows without a
// total must give 0, not the result of dividing by zero.
TEST_F(DownloadsModelTest, ProgressFractions) {
  const auto checking = [] {
    auto row = finished(1, PostStage::checking);
    row.stageDone = 3;
    row.stageTotal = 4;
    return row;
  }();
  const auto partly = [] {
    auto row = download(1, DownloadState::paused);
    row.bytesDone = 25;
    row.bytesTotal = 100;
    return row;
  }();
  // 300 of 100 bytes would be 3.0, so the fraction has to be capped at 1.
  const auto over = [] {
    auto row = download(1, DownloadState::running);
    row.bytesDone = 300;
    row.bytesTotal = 100;
    return row;
  }();
  const struct {
    DownloadRow row;
    double fraction;
  } cases[] = {
      {finished(1, PostStage::waiting), 0.0},  {checking, 0.75},
      {finished(1, PostStage::finished), 1.0}, {finished(1, PostStage::unpacking), 0.0},
      {download(1, DownloadState::queued), 0.0}, {partly, 0.25},
      {over, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DownloadsModel::fraction(c.row), c.fraction) << c.row.title << " " << static_cast<int>(c.row.stage);
  }
}

TEST_F(DownloadsModelTest, CountsAndBytesLeft) {
  auto runningRow = download(1, DownloadState::running);
  runningRow.bytesTotal = 1000;
  runningRow.bytesDone = 400;
  // 10 minus 50 is -40. Added as it stands, it would pull the bytes left down from 600 to 560, so
  // a row past its total has to count as 0.
  auto beyond = download(2, DownloadState::running);
  beyond.bytesTotal = 10;
  beyond.bytesDone = 50;
  auto queued = download(3, DownloadState::queued);
  queued.bytesTotal = 7000;
  arrive({runningRow, beyond, queued, download(4, DownloadState::waitingForDoor), download(5, DownloadState::paused),
          finished(6, PostStage::unpacking), finished(7, PostStage::finished), finished(8, PostStage::none, 1),
          download(9, DownloadState::failed), download(10, DownloadState::cancelled)});
  // The counts overlap and do not add up to the ten rows: the download waiting for the door is in
  // both the active and the paused count.
  EXPECT_EQ(model->activeCount(), 4) << "queued, running and waiting for the door";
  EXPECT_EQ(model->runningCount(), 3);
  EXPECT_EQ(model->pausedCount(), 2) << "paused and waiting for the door";
  EXPECT_EQ(model->postCount(), 1);
  EXPECT_EQ(model->finishedCount(), 1);
  EXPECT_EQ(model->failedCount(), 2);
  EXPECT_EQ(model->bytesLeft(), 600) << "queued downloads and bytes beyond the total do not count";

  // Having failures and being able to work on them are separate questions. The same damaged
  // download cannot be worked on while repair files are being fetched, but can once its stage
  // ended with a problem. A download that failed as a whole does not count as having failures
  // here.
  EXPECT_TRUE(DownloadsModel::hasFailures(finished(8, PostStage::fetchingRepairFiles, 1)));
  EXPECT_FALSE(DownloadsModel::canWorkOnFailures(finished(8, PostStage::fetchingRepairFiles, 1)));
  EXPECT_TRUE(DownloadsModel::canWorkOnFailures(finished(8, PostStage::finishedWithProblem, 1)));
  EXPECT_FALSE(DownloadsModel::hasFailures(download(9, DownloadState::failed)));
}

}  // namespace
}  // namespace plimsa::ui::test
