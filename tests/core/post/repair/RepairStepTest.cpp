#include "core/post/repair/RepairStep.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/db/Database.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/queue/DownloadFileRole.h"
#include "core/par2/Par2Field.h"
#include "core/post/repair/RepairRows.h"
#include "support/RunTask.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

DownloadFileRow volume(std::int64_t id, std::int64_t blocks, std::int64_t bytes = 1000) {
  DownloadFileRow row;
  row.id = id;
  row.recoveryBlocks = blocks;
  row.bytesTotal = bytes;
  return row;
}

TEST(RepairStepVolumes, SmallestCoveringSet) {
  const struct {
    std::int64_t needed;
    std::vector<DownloadFileRow> volumes;
    std::optional<std::vector<std::int64_t>> chosen;
  } cases[] = {
      {5, {volume(1, 1), volume(2, 2), volume(3, 4), volume(4, 8)}, std::vector<std::int64_t>{1, 3}},
      {3, {volume(1, 2), volume(2, 2)}, std::vector<std::int64_t>{1, 2}},
      {6, {volume(1, 4), volume(2, 4), volume(3, 5)}, std::vector<std::int64_t>{1, 2}},
      {10, {volume(1, 4), volume(2, 5)}, std::nullopt},
      {0, {volume(1, 4)}, std::vector<std::int64_t>{}},
      {1, {}, std::nullopt},
      {3, {volume(1, 3, 900), volume(2, 3, 800)}, std::vector<std::int64_t>{2}},
      {3, {volume(7, 3, 800), volume(2, 3, 800)}, std::vector<std::int64_t>{2}},
      // A volume that covers the need alone against subsets of lighter ones: the smaller
      // total wins, and on equal totals the lighter volumes, which come first.
      {5, {volume(1, 6), volume(2, 2), volume(3, 4)}, std::vector<std::int64_t>{2, 3}},
      {5, {volume(1, 6), volume(2, 4), volume(3, 3)}, std::vector<std::int64_t>{1}},
      {5, {volume(1, 9), volume(2, 7), volume(3, 3), volume(4, 3)}, std::vector<std::int64_t>{3, 4}},
      {5, {volume(1, 5), volume(2, 1), volume(3, 4)}, std::vector<std::int64_t>{2, 3}},
      {4, {volume(1, 1), volume(2, 1), volume(3, 1)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairStep::chooseVolumes(c.needed, c.volumes, 100), c.chosen) << c.needed;
  EXPECT_EQ(RepairStep::weight(volume(1, 0, 700), 100), 4);
  EXPECT_EQ(RepairStep::weight(volume(1, 0, 100), 100), 1);
}

// Lets the process map only `headroom` bytes more than it has now.
void limitAddressSpace(std::int64_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  statm >> pages;
  const auto now = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE));
  const rlimit limit{now + static_cast<rlim_t>(headroom), now + static_cast<rlim_t>(headroom)};
  ::setrlimit(RLIMIT_AS, &limit);
}

