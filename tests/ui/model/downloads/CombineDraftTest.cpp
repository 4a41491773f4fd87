// Combining downloads into one folder: the draft, the name correction, the progress that
// arrives from another thread, stopping, and the result sentences.
#include <gtest/gtest.h>

#include <thread>

#include "DownloadsKit.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/downloads/DownloadWords.h"

namespace plimsa::ui::test {
namespace {

// Runs the model against an engine whose combine reports once, then waits at a gate. A test picks
// the ending: settling the gate gives the answer, stopping cancels the wait, and replacing
// `onCombine` gives another outcome.
class CombineDraftTest : public DownloadsModelTest {
 protected:
  // Result sentences are compared as exact text, so the locale is pinned for the whole test.
  LocaleScope locale{"en_US"};
  // Held by the stand-in combine until the test lets it answer.
  OneShot<void> gate;
  // Left unset, the combine answers with six files moved from all three downloads.
  std::optional<CombineReport> answer;
  DownloadsEngine::CombineProgress lastProgress;

  void SetUp() override {
    DownloadsModelTest::SetUp();
    attach();
    auto row = finished(1);
    row.title = "Holiday";
    row.destination = "/downloads";
    arrive({row, finished(2), finished(3)});
    engine->onCombine = [this](std::vector<std::int64_t> ids, DownloadsEngine::CombineProgress progress,
                               CancelToken token) -> Task<CombineReport> {
      lastProgress = progress;
      // The engine reports from a thread of its own.
      std::thread([progress, total = static_cast<std::int64_t>(ids.size()) * 2] { progress(1, total); }).join();
      // Waiting with the token lets a stop end the combine while the gate is still unsettled.
      co_await gate.wait(token);
      co_return answer.value_or(CombineReport{.folder = "/downloads/Holiday", .moved = 6, .downloads = 3, .asked = 3});
    };
  }

  // Returns with the move still under way, as settling the loop cannot get past the gate.
  void start() {
    model->startCombine({1, 2, 3});
    model->runCombine();
    settle();
  }

  void finishMove() {
    gate.settle();
    ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return !model->combine(); }, "the combine to end"));
    // The record closing is not the end of the work: the list refresh has to finish too before a
    // test counts the reads.
    loadsEnd();
  }
};

TEST_F(CombineDraftTest, TheDraftTakesItsNameAndPlaceFromTheFirstDownload) {
  model->startCombine({});
  EXPECT_FALSE(model->combine());
  model->startCombine({1, 3});
  // The empty fourth field is the moved count: a draft that is not running has none, and running
  // turns it into 0.
  EXPECT_EQ(model->combine(), (CombineDraft{{1, 3}, "Holiday", "/downloads", std::nullopt, 0}));
  EXPECT_TRUE(model->canCombine());
  EXPECT_TRUE(model->questionIsUp());

  // An id in neither list: nothing to start from, nothing allowed until both are filled in.
  model->startCombine({404});
  // A new start replaces a draft that is not running. With an unknown id the name is empty and the
  // place unset, and filling in just one of them is not enough.
  EXPECT_EQ(model->combine(), (CombineDraft{{404}, "", std::nullopt, std::nullopt, 0}));
  EXPECT_FALSE(model->canCombine());
  model->setCombineName("Both");
  EXPECT_FALSE(model->canCombine());
  model->setCombineInside("/films");
  EXPECT_TRUE(model->canCombine());

  model->cancelCombine();
  EXPECT_FALSE(model->combine());
  EXPECT_FALSE(model->questionIsUp());
}

TEST_F(CombineDraftTest, TheNameTheFolderWillReallyGet) {
  model->startCombine({1});
  // A correction appears only where the folder name differs from what was typed by more than outer
  // spaces and tabs; a leading newline does bring one up. Blank input is refused without a
  // correction, while input whose characters are all dropped falls back to "Combined" and is
  // allowed.
  const struct {
    const char* typed;
    std::optional<std::string> correction;
    bool allowed;
  } cases[] = {
      {"Holiday", std::nullopt, true},
      {"   ", std::nullopt, false},
      {"", std::nullopt, false},
      {"\t Holiday  ", std::nullopt, true},
      {"films/Holiday", "The folder will be called \u201CHoliday\u201D.", true},
      {"...", "The folder will be called \u201CCombined\u201D.", true},
      {"\x01\x02", "The folder will be called \u201CCombined\u201D.", true},
      {"a:b", "The folder will be called \u201Cab\u201D.", true},
      {"\nHoliday", "The folder will be called \u201CHoliday\u201D.", true},
  };
  for (const auto& c : cases) {
    model->setCombineName(c.typed);
    EXPECT_EQ(model->combineCorrection(), c.correction) << "\"" << c.typed << "\"";
    EXPECT_EQ(model->canCombine(), c.allowed) << "\"" << c.typed << "\"";
  }
}

