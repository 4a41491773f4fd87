#include "core/archive/order/ArchiveSorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortFold.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "SealedArchive.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture for each test, so no queue, cache or failure count passes from
// one test to the next. Members are destroyed before base classes, so the registry goes before the
// archive base it was pointed at.
class ArchiveSortsTest : public ::testing::Test, public test::SealedArchive {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Must stay below the clock: members are initialised in the order they are declared, and this
  // one takes the clock as its argument.
  ArchiveSorts sorts{clock};

  // Sums the listed rows of the sealed units through a reader of its own, so the count a sort file
  // should have comes from the archive and not from the registry under test.
  std::int64_t listedRows() const {
    ArchiveStoreSource source(openReader());
    std::int64_t rows = 0;
    for (const auto& unit : source.sealedUnits()) rows += unit.counts.listed();
    return rows;
  }
  // Queues the orders and returns without waiting for a build; a test that needs the files calls
  // waitUntilIdle next. The 7 matches the value the tests pass when they open the store
  // themselves.
  void prepare(std::initializer_list<ArchiveSortOrder> orders) {
    const std::vector<ArchiveSortOrder> list(orders);
    sorts.prepare(folder, library, 7, list);
  }
};

TEST(ArchiveSortWordsTest, EveryOrderHasItsTwoTexts) {
  struct Case {
    ArchiveSortOrder order;
    const char* phrase;
    const char* subject;
  };
  const Case cases[] = {
      {ArchiveSortOrder::date, "Exact date order", "The exact date order"},
      {ArchiveSortOrder::size, "Sorting by size", "The order by size"},
      {ArchiveSortOrder::name, "Sorting by name", "The order by name"},
      {ArchiveSortOrder::completeness, "Sorting by completeness", "The order by completeness"},
      {ArchiveSortOrder::posterName, "Sorting by poster name", "The order by poster name"},
      {ArchiveSortOrder::posterEmail, "Sorting by poster email", "The order by poster email"},
  };
  for (const auto& c : cases) {
    // No share known means no percentage in the text, which differs from a share of 0.0: that one
    // is shown as (0%).
    EXPECT_EQ(ArchiveSortWords::preparing(c.order, std::nullopt),
              std::string(c.phrase) + " is being prepared. Until then, posts are listed in the order they came.");
    EXPECT_EQ(ArchiveSortWords::couldNotPrepare(c.order),
              std::string(c.subject) + " could not be prepared. Posts are listed in the order they came.");
  }
  // The percentage is cut, not rounded: 0.4567 gives 45, where rounding would give 46.
  EXPECT_EQ(ArchiveSortWords::preparing(ArchiveSortOrder::size, 0.4567),
            "Sorting by size is being prepared (45%). Until then, posts are listed in the order they came.");
  EXPECT_EQ(ArchiveSortWords::preparing(ArchiveSortOrder::date, 0.0),
            "Exact date order is being prepared (0%). Until then, posts are listed in the order they came.");
  EXPECT_EQ(ArchiveSortWords::preparing(ArchiveSortOrder::date, 1.0),
            "Exact date order is being prepared (100%). Until then, posts are listed in the order they came.");
}

TEST(ArchiveSortsKeyTest, AJobKeyIsTheStandardFolderAndTheOrdersWord) {
  // Two spellings of one folder must give one key, or the same file could be queued twice. Here
  // "./" goes, "a/.." cancels out and the slash at the end is dropped. The zero byte between the
  // parts is added as a character, because a literal with it inside would end there when turned
  // into a string.
  const auto key = ArchiveSorts::jobKey("/archives/./a/../group/", ArchiveSortOrder::name);
  EXPECT_EQ(key, std::string("/archives/group") + '\0' + "name");
  EXPECT_EQ(ArchiveSorts::jobKey("/archives/group", ArchiveSortOrder::posterEmail),
            std::string("/archives/group") + '\0' + "posterEmail");
}

