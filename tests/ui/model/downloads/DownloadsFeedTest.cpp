// The downloads model's live feed: lists applied on the test's clock, speeds, the stop
// notice, downloads back from Saved, failure lines and the Saved list's refreshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <chrono>

#include "DownloadsKit.h"
#include "core/base/RateMeter.h"
#include "core/net/activity/ActivityCenter.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

// Builds a running row in which only the id and the byte count vary. The model gets no speed from
// the engine's list; it works one out from the growth of bytesDone between arrivals and the clock
// the test moves. Some tests push the count past the fixed total, which plays no part in the
// speeds they expect.
DownloadRow running(std::int64_t id, std::int64_t bytes) {
  auto row = download(id, DownloadState::running);
  row.bytesTotal = 1'000'000;
  row.bytesDone = bytes;
  return row;
}

// One file lacks parts and the other has a part with a bad checksum, so the summary line has to
// name both kinds of failure.
FailureReport twoFailed() {
  return FailureReport{.files = {FailedFile{.id = 1, .name = "a.rar", .totalParts = 10, .missingParts = 2},
                                 FailedFile{.id = 2, .name = "b.rar", .totalParts = 10, .crcBadParts = 1}}};
}

TEST_F(DownloadsModelTest, SpeedsAreMeasuredOnTheTestClock) {
  arrive({running(1, 0)});
  EXPECT_TRUE(model->speeds().empty()) << "no speed on the first running arrival";

  clock->advance(400ms);
  arrive({running(1, 400)});
  EXPECT_TRUE(model->speeds().empty()) << "less than half a second of growth";

  clock->advance(1100ms);
  // 1500 bytes over the 1.5 seconds since the first arrival make 1000 a second.
  arrive({running(1, 1500)});
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 1000.0}}));

  clock->advance(1s);
  // The measure still reaches back to the first arrival: 6000 bytes in 2.5 seconds are 2400 a
  // second, not the 4500 that the last second alone would give.
  arrive({running(1, 6000)});
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 6000.0 / 2.5}}));

  clock->advance(1s);
  arrive({running(1, 100)});
  EXPECT_TRUE(model->speeds().empty()) << "a byte count that goes backwards starts the measure again";
  clock->advance(1s);
  // Counted from the restart at 100 bytes: 1000 more in one second. The 6000 seen before play no
  // part.
  arrive({running(1, 1100)});
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 1000.0}}));

  auto paused = running(1, 1100);
  paused.state = DownloadState::paused;
  arrive({paused});
  EXPECT_TRUE(model->speeds().empty()) << "leaving running drops the speed on that arrival";
  EXPECT_DOUBLE_EQ(model->totalSpeed(), 0.0);
  EXPECT_EQ(clock->sleepers(), 0u) << "nothing runs: nothing waits to fall";
}

// The engine sends a list only when something changed: while a server holds every answer
// back no list comes, and the row must not keep its last speed.
TEST_F(DownloadsModelTest, AStalledDownloadsSpeedFallsToNothingOnItsOwn) {
  std::int64_t bytes = 0;
  arrive({running(1, bytes), download(2, DownloadState::queued)});
  // Ten seconds of steady growth, 50,000 bytes each half second, which is 100,000 a second.
  for (int i = 0; i < 20; ++i) {
    clock->advance(500ms);
    bytes += 50'000;
    arrive({running(1, bytes), download(2, DownloadState::queued)});
  }
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 100'000.0}}));
  // The clock's sleepers are the waits pending on it. The queued download adds none.
  EXPECT_EQ(clock->sleepers(), 1u) << "one wait for the speed to fall";

  // No list for 30 s.
  clock->advance(RateMeter::window);
  settle();
  // The edge belongs to the window: growth exactly one window old still gives a speed, and the 2
  // ms that follow take it over the edge.
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 100'000.0}})) << "a whole window still counts";
  clock->advance(2ms);
  settle();
  EXPECT_TRUE(model->speeds().empty()) << "no bytes for longer than the window: no speed";
  // A wait that renewed itself here would keep waking an idle program.
  EXPECT_EQ(clock->sleepers(), 0u) << "and no more waking while nothing arrives";
  clock->advance(25s);
  settle();
  EXPECT_TRUE(model->speeds().empty());

  // The first bytes after the stall are not spread over it.
  bytes += 200'000;
  // This arrival only sets a new starting point for the meter.
  arrive({running(1, bytes), download(2, DownloadState::queued)});
  EXPECT_TRUE(model->speeds().empty()) << "not measured across the 30 s";
  clock->advance(500ms);
  bytes += 200'000;
  arrive({running(1, bytes), download(2, DownloadState::queued)});
  // 200,000 bytes in half a second; that much time is just enough for a speed. Spread over the
  // stall, the 400,000 bytes of both arrivals would read as only some 13,000 a second.
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 400'000.0}}));
}