// Block counts come from volume names, which anyone who posts can choose. The choice must
// take the time and memory of the need, not of the counts: in a process that may map only
// 64 MiB more, tables sized by "+100000000" cannot even be made. (A sanitizer maps its
// shadow memory up front, so the limit is left out there.)
TEST(RepairStepVolumes, HostileBlockCountsCostNoMoreThanTheNeed) {
  const auto named = [](std::int64_t id, const std::string& name) {
    DownloadFileRow row = volume(id, DownloadFileRoles::classify(name).recoveryBlocks);
    row.name = name;
    return row;
  };
  ASSERT_EQ(named(1, "x.vol000+9223372036854775807.par2").recoveryBlocks, std::numeric_limits<std::int64_t>::max());
  const struct {
    std::int64_t needed;
    std::vector<DownloadFileRow> volumes;
    std::vector<std::int64_t> chosen;
  } cases[] = {
      {5, {named(1, "x.vol000+100000000.par2"), named(2, "x.vol001+01.par2"), named(3, "x.vol002+02.par2")}, {1}},
      {5, {named(1, "x.vol000+100000000.par2"), named(2, "x.vol001+04.par2"), named(3, "x.vol005+02.par2")}, {3, 2}},
      // Two counts near 2^63: their sum must not wrap round to "not enough".
      {5, {named(1, "x.vol000+9223372036854775807.par2"), named(2, "x.vol001+9223372036854775806.par2")}, {2}},
      // The most a set can need (one block per slice) against every kind of count at once.
      {32768,
       {named(1, "x.vol000+9223372036854775807.par2"), named(2, "x.vol001+100000000.par2"),
        named(3, "x.vol002+20000.par2"), named(4, "x.vol003+20000.par2")},
       {3, 4}},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!test::sanitized) limitAddressSpace(std::int64_t{64} << 20);
        bool right = true;
        for (const auto& c : cases) {
          const auto chosen = RepairStep::chooseVolumes(c.needed, c.volumes, 4096);
          if (chosen != std::optional(c.chosen)) {
            std::fprintf(stderr, "wrong choice for a need of %lld\n", static_cast<long long>(c.needed));
            right = false;
          }
        }
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Sums of such counts stop at the top of the range.
  EXPECT_EQ(RepairStep::totalWeight(cases[2].volumes, 4096), std::numeric_limits<std::int64_t>::max());
  // And so does a slice size at the top of the range, where the packet's fixed part is added.
  EXPECT_EQ(RepairStep::weight(volume(1, 0, 700), std::numeric_limits<std::int64_t>::max()), 1);
}

// A download of four data files and a PAR2 set (index plus volumes) in a scratch folder,
// with its rows in a real library.
class RepairStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder());
    db = test::runTask(context, Database::open(scratch.file("plimsa.sqlite")));
    activity = std::make_shared<ActivityCenter>();
    exec("INSERT INTO downloads(id, title, dest_dir, state, created_at) VALUES(1, 'd', '" + folder() + "', 4, 0)");
    inputs = {{"alpha.bin", test::randomBytes(50000, 1)},
              {"beta.bin", test::randomBytes(30002, 2)},
              {"gamma.bin", test::randomBytes(9000, 3)},
              {"delta.bin", test::randomBytes(12345, 4)}};
  }
  void TearDown() override { db.reset(); }

  std::string folder() const { return scratch.file("dl"); }
  std::string path(const std::string& name) const { return folder() + "/" + name; }
  void exec(const std::string& sql) {
    test::runTask(context, db->perform([sql](Database& d) {
      d.execute(sql);
      return 0;
    }));
  }

  // Writes the data files and a set with `recovery` blocks in volumes of 1, 2, 4, ...; the
  // volumes listed in `heldVolumes` are not on disk and their rows are held.
  void makeDownload(std::int64_t recovery, const std::set<std::size_t>& heldVolumes = {}) {
    for (const auto& input : inputs) test::writeBytes(path(input.name), input.data);
    const auto files = testsupport::Par2Creator::create(inputs, 4096, recovery, 0, std::nullopt, "post", Par2Field::mulAdd);
    std::int64_t id = 1;
    for (const auto& input : inputs) addRow(id++, input.name, path(input.name), 2, false, 0, input.data.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const bool held = heldVolumes.contains(i);
      if (!held) test::writeBytes(path(files[i].name), files[i].data);
      addRow(id++, files[i].name, held ? std::optional<std::string>() : path(files[i].name), held ? 0 : 2, held,
             DownloadFileRoles::classify(files[i].name).recoveryBlocks, files[i].data.size());
    }
  }
  void addRow(std::int64_t id, const std::string& name, const std::optional<std::string>& finalPath, int state, bool held,
              std::int64_t blocks, std::size_t bytes) {
    exec("INSERT INTO download_files(id, download_id, group_name, name, folder, final_path, total_parts, bytes_total, "
         "state, role, held, recovery_blocks) VALUES(" +
         std::to_string(id) + ", 1, 'g', '" + name + "', 'dl', " + (finalPath ? "'" + *finalPath + "'" : "NULL") +
         ", 1, " + std::to_string(bytes) + ", " + std::to_string(state) + ", " +
         std::to_string(static_cast<int>(DownloadFileRoles::classify(name).role)) + ", " + (held ? "1" : "0") + ", " +
         std::to_string(blocks) + ")");
  }
  std::vector<DownloadFileRow> rows() { return test::runTask(context, RepairRows::read(db, 1)); }
  DownloadFileRow row(std::int64_t id) {
    for (const auto& r : rows()) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("no row");
  }

  StepOutcome perform(bool wholeFolder = false, bool lastRound = false) {
    PostJob job;
    job.downloadID = 1;
    job.destination = folder();
    job.files = rows();
    job.wholeFolder = wholeFolder;
    job.lastFetchRound = lastRound;
    StepContext step;
    step.db = db;
    step.activity = activity;
    step.progress = [this](std::int64_t done, std::int64_t total) {
      lastProgress = {done, total};
      if (onProgress) onProgress();
    };
    step.setStage = [this](PostStage stage) -> Task<void> {
      stages.push_back(stage);
      if (onStage) onStage();
      co_return;
    };
    step.cancel = cancel.token();
    RepairStep repair(std::int64_t{64} << 20, trash);
    return test::runTask(context, repair.perform(job, step));
  }
  std::string event() { return activity->snapshot().event.value_or(""); }
  void expectOriginals() {
    for (const auto& input : inputs) EXPECT_EQ(test::readBytes(path(input.name)), input.data) << input.name;
  }

  test::ScratchFolder scratch;
  asio::io_context context;
  std::shared_ptr<Database> db;
  std::shared_ptr<ActivityCenter> activity;
  std::vector<testsupport::Par2Creator::InputFile> inputs;
  std::vector<PostStage> stages;
  std::pair<std::int64_t, std::int64_t> lastProgress;
  RepairStep::Trash trash;
  CancelSource cancel;
  std::function<void()> onStage;     // when the step sets a stage
  std::function<void()> onProgress;  // on the repair's own thread
};