TEST(ArchiveSortFoldTest, TheLimitIsOneInAHundredAndForTextOrdersAtMost65536) {
  struct Case {
    std::int64_t count, numeric, text;
  };
  // Whole division by 100 gives the numeric limit: 99 rows give 0, so a single new row is already
  // too many. At 6,553,600 rows the result is exactly 65,536, the last point where both kinds of
  // order agree. At 10,000,000 the numeric orders get 100,000 and the text orders stay at 65,536.
  const Case cases[] = {{0, 0, 0}, {99, 0, 0}, {1'000'000, 10'000, 10'000}, {6'553'600, 65'536, 65'536},
                        {10'000'000, 100'000, 65'536}};
  for (const auto& c : cases) {
    for (const auto order : ArchiveSortOrders::allCases) {
      EXPECT_EQ(ArchiveSortFold::limit(order, c.count), ArchiveSortOrders::isText(order) ? c.text : c.numeric)
          << c.count << " " << ArchiveSortOrders::word(order);
    }
  }
}

// The units of a real archive, changed by the test, for the fold decision.
class UnitsSource final : public ArchiveReadSource {
 public:
  // Both fields are open to the test, and the decision reads them back through units() and
  // setsMarks(). The other overrides return nothing, so the answers expected below have to follow
  // from these two alone.
  std::vector<ArchiveUnit> list;
  std::map<std::int64_t, std::uint32_t> marks;
  std::vector<ArchiveUnit> units() override { return list; }
  ArchiveReadRows rows(const ArchiveUnit&) override { return {}; }
  std::vector<ArchiveSetAggregate> sets(std::int64_t) override { return {}; }
  std::vector<ArchiveStore::Range> covered(std::int64_t, std::int64_t) override { return {}; }
  std::vector<std::int64_t> mark() override { return {}; }
  std::map<std::int64_t, std::uint32_t> setsMarks() override { return marks; }
};

TEST_F(ArchiveSortsTest, AFileWantsARebuildWhenItsBlocksChangedOrTooManyNewRowsCame) {
  sealBlocks({0, 1});
  auto store = std::make_shared<ArchiveStore>(folder, library, 7, true);
  ArchiveStoreSource stored(store);
  ArchiveSortBuilder(stored, folder, ArchiveSortOrder::size).run();
  const auto file = ArchiveSortFile::open(folder, ArchiveSortOrder::size);
  ASSERT_TRUE(file);
  UnitsSource source;
  source.list = stored.units();
  source.marks = stored.setsMarks();
  const auto limit = ArchiveSortFold::limit(ArchiveSortOrder::size, file->count());
  // A limit of 0 would make the next steps meaningless, since the unit meant to sit exactly at the
  // limit would hold no rows. The sealed blocks therefore need at least 100 listed rows.
  ASSERT_GT(limit, 0);
  EXPECT_FALSE(ArchiveSortFold::wanted(*file, source)) << "the archive as it was built";

  // New sealed rows up to the limit are left to the delta; one more wants the rebuild.
  ArchiveUnit fresh(5 * 65536, {});
  // The new rows are spread over two cells. The first holds exactly the limit, which is still
  // accepted, and the single row put into cell 6 later makes the sum limit + 1. This also shows
  // that both cells count towards the sum.
  fresh.counts.cells[1] = limit;
  ArchiveStore::BlockInfo block;
  block.id = 5;
  block.crc = 9;
  fresh.block = block;
  source.list.push_back(fresh);
  EXPECT_FALSE(ArchiveSortFold::wanted(*file, source));
  source.list.back().counts.cells[6] = 1;
  EXPECT_TRUE(ArchiveSortFold::wanted(*file, source));
  // Rows of a unit with staged windows are never counted: a rebuild would not cover them.
  source.list.back().held = std::make_shared<ArchiveUnitRows>();
  EXPECT_FALSE(ArchiveSortFold::wanted(*file, source));
  source.list.pop_back();

  // A block of the file gone, nothing new: the file describes rows no longer there.
  auto withoutBlock1 = source.list;
  // The change is made on a copy and swapped in, then swapped back, so the last check starts from
  // the full list again and its answer can come from the changed mark alone.
  std::erase_if(withoutBlock1, [](const ArchiveUnit& unit) { return unit.blockID() == 1; });
  std::swap(source.list, withoutBlock1);
  EXPECT_TRUE(ArchiveSortFold::wanted(*file, source));
  std::swap(source.list, withoutBlock1);

  // A block whose set totals were rewritten counts as new rows: all of it is above the limit.
  source.marks[1] += 1;
  EXPECT_TRUE(ArchiveSortFold::wanted(*file, source));
}