// Two meters share one wait, set for whichever speed falls first and set again while another speed
// is left.
TEST_F(DownloadsModelTest, TheDecayWaitFollowsTheEarliestFallAndEndsWithTheLastSpeed) {
  arrive({running(1, 0), running(2, 0)});
  clock->advance(1s);
  arrive({running(1, 1000), running(2, 1000)});
  clock->advance(1s);
  arrive({running(1, 1000), running(2, 3000)});  // 1 rests from here, 2 goes on
  // Download 1 is measured up to its last growth, 1000 bytes in one second, and is not thinned to
  // 500 by the second in which it rested. Download 2 has 3000 bytes in two seconds.
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{1, 1000.0}, {2, 1500.0}}));
  EXPECT_EQ(clock->sleepers(), 1u);
  // Two seconds have passed already, so this lands 2 ms beyond one window after download 1 last
  // grew, at second 1. Download 2 grew at second 2 and has almost a second left.
  clock->advance(RateMeter::window - 1s + 2ms);  // the first meter's window has passed
  settle();
  EXPECT_EQ(model->speeds(), (std::map<std::int64_t, double>{{2, 1500.0}}));
  EXPECT_EQ(clock->sleepers(), 1u) << "waiting again, for the second";
  clock->advance(1s);
  settle();
  EXPECT_TRUE(model->speeds().empty());
  EXPECT_EQ(clock->sleepers(), 0u);

  // Detached from its engine, the model waits for nothing.
  arrive({running(3, 0)});
  clock->advance(1s);
  arrive({running(3, 5000)});
  EXPECT_EQ(clock->sleepers(), 1u);
  // Detaching has to end the pending wait as well as clear the speeds.
  model->attach(nullptr);
  settle();
  EXPECT_TRUE(model->speeds().empty());
  EXPECT_EQ(clock->sleepers(), 0u);
}