TEST_F(RepairStepTest, NoRepairFilesNothingToCheck) {
  for (const auto& input : inputs) test::writeBytes(path(input.name), input.data);
  addRow(1, "alpha.bin", path("alpha.bin"), 2, false, 0, 50000);
  EXPECT_EQ(perform(), StepOutcome{StepOutcome::NothingToCheck{}});
}

TEST_F(RepairStepTest, AllHeldAsksForTheSmallest) {
  makeDownload(7, {0, 1, 2, 3});
  EXPECT_EQ(perform(), (StepOutcome{StepOutcome::FetchMore{{5}, ""}}));
}

TEST_F(RepairStepTest, DamagedDownloadIsRepairedAndItsRowsRecordIt) {
  makeDownload(7);
  test::damage(path("alpha.bin"), 4096, 100);
  exec("UPDATE download_files SET state=3, error='bad' WHERE id=1");
  fs::remove(path("gamma.bin"));
  const auto outcome = perform();
  EXPECT_EQ(outcome, (StepOutcome{StepOutcome::Whole{"repaired 2 files"}}));
  EXPECT_EQ(stages, std::vector<PostStage>{PostStage::repairing});
  EXPECT_EQ(event(), "Repair: rebuilt 2 files from 4 repair blocks.");
  expectOriginals();
  EXPECT_EQ(row(1).state, DownloadFileState::done);
  EXPECT_EQ(row(1).error, std::nullopt);
  EXPECT_EQ(row(1).finalPath, path("alpha.bin"));
  EXPECT_EQ(lastProgress.first, lastProgress.second);
}