TEST_F(ArchiveSortsTest, QueuedOrdersWaitForTheWriterAndAreBuiltOnceItCloses) {
  sealBlocks({0});
  // While this writer is open the runner can't build. The clock moves just when a test advances
  // it, so the runner stays in its wait and the checks below can't race with a build.
  auto writer = openWriter();
  prepare({ArchiveSortOrder::date, ArchiveSortOrder::size});
  // The runner meets this process's writer lock, queues the job again and waits 2 s.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(sorts.queued(), 2u);
  // A waiting order reports a share of 0.0 and an order that was not asked for reports none, so a
  // caller can tell "not started" from "not queued".
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::date), 0.0);
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::size), 0.0);
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::name), std::nullopt);
  // A patience of 0 asks without waiting, and jobs that are postponed still count as work to do.
  EXPECT_FALSE(sorts.waitUntilIdle(0));

  // The same orders again queue nothing more (the runner starts again and postpones again).
  prepare({ArchiveSortOrder::date, ArchiveSortOrder::size});
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  EXPECT_EQ(sorts.queued(), 2u);
  EXPECT_FALSE(fs::exists(folder / ArchiveSortOrders::fileName(ArchiveSortOrder::date)));

  // The writer has to close before the clock moves. In the other order the runner could wake, meet
  // the lock again and go back to a wait that nobody ends, and waitUntilIdle would run out of
  // patience.
  writer.reset();
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  const auto rows = listedRows();
  // Date and size were the orders queued, so this loop passes only as long as the default list
  // names no other order.
  for (const auto order : ArchiveSortOrders::byDefault) {
    const auto file = sorts.file(folder, order);
    ASSERT_TRUE(file) << ArchiveSortOrders::word(order);
    EXPECT_EQ(file->count(), rows);
    EXPECT_EQ(sorts.preparing(folder, order), std::nullopt);
    EXPECT_FALSE(sorts.gaveUp(folder, order));
  }
  EXPECT_FALSE(fs::exists(folder / ArchiveSortOrders::buildFolderName(ArchiveSortOrder::date)));
}

TEST_F(ArchiveSortsTest, AFolderWithoutAnArchiveDropsItsJobWithoutAFailure) {
  fs::create_directories(folder);
  prepare({ArchiveSortOrder::name});
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::name), std::nullopt);
  EXPECT_FALSE(sorts.gaveUp(folder, ArchiveSortOrder::name));
  EXPECT_EQ(sorts.file(folder, ArchiveSortOrder::name), nullptr);
}

TEST_F(ArchiveSortsTest, AnOrderIsGivenUpAfterItsThirdFailure) {
  fs::create_directories(folder);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // unreadable description is on disk before a job looks for it.
  std::ofstream(folder / ArchiveStore::Meta::fileName) << "not a description";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_FALSE(sorts.gaveUp(folder, ArchiveSortOrder::completeness)) << attempt;
    prepare({ArchiveSortOrder::completeness});
    // Each round must finish before the next begins. An order that is still queued is not queued a
    // second time, so without this wait three calls could lead to fewer than three failures.
    ASSERT_TRUE(sorts.waitUntilIdle(patience));
    EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::completeness), std::nullopt);
  }
  EXPECT_TRUE(sorts.gaveUp(folder, ArchiveSortOrder::completeness));
  // Once given up, the order is turned away at the door: the queue stays empty and no share is
  // reported, so a caller that keeps asking starts no further work.
  prepare({ArchiveSortOrder::completeness});
  EXPECT_EQ(sorts.queued(), 0u);
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::completeness), std::nullopt);
  // Another order of the same folder is not given up.
  EXPECT_FALSE(sorts.gaveUp(folder, ArchiveSortOrder::date));
}