// At a steady cap the connections see every byte as it comes, while a row's count moves in
// parts, four connections finishing theirs at uneven moments. The rows take the
// connections' total, shared by their own measures: the row says what the Downloads bar and
// the status bar say, and does not jump between the parts.
TEST_F(DownloadsModelTest, AtASteadyCapTheRowsTheBarAndTheStatusAgree) {
  struct Case {
    const char* name;
    // Per download: the seconds into each ten-second round at which a part of it is recorded.
    std::vector<std::vector<double>> partsAt;
  };
  // The first case records four parts a round, of 750,000 bytes each. The second records six of
  // 500,000: four for the first download and two for the other, so their true shares are 200,000
  // and 100,000 bytes a second.
  for (const Case& c : {Case{"one download", {{0, 1, 2, 7}}}, Case{"two downloads", {{0, 1, 2, 7}, {4.5, 9.5}}}}) {
    SCOPED_TRACE(c.name);
    // The center runs on the same test clock as the model, so both measure the same moments.
    auto center = std::make_shared<ActivityCenter>(ActivityCenter::defaultStallAfter, clock);
    center->addServer(ServerConfig::direct("News", "news.example.com", 119, false, "", 4, "a"));
    center->setServerCounts("a", 1, std::nullopt, 1, 0, false);
    auto slot = center->addSlot("a");
    slot->setDoing(ConnectionDoing::article("x"));
    const std::int64_t parts = [&] {
      std::size_t n = 0;
      for (const auto& at : c.partsAt) n += at.size();
      return static_cast<std::int64_t>(n);
    }();
    // 300,000 bytes a second: the parts of a round, 10 s of data, shared evenly.
    const std::int64_t part = 3'000'000 / parts;
    std::vector<std::int64_t> done(c.partsAt.size(), 0);
    const auto list = [&] {
      std::vector<DownloadRow> rows;
      for (std::size_t d = 0; d < done.size(); ++d) rows.push_back(running(static_cast<std::int64_t>(d) + 1, done[d]));
      return rows;
    };
    arrive(list());
    center->snapshot();
    std::vector<double> rowSpeeds;
    // Six hundred steps of a tenth of a second, or six rounds. The connection gets 30,000 bytes in
    // each step, without a pause, while the rows only move at the recorded moments.
    for (int tenth = 1; tenth <= 600; ++tenth) {
      clock->advance(100ms);
      slot->addBytes(30'000);
      bool recorded = false;
      for (std::size_t d = 0; d < done.size(); ++d) {
        for (const double at : c.partsAt[d]) {
          // Compares the tenth within the round: 4.5 seconds is step 45, and second 0 is met at
          // steps 100, 200 and so on. The cast cuts off fractions, so the times in the table
          // should be whole tenths that multiply exactly.
          if ((tenth % 100) == static_cast<int>(at * 10)) {
            done[d] += part;
            recorded = true;
          }
        }
      }
      // A list arrives only when a part was recorded, so the rows' own counts stand still for up
      // to five seconds in the first case.
      if (recorded) arrive(list());
      if (tenth % 5 != 0) continue;
      const auto snapshot = center->snapshot();
      // Hands the model the connections' total, which it divides among the running rows in
      // proportion to their own measures.
      model->noteTransferRate(snapshot.bytesPerSecond);
      settle();
      if (tenth < 150) continue;  // a whole round and the window
      // Stops the test here if a row has no speed, since at(1) below would throw.
      ASSERT_EQ(model->speeds().size(), done.size()) << tenth;
      double sum = 0;
      for (const auto& [id, speed] : model->speeds()) sum += speed;
      // The shares are floating point, so their sum may miss the total by a rounding error.
      EXPECT_NEAR(sum, snapshot.bytesPerSecond, 1e-6) << tenth;
      EXPECT_EQ(snapshot.bytesPerSecond, 300'000) << tenth;
      if (done.size() == 1) {
        EXPECT_EQ(ActivityWords::rate(snapshot), byteRateText(model->speeds().at(1))) << tenth;
      }
      rowSpeeds.push_back(model->speeds().at(1));
    }
    const auto [low, high] = std::minmax_element(rowSpeeds.begin(), rowSpeeds.end());
    // The first download's part of the total: all 300,000 in the first case, 4 of 6 parts or
    // 200,000 in the second. There the row may move between 120,000 and 280,000, as its measure
    // follows uneven parts.
    const double share = 300'000.0 * static_cast<double>(c.partsAt[0].size()) / static_cast<double>(parts);
    EXPECT_GE(*low, share * 0.6) << "the first row's slowest";
    EXPECT_LE(*high, share * 1.4) << "the first row's fastest";
    if (done.size() == 1) EXPECT_DOUBLE_EQ(*low, *high) << "one download running: exactly the connections' speed";
    // Both cases use the fixture's one model, so the speeds and the pending wait of this case are
    // dropped before the next begins.
    model->attach(nullptr);
    settle();
  }
}

TEST_F(DownloadsModelTest, AnEmptyListDropsWhatBelongedToTheVanishedRows) {
  attach();
  engine->reports[2] = twoFailed();
  arrive({running(1, 0), finished(2, PostStage::finished, 2)});
  clock->advance(1s);
  arrive({running(1, 5000), finished(2, PostStage::finished, 2)});
  model->selection.set({1, 2});
  // Makes sure there is a speed and a failure line to lose; otherwise the checks after the empty
  // list would prove nothing.
  ASSERT_EQ(model->speeds().size(), 1u);
  ASSERT_EQ(model->failureLines().size(), 1u);

  arrive({});
  EXPECT_TRUE(model->rows().empty());
  EXPECT_TRUE(model->sortedRows().empty());
  EXPECT_TRUE(model->selection.get().empty());
  EXPECT_TRUE(model->speeds().empty());
  EXPECT_TRUE(model->failureLines().empty());

  // Its meter went too: the download that comes back starts measuring afresh.
  arrive({running(1, 9000)});
  // A meter kept from before would show 9000 bytes in one second here.
  EXPECT_TRUE(model->speeds().empty());
}

TEST_F(DownloadsModelTest, TheStopNoticeFiresOncePerListForADownloadThatStoppedFetching) {
  int told = 0;
  model->onStoppedFetching = [&told]() -> Task<void> {
    ++told;
    co_return;
  };
  attach();
  // The first list after attaching is also compared, but neither of these downloads has stopped.
  arrive({download(1, DownloadState::queued), download(2, DownloadState::running)});
  EXPECT_EQ(told, 0) << "queued and running downloads still fetch";

  arrive({download(1, DownloadState::paused), download(2, DownloadState::failed)});
  EXPECT_EQ(told, 1) << "one notice for two downloads that stopped";

  arrive({download(1, DownloadState::paused), download(2, DownloadState::failed)});
  EXPECT_EQ(told, 1) << "nothing changed";

  // Attaching again, even to the same engine, forgets which downloads were fetching. The next list
  // then has nothing to be compared with, and a paused download alone is enough for a notice.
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
  // The Saved list has to be loaded first: the model learns there that download 5 was cleared, and
  // a list of downloads alone could not tell it from a new one.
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
  // A changed title reaches the row but must not cost another report.
  auto renamed = finished(7, PostStage::finished, 2);
  renamed.title = "Other title";
  arrive({renamed});
  EXPECT_EQ(engine->calls, std::vector<std::string>{"failures 7"}) << "asked again only when the counts change";
  EXPECT_EQ(model->failureLines().at(7), "2 files failed: 1 missing on the server, 1 damaged on arrival");

  auto worse = renamed;
  // The count falls from 2 to 1, and any difference is reason to ask again, not only a rise.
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

// attach() is left out on purpose: the fake engine exists, but the model does not know it.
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
  // The list before showed this download as finished, so going back to unpacking is a change of
  // stage.
  arrive({unpacking});
  EXPECT_EQ(engine->savedLoads, 2) << "the stage changed";
  auto moving = unpacking;
  // Progress and messages move constantly while a stage is busy; reloading Saved for each of them
  // would be wasted work.
  moving.stageDone = 5;
  moving.stageMessage = "Unpacking volume 2";
  arrive({moving});
  EXPECT_EQ(engine->savedLoads, 2) << "a busy stage's message does not count";
  arrive({finished(3, PostStage::finished)});
  EXPECT_EQ(engine->savedLoads, 3) << "from unpacking to finished";
  // This local hides the fixture's list of spoken texts, which the rest of this test does not use.
  auto said = finished(3, PostStage::finished);
  said.stageMessage = "Unpacked into \u201CShow\u201D.";
  arrive({said});
  EXPECT_EQ(engine->savedLoads, 4) << "an idle stage's message counts";
  // The finished row is the same as in the list before; only the queued download is new.
  arrive({said, download(9, DownloadState::queued)});
  EXPECT_EQ(engine->savedLoads, 5) << "the set of ids changed";
}

TEST_F(DownloadsModelTest, TheFeedAppliesTheEnginesListsUntilAnotherEngineIsAttached) {
  attach();
  engine->feed.push(DownloadList{{download(1, DownloadState::queued)}});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 1; }, "the first list"));
  engine->feed.push(DownloadList{{download(1, DownloadState::queued), download(2, DownloadState::queued)}});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 2; }, "the second list"));

  auto other = std::make_shared<FakeEngine>();
  model->attach(other);
  // Checked without settling first: the rows are gone by the time attach returns.
  EXPECT_TRUE(model->rows().empty()) << "binding starts the lists afresh";
  engine->feed.push(DownloadList{{download(3, DownloadState::queued)}});
  settle();
  // Download 3 would show here if the old feed were still being read.
  EXPECT_TRUE(model->rows().empty()) << "the old engine's feed ended";
  other->feed.push(DownloadList{{download(4, DownloadState::paused)}});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 1; }, "the new engine's list"));
  EXPECT_EQ(model->rows().front().id, 4);

  // A released model ends its feed quietly.
  model.reset();
  // There is nothing left to compare. The test passes if the list pushed now does not reach the
  // released model.
  other->feed.push(DownloadList{{}});
  settle();
}