TEST_F(RepairStepTest, ShortOfBlocksFetchesTheSmallestCoveringVolumes) {
  // 15 blocks in volumes of 1, 2, 4 and 8; only the index is on disk.
  makeDownload(15, {1, 2, 3, 4});
  test::damage(path("alpha.bin"), 0, 4096 * 5);  // 5 slices
  EXPECT_EQ(perform(), (StepOutcome{StepOutcome::FetchMore{{6, 8}, "5 repair blocks are needed"}}));
  EXPECT_EQ(event(), "Repair: 5 more repair blocks are needed; fetching 2 repair files.");
  EXPECT_EQ(perform(false, true), (StepOutcome{StepOutcome::FetchMore{{6, 7, 8, 9}, "5 repair blocks are needed"}}));
  EXPECT_EQ(event(), "Repair: 5 more repair blocks are needed; fetching 4 repair files.");
}

TEST_F(RepairStepTest, TooFewBlocksEvenWithEveryVolume) {
  makeDownload(3, {1, 2});
  test::damage(path("alpha.bin"), 0, 4096 * 6);
  EXPECT_EQ(perform(), (StepOutcome{StepOutcome::Problem{"Repair is not possible: 3 more repair blocks are needed than this post has."}}));
}

TEST_F(RepairStepTest, MisnamedFileGetsItsNameAndRow) {
  makeDownload(2);
  fs::rename(path("beta.bin"), path("beta.bin.1"));
  // The file arrived under another name: its row carries that name.
  exec("UPDATE download_files SET name='beta.bin.1', final_path='" + path("beta.bin.1") + "' WHERE id=2");
  EXPECT_EQ(perform(), (StepOutcome{StepOutcome::Whole{"gave 1 file its proper name"}}));
  expectOriginals();
  EXPECT_EQ(row(2).finalPath, path("beta.bin"));
}

TEST_F(RepairStepTest, FileUnderAnotherNameIsRebuiltAndTheCopyGoes) {
  makeDownload(8);
  // beta.bin arrived as "beta.partial" with a bad byte; its row points there.
  Bytes bytes = inputs[1].data;
  bytes[5] ^= 1;
  fs::remove(path("beta.bin"));
  test::writeBytes(path("beta.partial"), bytes);
  exec("UPDATE download_files SET name='beta.partial', final_path='" + path("beta.partial") + "', state=3 WHERE id=2");
  const auto outcome = perform();
  EXPECT_EQ(outcome, (StepOutcome{StepOutcome::Whole{"repaired 1 file"}}));
  expectOriginals();
  EXPECT_FALSE(fs::exists(path("beta.partial")));
  EXPECT_EQ(row(2).finalPath, path("beta.bin"));
  EXPECT_EQ(row(2).state, DownloadFileState::done);
}

// A misnamed copy whose row was re-pointed at the file rebuilt from it is deleted even when
// the repair of a later set of the same download fails (false) or is cancelled (true): its
// row no longer knows it, so nothing would ever remove it afterwards.
class RepairStepLaterSetStops : public RepairStepTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RepairStepLaterSetStops, MisnamedCopyOfAnEarlierSetStillGoes) {
  // Two sets in one download: "first" over alpha and beta, "second" over gamma and delta,
  // their rows in that order, so the first set is repaired first.
  for (const auto& input : inputs) test::writeBytes(path(input.name), input.data);
  std::int64_t id = 1;
  for (const auto& input : inputs) addRow(id++, input.name, path(input.name), 2, false, 0, input.data.size());
  std::vector<std::string> secondVolumes;
  for (const auto& [base, from] : {std::pair{"first", std::size_t{0}}, std::pair{"second", std::size_t{2}}}) {
    const auto files =
        testsupport::Par2Creator::create({inputs[from], inputs[from + 1]}, 4096, 4, 0, std::nullopt, base, Par2Field::mulAdd);
    for (const auto& file : files) {
      test::writeBytes(path(file.name), file.data);
      addRow(id++, file.name, path(file.name), 2, false, DownloadFileRoles::classify(file.name).recoveryBlocks,
             file.data.size());
      if (from == 2 && DownloadFileRoles::classify(file.name).role == DownloadFileRole::par2Volume) {
        secondVolumes.push_back(path(file.name));
      }
    }
  }
  ASSERT_FALSE(secondVolumes.empty());
  // beta.bin arrived as "beta.partial" with a bad byte; its row points there.
  Bytes bytes = inputs[1].data;
  bytes[5] ^= 1;
  fs::remove(path("beta.bin"));
  test::writeBytes(path("beta.partial"), bytes);
  exec("UPDATE download_files SET name='beta.partial', final_path='" + path("beta.partial") + "', state=3 WHERE id=2");
  test::damage(path("gamma.bin"), 100, 10);