TEST_F(ArchiveSortsTest, AGoodFileIsKeptAndADamagedOneIsBuiltAgain) {
  sealBlocks({0});
  prepare({ArchiveSortOrder::posterName});
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  const auto first = sorts.file(folder, ArchiveSortOrder::posterName);
  ASSERT_TRUE(first);
  EXPECT_EQ(sorts.file(folder, ArchiveSortOrder::posterName), first) << "the cached object";

  // Nothing changed: the file wants no rebuild and stays as it is.
  prepare({ArchiveSortOrder::posterName});
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  EXPECT_EQ(sorts.file(folder, ArchiveSortOrder::posterName), first);

  // A file cut short does not open: it is not handed out, and the next job builds it again.
  const auto path = folder / ArchiveSortOrders::fileName(ArchiveSortOrder::posterName);
  // The cut is made on a copy that is then renamed over the real name. On POSIX systems the old
  // file lives on for whoever has it open, so the first object keeps its data; cutting the file in
  // place would take bytes away from under it. The copy lies in the same folder so that the rename
  // stays within one file system.
  fs::copy_file(path, folder / "kept.pls");
  fs::resize_file(folder / "kept.pls", fs::file_size(path) - 1);
  fs::rename(folder / "kept.pls", path);
  EXPECT_EQ(sorts.file(folder, ArchiveSortOrder::posterName), nullptr);
  prepare({ArchiveSortOrder::posterName});
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  const auto rebuilt = sorts.file(folder, ArchiveSortOrder::posterName);
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt, first);
  // The stamp belongs to a build and not to the contents: both files hold the same rows in the
  // same order, yet their stamps differ.
  EXPECT_NE(rebuilt->stamp(), first->stamp());
  EXPECT_EQ(rebuilt->count(), first->count());
  EXPECT_FALSE(sorts.gaveUp(folder, ArchiveSortOrder::posterName));
  // The old object stays readable for the views that hold it.
  first->checkChunk(0);
  rebuilt->checkChunk(0);
  EXPECT_EQ(first->number(0), rebuilt->number(0));
}

TEST_F(ArchiveSortsTest, ASmallArchiveIsBuiltAtOnceUpToTheLimitOfRows) {
  sealBlocks({0});
  const auto rows = listedRows();
  ArchiveStoreSource source(std::make_shared<ArchiveStore>(folder, library, 7, true));
  // The limit includes its own value. With rows - 1 the archive is one row too large, so nothing
  // is built and no file appears; with exactly rows it is built.
  sorts.setSmallRows(rows - 1);
  EXPECT_EQ(sorts.buildNow(source, folder, ArchiveSortOrder::date), nullptr);
  EXPECT_FALSE(fs::exists(folder / ArchiveSortOrders::fileName(ArchiveSortOrder::date)));

  sorts.setSmallRows(rows);
  const auto file = sorts.buildNow(source, folder, ArchiveSortOrder::date);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->count(), rows);
  // The file built at once also enters the cache, so the lookup returns this very object instead
  // of opening the file a second time.
  EXPECT_EQ(sorts.file(folder, ArchiveSortOrder::date), file);
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::date), std::nullopt);
}

TEST_F(ArchiveSortsTest, BuildingAtOnceTakesTheOrderOutOfTheQueueAndWaitsForNoWriter) {
  sealBlocks({0});
  auto writer = openWriter();
  ArchiveStoreSource source(std::make_shared<ArchiveStore>(folder, library, 7, true));
  // With a writer open in this process the call gives up and returns null at once. It can't be
  // waiting for the clock, because nothing has advanced it.
  EXPECT_EQ(sorts.buildNow(source, folder, ArchiveSortOrder::size), nullptr) << "this process writes";

  prepare({ArchiveSortOrder::size, ArchiveSortOrder::date});
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  writer.reset();
  // The clock has not moved since the runner went to sleep, so this build is done by the calling
  // thread. It also takes the size job out of the queue, and the runner finds just the date job
  // when it wakes.
  const auto file = sorts.buildNow(source, folder, ArchiveSortOrder::size);
  ASSERT_TRUE(file);
  EXPECT_EQ(sorts.queued(), 1u) << "only the date order still waits";
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::size), std::nullopt);
  EXPECT_EQ(sorts.preparing(folder, ArchiveSortOrder::date), 0.0);
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(sorts.waitUntilIdle(patience));
  EXPECT_TRUE(sorts.file(folder, ArchiveSortOrder::date));
}

// A registry whose build holds until the test lets it go.
class HeldBuilds final : public ArchiveBuildQueue {
 public:
  explicit HeldBuilds(std::shared_ptr<Clock> clock) : ArchiveBuildQueue("plimsa.held", std::move(clock)) {}
  // The runner must stop here and not in the base destructor. By then the latches would be gone
  // and the virtual call to build would no longer reach this class.
  ~HeldBuilds() override { shutdown(); }
  using ArchiveBuildQueue::claim;
  using ArchiveBuildQueue::release;
  void add(Job job) { enqueue({std::move(job)}); }

