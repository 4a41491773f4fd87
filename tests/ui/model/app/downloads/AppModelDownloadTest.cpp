// The download commands over a real engine whose answers about sets are scripted: the limit
// of one command, the split into new, finished and running sets, the chunk rule, a failure
// in the middle of a long queuing, a second Download while the first is queuing, and the
// set page's loads and previews.
#include <gtest/gtest.h>

#include <numeric>

#include "core/base/PlimsaError.h"
#include "core/base/Brand.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/ScriptedCommands.h"
#include "ui/model/reader/PreviewModel.h"

namespace plimsa::ui::test {
namespace {

// Drives the model's download commands with scripted answers and checks what reaches enqueue, what
// the user is told and which question is left pending. The fixture's ready() builds the model,
// installs answers under which every set exists, has no gone posts and is not in Downloads, and
// then starts it; a test replaces single answers afterwards. The scripted enqueue records the sets
// of each call in `chunks`, so the split of a command can be read from the number and sizes of its
// entries.
class AppDownloadTest : public AppModelTest {
 protected:
  // The expected messages hold grouped numbers such as "100,001", which need an English locale.
  LocaleScope locale{"en_US"};
  std::shared_ptr<CommandScript> script;
  // The sets of every enqueue call, in order.
  std::vector<std::vector<std::int64_t>> chunks;
  // The first enqueue returns 100 and the next 101, so a test that expects 100 shows that the
  // command returns the download of its first chunk.
  std::int64_t nextDownload = 100;

  AppModel& ready() {
    auto& m = make();
    // The script goes in between make() and started(), so the source factory is in place before
    // the start.
    script = scriptCommands(m);
    script->set = [](std::int64_t id) -> Task<std::optional<SetRow>> {
      SetRow row;
      row.id = id;
      row.name = "Set " + std::to_string(id);
      row.poster = "someone@example.invalid";
      co_return row;
    };
    // A zero count and an empty state map are the plain case: no question about gone posts, and no
    // set left out.
    script->goneCount = [](std::vector<std::int64_t>) -> Task<GoneCount> { co_return GoneCount{}; };
    script->downloadStates = [](std::vector<std::int64_t>) -> Task<std::map<std::int64_t, DownloadState>> {
      co_return std::map<std::int64_t, DownloadState>{};
    };
    script->enqueue = [this](std::vector<std::int64_t> sets, std::vector<std::int64_t>) -> Task<std::int64_t> {
      chunks.push_back(std::move(sets));
      co_return nextDownload++;
    };
    started();
    // EXPECT rather than ASSERT, since an ASSERT can only be used in a function that returns void.
    EXPECT_NE(m.engine(), nullptr) << m.startProblem().value_or("");
    return m;
  }

  // The ids 1 to `count` in order, so the set at index i has the id i + 1: ids(3) is {1, 2, 3}.
  static std::vector<std::int64_t> ids(std::int64_t count) {
    std::vector<std::int64_t> all(static_cast<std::size_t>(count));
    std::iota(all.begin(), all.end(), 1);
    return all;
  }
};

TEST_F(AppDownloadTest, OneCommandTakesAtMostItsLimitOfSets) {
  auto& m = ready();
  // Exactly at the limit: 100,000 sets in chunks of 2,000 make 50 enqueue calls. The default names
  // differ from set to set, so no chunk stretches.
  ASSERT_TRUE(run(m.download(ids(100000), {}, false)));
  EXPECT_FALSE(m.alert.peek()) << *m.alert.peek();
  EXPECT_EQ(chunks.size(), 50u);
  // Both records are emptied so that the checks below speak only of the second command, one set
  // over the limit.
  script->calls.clear();
  chunks.clear();
  EXPECT_EQ(run(m.download(ids(100001), {}, true)), std::nullopt);
  EXPECT_EQ(m.alert.peek(), "100,001 sets are selected. " + std::string(Brand::appName) +
                                " queues at most 100,000 sets at a time; select fewer and press Download again.");
  EXPECT_TRUE(script->calls.empty()) << "the engine is asked nothing";
}

TEST_F(AppDownloadTest, SetsInDownloadsAlreadyAreLeftOutAndCounted) {
  // The title counts the whole selection, 1 + 7 = 8 sets, while enqueue gets only 1 to 5. A
  // cancelled or failed set counts as new; the finished 6 and 7 and the queued 8 are the 3 left
  // out.
  auto& m = ready();
  // Sets 1-5 new (two of them cancelled or failed before), 6 and 7 finished, 8 queued.
  script->downloadStates = [](std::vector<std::int64_t>) -> Task<std::map<std::int64_t, DownloadState>> {
    co_return std::map<std::int64_t, DownloadState>{{2, DownloadState::cancelled},
                                                     {3, DownloadState::failed},
                                                     {6, DownloadState::done},
                                                     {7, DownloadState::doneDamaged},
                                                     {8, DownloadState::queued}};
  };
  const auto id = run(m.download(ids(8), {}, true));
  ASSERT_TRUE(id) << m.alert.peek().value_or("");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], ids(5));
  EXPECT_EQ(m.flash(), "Added to Downloads: Set 1 and 7 more. 3 of the selected sets were in Downloads already and "
                       "were left out.");