  if (GetParam()) {
    // Once beta.bin is in place, every report comes from the second set's repair.
    onProgress = [this] {
      if (fs::exists(path("beta.bin"))) cancel.cancel();
    };
    EXPECT_THROW(perform(), Cancelled);
  } else {
    // The second set's recovery data goes after verification, before any repair.
    onStage = [secondVolumes] {
      for (const auto& volume : secondVolumes) fs::remove(volume);
    };
    const auto outcome = perform();
    const auto* problem = std::get_if<StepOutcome::Problem>(&outcome.value);
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(problem->message.find("\u201D could not be read, so nothing was repaired."), std::string::npos)
        << problem->message;
  }
  EXPECT_EQ(test::readBytes(path("beta.bin")), inputs[1].data);
  EXPECT_EQ(row(2).finalPath, path("beta.bin"));
  EXPECT_FALSE(fs::exists(path("beta.partial")));
  EXPECT_NE(test::readBytes(path("gamma.bin")), inputs[2].data);  // the second set's damage stays
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_EQ(entry.path().string().find(".plimsa-repair"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairStepLaterSetStops, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "cancelled" : "fails"; });

TEST_F(RepairStepTest, WholeFolderSendsDamagedFilesToTheTrashOrKeepsThem) {
  makeDownload(8);
  test::damage(path("alpha.bin"), 0, 1);
  test::damage(path("delta.bin"), 0, 1);
  std::vector<std::string> trashed;
  trash = [&trashed](const std::string& p) {
    if (p.find("delta") != std::string::npos) throw Error("The Trash refused it.");
    trashed.push_back(p);
    fs::remove(p);
  };
  const auto outcome = perform(true);
  EXPECT_EQ(outcome, (StepOutcome{StepOutcome::Whole{
                         "repaired 2 files; 1 damaged one is in the Trash, 1 was kept as \u201Cname (2)\u201D"}}));
  EXPECT_EQ(trashed, std::vector<std::string>{path("alpha.bin")});
  EXPECT_TRUE(fs::exists(path("delta (2).bin")));
  expectOriginals();
}

TEST_F(RepairStepTest, RecordRebuiltRules) {
  Par2Set set;
  set.sliceSize = 4096;
  set.files.resize(2);
  set.files[0].desc.name = "alpha.bin";
  set.files[1].desc.name = "beta.bin";
  test::writeBytes(path("there.bin"), {1});
  addRow(1, "alpha.bin", path("there.bin"), 3, false, 0, 10);   // a file of its own is there: not this rule
  addRow(2, "alpha.bin", path("gone.bin"), 3, false, 0, 10);    // same name, no file: re-pointed
  addRow(3, "beta.bin", path("beta.bin"), 2, false, 0, 10);     // already points at the target
  const std::vector<FileVerdict> perFile = {{0, "alpha.bin", path("alpha.bin"), FileVerdict::State::missing},
                                            {1, "beta.bin", path("beta.bin"), FileVerdict::State::damaged}};
  PostJob job;
  job.downloadID = 1;
  std::vector<std::string> stale;
  test::runTask(context,
                RepairStep::recordRebuilt(set, perFile, {}, {path("alpha.bin"), path("beta.bin")}, job, db, stale));
  EXPECT_TRUE(stale.empty());
  EXPECT_EQ(row(1).finalPath, path("there.bin"));
  EXPECT_EQ(row(2).finalPath, path("alpha.bin"));
  EXPECT_EQ(row(2).state, DownloadFileState::done);
  EXPECT_EQ(row(3).state, DownloadFileState::done);
}

}  // namespace
}  // namespace plimsa