  // A latch opens once and its count may not go below zero, so one object serves one build. The
  // test waits on "started" to know the runner is inside build, and counts "letGo" down to let it
  // finish.
  std::latch started{1};
  std::latch letGo{1};
  // Written by the runner and read by the claiming thread, so it is atomic. It is set before build
  // returns, which lets a claim that succeeds afterwards see it.
  std::atomic<bool> built{false};

 private:
  bool build(const Job&, ArchiveStoreSource&, const std::function<bool()>&,
             const std::function<void(double)>&) override {
    started.count_down();
    letGo.wait();
    built = true;
    return false;
  }
};

// A small archive's list must come in its order even when the runner happens to build the
// same file as it opens: a build at once waits for that build instead of giving up.
TEST_F(ArchiveSortsTest, ABuildAtOnceWaitsForTheRunnersBuildOfTheSameFile) {
  sealBlocks({0});
  HeldBuilds builds(clock);
  // The last field is the key that claim and release are called with; a claim on "size" therefore
  // competes with this job and a claim on "date" does not.
  builds.add({folder, library, 7, ArchiveSortOrder::size, "size"});
  builds.started.wait();
  EXPECT_FALSE(builds.claim("size", 0)) << "the runner builds it";
  EXPECT_TRUE(builds.claim("date", 0)) << "another key is free";
  builds.release("date");

  // Plain variables are enough here, because the thread writes them and the test reads them after
  // join, which orders the two.
  bool claimed = false;
  bool builtBefore = false;
  std::thread other([&] {
    claimed = builds.claim("size", patience);
    builtBefore = builds.built;
  });
  // It doesn't matter whether the other thread has reached its claim yet. If it has, it waits for
  // the build; if it comes later, the key is free and the build is already marked as done.
  builds.letGo.count_down();
  other.join();
  EXPECT_TRUE(claimed);
  EXPECT_TRUE(builtBefore) << "the claim came after the runner's build";
  builds.release("size");
  EXPECT_TRUE(builds.waitUntilIdle(patience));
}

TEST_F(ArchiveSortsTest, TheThirtyThirdFileOpenedEmptiesTheCache) {
  sealBlocks({0});
  ArchiveStoreSource source(std::make_shared<ArchiveStore>(folder, library, 7, true));
  ASSERT_TRUE(sorts.buildNow(source, folder, ArchiveSortOrder::date));
  const auto name = ArchiveSortOrders::fileName(ArchiveSortOrder::date);
  std::vector<fs::path> folders;
  // Makes one copy more than the limit: at 32 the folders have the indexes 0 to 32. Each copy lies
  // in its own folder and so counts as a file of its own in the cache.
  for (std::size_t i = 0; i < ArchiveSorts::openedLimit + 1; ++i) {
    folders.push_back(fs::path(scratch.path()) / ("copy" + std::to_string(i)));
    fs::create_directories(folders.back());
    fs::copy_file(folder / name, folders.back() / name);
  }
  const auto first = sorts.file(folders[0], ArchiveSortOrder::date);
  ASSERT_TRUE(first);
  // The registry already holds the built file: 31 more copies fill it to 32.
  for (std::size_t i = 1; i + 1 < ArchiveSorts::openedLimit; ++i) ASSERT_TRUE(sorts.file(folders[i], ArchiveSortOrder::date));
  EXPECT_EQ(sorts.file(folders[0], ArchiveSortOrder::date), first) << "still cached at 32 files";
  ASSERT_TRUE(sorts.file(folders[ArchiveSorts::openedLimit], ArchiveSortOrder::date));
  const auto again = sorts.file(folders[0], ArchiveSortOrder::date);
  ASSERT_TRUE(again);
  // The test still holds the first object, so its address can't be reused and unequal pointers
  // prove a second opening. The stamps agree because both objects read the same file.
  EXPECT_NE(again, first) << "opened anew after the cache was emptied";
  EXPECT_EQ(again->stamp(), first->stamp());
}

}  // namespace
}  // namespace plimsa