  struct Case {
    const char* what;
    std::map<std::int64_t, DownloadState> states;
    std::vector<std::int64_t> sets;
    // nullopt means that the case does not check the flash, not that none is shown.
    std::optional<std::string> flash;
    bool redownload;
  };
  const std::vector<Case> cases{
      {"one running set", {{1, DownloadState::running}}, {1}, "“Set 1” is in Downloads already.", false},
      {"three sets in progress",
       {{1, DownloadState::paused}, {2, DownloadState::waitingForDoor}, {3, DownloadState::queued}},
       {1, 2, 3},
       "These 3 sets are in Downloads already.",
       false},
      {"finished sets", {{1, DownloadState::done}, {2, DownloadState::queued}}, {1, 2}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    chunks.clear();
    // A question left by an earlier case would otherwise be taken for this one's.
    m.pendingRedownload.set(std::nullopt);
    run(m.select(SidebarItem::home(), false));
    script->downloadStates = [states = c.states](std::vector<std::int64_t>) -> Task<std::map<std::int64_t, DownloadState>> {
      co_return states;
    };
    EXPECT_EQ(run(m.download(c.sets, {}, true)), std::nullopt) << c.what;
    EXPECT_TRUE(chunks.empty()) << c.what;
    if (c.flash) EXPECT_EQ(m.flash(), c.flash) << c.what;
    EXPECT_EQ(m.pendingRedownload.peek().has_value(), c.redownload) << c.what;
  }
  // Reads what the last case left pending, so "finished sets" must stay last in the table. Only
  // the finished set 1 is offered again; set 2, still queued, is not.
  EXPECT_EQ(m.pendingRedownload.peek()->sets, std::vector<std::int64_t>{1});
}

TEST_F(AppDownloadTest, GonePostsAskFirstAndTheAnswerQueues) {
  auto& m = ready();
  // A single gone part in the count is enough to make the command ask.
  script->goneCount = [](std::vector<std::int64_t>) -> Task<GoneCount> {
    GoneCount count;
    count.parts = 1;
    co_return count;
  };
  EXPECT_EQ(run(m.download({4, 5}, {}, true)), std::nullopt);
  ASSERT_TRUE(m.pendingGone.peek());
  EXPECT_EQ(m.pendingGone.peek()->title, "Set 4 and 1 more");
  EXPECT_TRUE(chunks.empty());
  // The script still reports a gone part here, so the answer has to queue the same sets without
  // asking a second time.
  EXPECT_TRUE(run(m.confirmGone()));
  EXPECT_FALSE(m.pendingGone.peek());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (std::vector<std::int64_t>{4, 5}));
}