TEST_F(CombineDraftTest, ProgressFromTheEnginesThreadThenTheResult) {
  // The refresh after the move reads the engine's list, so it is given the rows the model already
  // shows.
  engine->list = model->rows();
  model->startCombine({1, 2, 3});
  model->runCombine();
  ASSERT_TRUE(model->combine());
  // Nothing has turned the main loop since the run began, so this state comes before any report
  // from the engine.
  EXPECT_EQ(model->combine()->moved, 0) << "running from the start";
  EXPECT_EQ(DownloadWords::combineProgress(0, model->combine()->total), "Getting ready to move the files\u2026");
  EXPECT_FALSE(model->canCombine());
  ASSERT_TRUE(plimsa::test::runUntil(
      main, [&] { return model->combine() && model->combine()->total == 6; }, "the progress to land"));
  EXPECT_EQ(model->combine()->moved, 1);
  // The sentence names the file being worked on, one past those moved: 1 moved of 6 reads as file
  // 2.
  EXPECT_EQ(DownloadWords::combineProgress(*model->combine()->moved, model->combine()->total), "Moving 2 of 6 files\u2026");

  // While it runs, the sheet stays as it is.
  const auto running = model->combine();
  // Each of these four calls would change or replace an idle draft, so the copy taken above must
  // still match after all of them.
  model->startCombine({2});
  model->cancelCombine();
  model->setCombineName("Other");
  model->runCombine();
  EXPECT_EQ(model->combine(), running);

  // Zeroed here so that the count below covers only the refresh that follows the move.
  engine->listReads = 0;
  finishMove();
  EXPECT_EQ(said, std::vector<std::string>{"Moved 6 files into \u201CHoliday\u201D."});
  EXPECT_EQ(engine->listReads, 1) << "the lists are refreshed";
  EXPECT_EQ(engine->calls, std::vector<std::string>{"combine 1 2 3"});

  // A report the engine sends after the end lands nowhere.
  lastProgress(5, 6);
  settle();
  EXPECT_FALSE(model->combine());
}

TEST_F(CombineDraftTest, AWaitForTheMoveReturnsOnceItEndedAndTheListsShowIt) {
  run(model->waitForCombine());  // none runs: at once
  engine->list = model->rows();
  start();
  // The completion handler shares ownership of the flag, so the flag stays valid however late the
  // handler runs.
  auto returned = std::make_shared<bool>(false);
  asio::co_spawn(main, [&]() -> Task<void> { co_await model->waitForCombine(); },
                 [returned](std::exception_ptr) { *returned = true; });
  settle();
  EXPECT_FALSE(*returned) << "the move still waits for the engine";
  engine->listReads = 0;
  gate.settle();
  // Waits for the flag and not for the record to close, so the checks below see the state at the
  // moment the waiter is released.
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return *returned; }, "the wait to return"));
  EXPECT_FALSE(model->combine());
  EXPECT_EQ(engine->listReads, 1) << "the lists were read again before the wait returned";
  EXPECT_EQ(said, std::vector<std::string>{"Moved 6 files into \u201CHoliday\u201D."});
}

TEST_F(CombineDraftTest, StoppingMidMoveClosesTheRecordWithTheEnginesAnswer) {
  start();
  model->stopCombine();
  // The gate is never settled here; only the cancelled token can end the wait. The outcome arrives
  // as a warning, not as a result sentence.
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return !model->combine(); }, "the stopped combine to end"));
  EXPECT_EQ(warned, std::vector<std::string>{"Stopped."});
  EXPECT_TRUE(said.empty());
}