// A list the feed read before a refresh can reach the model after the refresh's own: it is
// not taken, or a removed row would come back and a finished one read as waiting again.
TEST_F(DownloadsModelTest, AListReadBeforeTheOneShownIsNotTaken) {
  attach();
  engine->list = {download(1, DownloadState::done)};
  // Each list carries the engine's commit count at the time it was read, and this is what orders
  // lists that come by two ways.
  engine->listCommit = 7;
  run(model->refreshNow());
  ASSERT_EQ(model->rows().size(), 1u);

  engine->feed.push(DownloadList{{download(1, DownloadState::running), download(2, DownloadState::queued)}, 6});
  settle();
  ASSERT_EQ(model->rows().size(), 1u) << "read after fewer commits";
  EXPECT_EQ(model->rows().front().state, DownloadState::done);

  // Only a lower count is refused. An equal one is taken, since two lists may be read after the
  // same commit and the later one can still differ.
  engine->feed.push(DownloadList{{download(1, DownloadState::done), download(3, DownloadState::queued)}, 7});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 2; }, "the list of the same commit"));
  engine->list = {};
  engine->listCommit = 9;
  run(model->refreshNow());
  EXPECT_TRUE(model->rows().empty());
  // 8 is newer than the last list the feed delivered, at 7, but older than the refresh at 9: feed
  // and refresh are held against the same mark.
  engine->feed.push(DownloadList{{download(3, DownloadState::queued)}, 8});
  settle();
  EXPECT_TRUE(model->rows().empty()) << "the removal stays shown";

  // Another engine counts its own commits from the start.
  auto other = std::make_shared<FakeEngine>();
  model->attach(other);
  // Commit 1 would lose against the 9 of the engine before, so attaching must reset the mark too.
  other->feed.push(DownloadList{{download(4, DownloadState::paused)}, 1});
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return model->rows().size() == 1; }, "the new engine's list"));
}