// Checks the rule alone, on indexes and keys, without queuing. A chunk of 2,000 from 0 would end
// at 2000; it goes on while the next set has the key of set 1999, for at most 500 more. With 2000
// to 2299 sharing that key it ends at 2300, and a run up to 3000 is cut at 2500. The end never
// passes the count: from 2700 of 4600 sets it is 4600, not 4700.
TEST_F(AppDownloadTest, AChunkStretchesOverTheSetsOfItsLastTitle) {
  struct Case {
    const char* what;
    std::size_t count;
    // Half-open ranges of indexes: {2000, 2300} covers 2000 to 2299.
    std::size_t start;
    // The key of each set; sets outside the runs have keys of their own.
    std::vector<std::pair<std::size_t, std::size_t>> sameAs1999;
    // One past the last index of the chunk, which is also where the next chunk would start.
    std::size_t end;
  };
  const std::vector<Case> cases{
      {"sets 2000-2299 share set 1999's title", 4600, 0, {{2000, 2300}}, 2300},
      {"every set a title of its own", 4600, 0, {}, 2000},
      {"a run longer than the stretch", 4600, 0, {{2000, 3000}}, 2500},
      {"fewer sets than a chunk and its stretch", 2400, 0, {{2000, 2400}}, 2400},
      {"a start within the last chunk", 4600, 2700, {}, 4600},
      {"a chunk that ends at the last set", 4000, 2000, {}, 4000},
  };
  for (const auto& c : cases) {
    auto keyAt = [&c](std::size_t index) -> Task<std::uint64_t> {
      for (const auto& [from, to] : c.sameAs1999) {
        // The key that index 1999 gets from the line below the loop, index + 1. The offset keeps 0
        // free for a set that cannot be read.
        if (index >= from && index < to) co_return 1999 + 1;
      }
      co_return index + 1;
    };
    EXPECT_EQ(run(AppModel::chunkEndOf(c.count, c.start, 2000, keyAt)), c.end) << c.what;
  }
  // A set that cannot be read (key 0) ends the chunk where it is.
  auto unreadable = [](std::size_t) -> Task<std::uint64_t> { co_return 0; };
  // All keys are equal here, so if 0 counted as a title the chunk would stretch to 2500. The end
  // at 2000 shows that two unreadable sets are not taken for one title.
  EXPECT_EQ(run(AppModel::chunkEndOf(4600, 0, 2000, unreadable)), 2000u);
}

TEST_F(AppDownloadTest, TheQueuingUsesTheChunkRuleOverTheEnginesSets) {
  auto& m = ready();
  // Sets 2000-2299 (counting from 0) carry the title of set 1999.
  script->set = [](std::int64_t id) -> Task<std::optional<SetRow>> {
    // Ids start at 1, so the index is id - 1 and the shared name goes to ids 2000 to 2300. The
    // poster is the same for all sets, which leaves the name to tell the titles apart.
    SetRow row;
    row.id = id;
    const auto index = id - 1;
    row.name = index >= 1999 && index < 2300 ? "Kitchen recipes" : "Title " + std::to_string(index) + " words";
    row.poster = "cook@example.invalid";
    co_return row;
  };
  ASSERT_TRUE(run(m.download(ids(4600), {}, false)));
  // The second chunk starts where the stretched one ended: 0 to 2299, 2300 to 4299, and 4300 to
  // 4599, which is 2,300 + 2,000 + 300 = 4,600 sets.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 2300u) << "the sets of set 1999's title stay with it";
  EXPECT_EQ(chunks[1].size(), 2000u);
  EXPECT_EQ(chunks[2].size(), 300u);
}