TEST_F(CombineDraftTest, AnEngineRefusalIsWarnedAndTheRecordCloses) {
  engine->onCombine = [](std::vector<std::int64_t>, DownloadsEngine::CombineProgress,
                         CancelToken) -> Task<CombineReport> {
    throw PlimsaError::invalid("A download that is still being fetched, checked or unpacked cannot be moved yet.");
    // Never reached, but it makes the lambda a coroutine: the error then travels in the task to
    // whoever awaits it, instead of being thrown by the call itself.
    co_return CombineReport{};
  };
  start();
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return !model->combine(); }, "the refused combine to end"));
  EXPECT_EQ(warned,
            std::vector<std::string>{"A download that is still being fetched, checked or unpacked cannot be moved yet."});
}

TEST_F(CombineDraftTest, NothingRunsWithoutAnEngineOrAnAllowedDraft) {
  model->startCombine({1});
  // The place is already filled in from the first download, so the blank name alone holds the run
  // back.
  model->setCombineName("  ");
  model->runCombine();
  EXPECT_FALSE(model->combine()->runs());
  model->attach(nullptr);
  model->startCombine({404});
  // Name and place are both given, which leaves the missing engine as the only reason not to run.
  model->setCombineName("Both");
  model->setCombineInside("/films");
  model->runCombine();
  EXPECT_FALSE(model->combine()->runs()) << "no engine: the record stays open";
  EXPECT_TRUE(engine->calls.empty());
}

TEST_F(CombineDraftTest, AModelGoneMeanwhileSaysNothing) {
  start();
  // The model goes while the combine is held at the gate, so the answer arrives with no model left
  // to speak for it.
  model.reset();
  gate.settle();
  settle();
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(warned.empty());
}

TEST(CombineWords, ResultsAndProgress) {
  LocaleScope locale("en_US");
  // The downloads moved, set against those asked for, choose the sentence. None moved gives
  // "Nothing was moved", some gives the count of downloads and leaves out numbered files, and all
  // gives the count of files plus any numbered ones. A trailing slash on the folder does not
  // change its name.
  const struct {
    CombineReport report;
    const char* text;
  } results[] = {
      {{.folder = "/f/Both", .moved = 0, .downloads = 0, .asked = 1},
       "Nothing was moved. The download stays where it was."},
      {{.folder = "/f/Both", .downloads = 0, .asked = 3}, "Nothing was moved. The downloads stay where they were."},
      {{.folder = "/f/Both", .moved = 5, .numbered = 2, .downloads = 2, .asked = 3},
       "Moved 2 of 3 downloads into \u201CBoth\u201D. The other one stays where it was."},
      {{.folder = "/f/Both/", .moved = 5, .downloads = 1, .asked = 4},
       "Moved 1 of 4 downloads into \u201CBoth\u201D. The other 3 stay where they were."},
      {{.folder = "/f/Both", .moved = 1, .downloads = 1, .asked = 1}, "Moved 1 file into \u201CBoth\u201D."},
      {{.folder = "/f/Both", .moved = 1234, .numbered = 1, .downloads = 2, .asked = 2},
       "Moved 1,234 files into \u201CBoth\u201D. 1 was given a number because the name was taken."},
      {{.folder = "/f/Both", .moved = 3, .numbered = 2, .downloads = 2, .asked = 2},
       "Moved 3 files into \u201CBoth\u201D. 2 were given a number because the name was taken."},
  };
  for (const auto& r : results) EXPECT_EQ(DownloadWords::combineResult(r.report), r.text);

  EXPECT_EQ(DownloadWords::combineProgress(0, 0), "Getting ready to move the files\u2026");
  // One past 5 would be 6, so the number is capped at the total.
  EXPECT_EQ(DownloadWords::combineProgress(5, 5), "Moving 5 of 5 files\u2026");
  EXPECT_EQ(DownloadWords::combineProgress(9, 9), "Moving 9 of 9 files\u2026");
  EXPECT_EQ(DownloadWords::combineProgress(1999, 5000), "Moving 2,000 of 5,000 files\u2026");
  // Adding one to the largest 64-bit value would overflow, so the cap has to hold without that
  // sum: the answer is 3 of 3.
  EXPECT_EQ(DownloadWords::combineProgress(std::numeric_limits<std::int64_t>::max(), 3), "Moving 3 of 3 files\u2026");
  EXPECT_EQ(DownloadWords::combineTitle(1), "Combine 1 download into one folder");
  EXPECT_EQ(DownloadWords::combineTitle(4), "Combine 4 downloads into one folder");
}

}  // namespace
}  // namespace plimsa::ui::test
