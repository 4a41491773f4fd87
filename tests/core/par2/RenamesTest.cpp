/*
 * Runs applyRenames() on one-byte files in a scratch folder, then checks both the disk and the
 * report. The byte in a file tells which file it was, so at() shows where each one ended up. The
 * last test touches no files and checks the counts by state.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/par2/FolderHelpers.h"
#include "core/par2/Verdicts.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
using State = FileVerdict::State;

class RenamesTest : public ::testing::Test {
 protected:
  void put(const std::string& name, std::uint8_t content) { test::writeBytes(scratch.file(name), {content}); }
  Bytes at(const std::string& name) { return test::readBytes(scratch.file(name)); }
  std::size_t entries() {
    // A default-constructed iterator is the end, and subfolders are not entered.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()));
  }
  test::ScratchFolder scratch;
};

TEST_F(RenamesTest, SwapsAndChainsComplete) {
  put("A", 'b');
  put("B", 'a');
  put("C", 'c');
  VerifyReport report;
  report.perFile = {{0, "A", scratch.file("A"), State::damaged}, {1, "B", scratch.file("B"), State::damaged},
                    {2, "D", scratch.file("D"), State::missing}};
  // Slices 0 and 1 lie in each other's files, and slice 2 at offset 4 of C. The renames must
  // change the paths here but keep the offsets.
  report.found = {{0, {scratch.file("B"), 0}}, {1, {scratch.file("A"), 0}}, {2, {scratch.file("C"), 4}}};
  // The first two renames form a cycle: each target is occupied by the other's source, so neither
  // can simply go first.
  report.renames = {{scratch.file("A"), scratch.file("B")}, {scratch.file("B"), scratch.file("A")},
                    {scratch.file("C"), scratch.file("D")}};
  const auto done = report.applyRenames();
  EXPECT_EQ(done.size(), 3u);
  EXPECT_EQ(at("A"), Bytes{'a'});
  EXPECT_EQ(at("B"), Bytes{'b'});
  EXPECT_EQ(at("D"), Bytes{'c'});
  EXPECT_EQ(entries(), 3u);  // no parked file is left
  EXPECT_TRUE(report.renames.empty());
  for (const auto& verdict : report.perFile) EXPECT_EQ(verdict.state, State::complete);
  EXPECT_EQ(report.found.at(2), (SliceLocation{scratch.file("D"), 4}));
  EXPECT_EQ(report.found.at(0), (SliceLocation{scratch.file("A"), 0}));
}

TEST_F(RenamesTest, OccupiedTargetsAndCompetingRenames) {
  put("x", 'x');
  put("stranger", 's');
  put("y", 'y');
  put("z", 'z');
  put("t.1.plimsa-repair-mv", 'p');  // the first parking name for the second rename is taken
  VerifyReport report;
  // The first target is held by a file that is not being renamed itself, so that rename is
  // dropped. The other two want the same name, and the earlier one in the list gets it.
  report.renames = {{scratch.file("x"), scratch.file("stranger")},
                    {scratch.file("y"), scratch.file("t")},
                    {scratch.file("z"), scratch.file("t")}};
  const auto done = report.applyRenames();
  EXPECT_EQ(done, (std::vector<std::pair<std::string, std::string>>{{scratch.file("y"), scratch.file("t")}}));
  EXPECT_EQ(at("stranger"), Bytes{'s'});
  EXPECT_EQ(at("x"), Bytes{'x'});
  EXPECT_EQ(at("t"), Bytes{'y'});
  EXPECT_EQ(at("z"), Bytes{'z'});  // parked, found its target taken, and came back
  EXPECT_EQ(at("t.1.plimsa-repair-mv"), Bytes{'p'});
}

TEST_F(RenamesTest, Counts) {
  VerifyReport report;
  report.perFile = {{0, "a", "", State::damaged}, {1, "b", "", State::missing}, {2, "c", "", State::outside},
                    {3, "d", "", State::complete}};
  // Only "a" and "b" count here; an outside file is counted separately.
  EXPECT_EQ(report.damagedOrMissingCount(), 2);
  EXPECT_EQ(report.outsideCount(), 1);
}

}  // namespace
}  // namespace plimsa