// A refresh that was under way when another engine was attached answers for the engine it
// asked: its list is not the new engine's, and is dropped.
TEST_F(DownloadsModelTest, ARefreshOfTheEngineBeforeIsDroppedOnceAnotherIsAttached) {
  attach();
  engine->list = {download(1, DownloadState::paused)};
  engine->listCommit = 3;
  OneShot<void> gate;
  // Holds the refresh inside the engine's answer until the local gate is settled below, which
  // leaves room to attach another engine in between.
  engine->listGate = gate;
  bool refreshed = false;
  // The handler only notes that the refresh ended; whether it ended with an error is not looked
  // at.
  asio::co_spawn(main, model->refreshNow(), [&](std::exception_ptr) { refreshed = true; });
  settle();
  ASSERT_FALSE(refreshed);

  auto other = std::make_shared<FakeEngine>();
  other->list = {download(2, DownloadState::queued)};
  model->attach(other);
  gate.settle();
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return refreshed; }, "the refresh's end"));
  EXPECT_TRUE(model->rows().empty()) << "the engine before's list is not taken";
  // Asks again, to show that the dropped answer does not block later refreshes.
  run(model->refreshNow());
  ASSERT_EQ(model->rows().size(), 1u);
  EXPECT_EQ(model->rows().front().id, 2);
}

TEST_F(DownloadsModelTest, RefreshNowAppliesTheEnginesListAndKeepsItOnAnError) {
  run(model->refreshNow());
  EXPECT_TRUE(model->rows().empty()) << "no engine, nothing";
  attach();
  engine->list = {download(1, DownloadState::paused)};
  run(model->refreshNow());
  EXPECT_EQ(model->rows().size(), 1u);
  engine->listFails = true;
  // Emptied along with the failure, so that applying the list in spite of the error would show as
  // a lost row.
  engine->list = {};
  run(model->refreshNow());
  EXPECT_EQ(model->rows().size(), 1u);
}

TEST_F(DownloadsModelTest, QuestionIsUpWhileAnyQuestionSheetOrDraftIsSet) {
  EXPECT_FALSE(model->questionIsUp());
  // Each entry raises and lowers one question. A new kind of question needs an entry here, or the
  // test will not notice when questionIsUp forgets it.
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
          // The combine draft has no field to set, so it is raised and lowered through the model's
          // own calls.
          model->startCombine({1});
        } else {
          model->cancelCombine();
        }
      },
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i](true);
    EXPECT_TRUE(model->questionIsUp()) << "field " << i;
    // Lowered before the next one is raised, so that no question can answer for another.
    fields[i](false);
    EXPECT_FALSE(model->questionIsUp()) << "field " << i;
  }
}

}  // namespace
}  // namespace plimsa::ui::test