TEST_F(AppDownloadTest, AFailureAtTheThirdChunkTellsHowManyWereAdded) {
  auto& m = ready();
  script->enqueue = [this](std::vector<std::int64_t> sets, std::vector<std::int64_t>) -> Task<std::int64_t> {
    // Throws before recording, so `chunks` holds only accepted calls: two of 2,000 sets, the 4,000
    // of the message. The size is also the switch for the second half of the test, where two empty
    // entries put in by hand make the very first call fail.
    if (chunks.size() == 2) throw PlimsaError::invalid("The disk is full.");
    chunks.push_back(std::move(sets));
    co_return nextDownload++;
  };
  const auto id = run(m.download(ids(7000), {}, false));
  EXPECT_EQ(id, 100) << "the first download is still returned";
  ASSERT_TRUE(m.alert.peek());
  // rfind with position 0 tests for a prefix, so the reason that follows it is not compared word
  // for word.
  EXPECT_EQ(m.alert.peek()->rfind("4,000 of 7,000 sets were added to Downloads. The rest could not be added. ", 0), 0u)
      << *m.alert.peek();
  // Something must follow the prefix: the alert has to give a reason too.
  EXPECT_GT(m.alert.peek()->size(), std::string("4,000 of 7,000 sets were added to Downloads. The rest could not be added. ").size());
  EXPECT_FALSE(m.addingToDownloads());
  // A failure at the first chunk starts nothing.
  chunks = {{}, {}};
  // Clears the first alert, so the text checked below can only come from the second command.
  m.alert.set(std::nullopt);
  EXPECT_EQ(run(m.download(ids(3), {}, false)), std::nullopt);
  EXPECT_EQ(m.alert.peek().value_or("").rfind("The download could not be started. ", 0), 0u);
}

TEST_F(AppDownloadTest, ASecondDownloadWhileTheFirstIsQueuingIsRefused) {
  auto& m = ready();
  HeldCalls held;
  held.holding = true;
  script->enqueue = [this, &held](std::vector<std::int64_t> sets, std::vector<std::int64_t>) -> Task<std::int64_t> {
    // Waits before recording, so while the call is held the first command is in the middle of
    // queuing and `chunks` is still empty.
    co_await held.pass();
    chunks.push_back(std::move(sets));
    co_return nextDownload++;
  };
  std::optional<std::int64_t> first;
  // The body outlives its coroutine, which refers to its captures.
  const auto body = [&]() -> Task<void> { first = co_await m.download(ids(3000), {}, false); };
  const auto firstDone = loop.start(body());
  // The second command must not be sent before this point; earlier, the first might not have begun
  // to queue.
  loop.until([&] { return held.waiting() == 1; }, "the first chunk never reached the engine");
  EXPECT_EQ(run(m.download({9000}, {}, false)), std::nullopt);
  EXPECT_EQ(m.flash(), "The selection from before is still being added to Downloads.");
  held.holding = false;
  held.releaseAll();
  // 3,000 sets make two chunks, so the second enqueue has to get through as well before the first
  // command finishes.
  loop.until([&] { return *firstDone; }, "the first download never finished");
  EXPECT_EQ(first, 100);
  ASSERT_EQ(chunks.size(), 2u);
  // 2,000 + 1,000 sets: the refused set 9000 was not added to either chunk.
  EXPECT_EQ(chunks[0].size() + chunks[1].size(), 3000u);
}

TEST_F(AppDownloadTest, WithoutAnEngineTheCommandsDoNothing) {
  // make() without started(), so the model has no engine.
  auto& m = make();
  int chooserCalls = 0;
  m.asker.chooseFolder = [&chooserCalls](std::optional<std::string>, std::string) -> Task<std::optional<std::string>> {
    ++chooserCalls;
    co_return std::nullopt;
  };
  m.pickFolder(DownloadTool::unpack);
  // Runs what pickFolder may have posted to the loop; without it the count could be 0 only because
  // nothing had run yet.
  loop.poll();
  EXPECT_EQ(chooserCalls, 0) << "no chooser without an engine";
  EXPECT_EQ(run(m.download({1}, {}, true)), std::nullopt);
  EXPECT_EQ(run(m.runTool(DownloadTool::join, scratch.path())), std::nullopt);
  EXPECT_FALSE(m.alert.peek());
}

