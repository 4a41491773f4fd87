/*
 * Exercises how the two descriptor caches bound their open files, each with its own way of making
 * room: the output side drops one file at a time, the source side empties itself. Results are read
 * through the open count and the truth of the returned values.
 */
#include "core/par2/OpenFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

TEST(OpenFiles, OutputsCloseTheOldestAndReopen) {
  test::ScratchFolder scratch;
  OutputFiles outputs;
  for (int i = 0; i < 49; ++i) {
    test::writeBytes(scratch.file(std::to_string(i)), {});
    // The 49th file pushes out "0", so 1 to 48 stay open and "1" is the next to go.
    ASSERT_TRUE(outputs.descriptor(scratch.file(std::to_string(i))));
  }
  EXPECT_EQ(outputs.openCount(), 48u);
  ASSERT_TRUE(outputs.descriptor(scratch.file("0")));  // reopened, closing "1"
  EXPECT_EQ(outputs.openCount(), 48u);
  EXPECT_TRUE(outputs.finish(scratch.file("5")));
  EXPECT_EQ(outputs.openCount(), 47u);
  EXPECT_TRUE(outputs.finish(scratch.file("1")));     // never open now: opened first
  EXPECT_FALSE(outputs.finish(scratch.file("none")));  // does not exist
  EXPECT_FALSE(outputs.descriptor(scratch.file("none")));
}

TEST(OpenFiles, SourcesCloseAllWhenFullAndRefuseLinks) {
  test::ScratchFolder scratch;
  SourceFiles sources;
  for (int i = 0; i < 97; ++i) {
    test::writeBytes(scratch.file(std::to_string(i)), {1});
    ASSERT_TRUE(sources.descriptor(scratch.file(std::to_string(i))));
  }
  // File "96" found the set full, and all the earlier ones were closed before it was added;
  // dropping just the oldest would leave a higher count.
  EXPECT_EQ(sources.openCount(), 1u);
  fs::create_symlink(scratch.file("0"), scratch.file("link"));
  EXPECT_FALSE(sources.descriptor(scratch.file("link")));
  OutputFiles outputs;
  EXPECT_FALSE(outputs.descriptor(scratch.file("link")));
}

TEST(OpenFiles, FreeSpace) {
  test::ScratchFolder scratch;
  const auto free = volumeFreeSpace(scratch.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(volumeFreeSpace(scratch.file("none")));
}

}  // namespace
}  // namespace plimsa