TEST_F(AppDownloadTest, ReturnOnTheSetPageQueuesTheSelectedFileOrTheWholeSet) {
  auto& m = ready();
  std::vector<std::vector<std::int64_t>> fileChunks;
  // Records the files beside the sets. Both lists grow by one in each call, so the same index in
  // each belongs to the same call.
  script->enqueue = [&](std::vector<std::int64_t> sets, std::vector<std::int64_t> files) -> Task<std::int64_t> {
    chunks.push_back(std::move(sets));
    fileChunks.push_back(std::move(files));
    co_return nextDownload++;
  };
  script->files = [](std::int64_t, std::int64_t offset, std::int64_t) -> Task<std::vector<FileRow>> {
    std::vector<FileRow> page;
    // Only the first page has files; a request at a later offset gets an empty page, which ends
    // the list.
    if (offset == 0) {
      for (std::int64_t id : {71, 72}) {
        FileRow row;
        row.id = id;
        row.name = "part " + std::to_string(id);
        page.push_back(row);
      }
    }
    co_return page;
  };
  SetRow set;
  set.id = 7;
  m.open(set);
  run(m.waitForSetFiles());
  m.selectedFileID.set(72);
  ASSERT_TRUE(m.selectedFile());
  EXPECT_TRUE(run(m.downloadCurrent()));
  ASSERT_EQ(chunks.size(), 1u);
  // A selected file is queued by its own id with no set, since naming set 7 as well would ask for
  // all its files.
  EXPECT_TRUE(chunks[0].empty());
  EXPECT_EQ(fileChunks[0], std::vector<std::int64_t>{72}) << "only the selected file";
  m.selectedFileID.set(std::nullopt);
  EXPECT_TRUE(run(m.setPageReturn()));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], std::vector<std::int64_t>{7}) << "the whole set";
  EXPECT_TRUE(fileChunks[1].empty());
}

// The set page loads its files in pages of 200 up to 2,000.
TEST_F(AppDownloadTest, TheSetPageLoadsPagesUpToItsCap) {
  auto& m = ready();
  std::int64_t inSet = 0;
  // Reads `inSet` by reference, so each case changes the size of the set without a new script. At
  // or past the end the loop does not run and the page is empty: offset 200 of 200 files.
  script->files = [&inSet](std::int64_t, std::int64_t offset, std::int64_t limit) -> Task<std::vector<FileRow>> {
    std::vector<FileRow> page;
    for (std::int64_t i = offset; i < std::min(inSet, offset + limit); ++i) {
      FileRow row;
      row.id = i + 1;
      row.name = "file " + std::to_string(i) + ".bin";
      page.push_back(row);
    }
    co_return page;
  };
  struct Case {
    std::int64_t files;
    std::size_t loaded;
    bool truncated;
    int calls;
  };
  // A page shorter than 200 ends the load, so 150 files take one call. 200 files fill the first
  // page, and a second, empty one is needed to learn that there are no more. At 2,000 the load
  // stops after ten pages without looking further, so exactly 2,000 files count as truncated just
  // as 2,500 do.
  for (const auto& c : std::vector<Case>{{150, 150, false, 1}, {200, 200, false, 2}, {2000, 2000, true, 10},
                                         {2500, 2000, true, 10}}) {
    inSet = c.files;
    script->calls.clear();
    SetRow set;
    set.id = c.files;
    m.open(set);
    // True as soon as open() returns, before the loop has run any of the load.
    EXPECT_TRUE(m.setFilesLoading());
    run(m.waitForSetFiles());
    EXPECT_EQ(m.setFiles().size(), c.loaded) << c.files;
    EXPECT_EQ(m.setFilesTruncated(), c.truncated) << c.files;
    EXPECT_FALSE(m.setFilesLoading()) << c.files;
    EXPECT_EQ(script->calls["files"], c.calls) << c.files;
  }
  // A set with no picture file says so in the preview sheet.
  inSet = 3;
  SetRow plain;
  plain.id = 3;
  // The three files are named .bin, so there is no picture to show; the sheet opens all the same,
  // with the message in it.
  run(m.preview(plain));
  EXPECT_TRUE(m.showPreviewSheet.peek());
  EXPECT_EQ(m.preview()->state(), PreviewModel::State::message(AppModel::noPictureText));
  // Opening a set page without an engine starts no load and shows none.
  run(m.shutdown(true));
  m.open(plain);
  EXPECT_FALSE(m.setFilesLoading());
  EXPECT_TRUE(m.setFiles().empty());
  // The page itself still changes to the set; only its file list stays empty.
  EXPECT_EQ(m.openSet()->id, 3);
}

}  // namespace
}  // namespace plimsa::ui::test
