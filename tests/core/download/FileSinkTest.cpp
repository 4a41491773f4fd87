#include <gtest/gtest.h>

#include "core/base/PlimsaError.h"
#include "core/download/FileSink.h"
#include "support/ScratchFolder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace plimsa {
namespace {

class FileSinkTest : public ::testing::Test {
 protected:
  test::ScratchFolder folder;
  std::string path = folder.file("f.plimsa-part");

  std::shared_ptr<FileSink> open(std::int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return std::make_shared<FileSink>(fd, limit, 0);
  }
  std::int64_t fileSize() {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  static std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }
};

TEST_F(FileSinkTest, WritesUpToTheLimitAndRefusesBeyond) {
  auto sink = open(100);
  sink->write(90, bytes(10, 1));
  EXPECT_EQ(sink->size(), 100);
  try {
    sink->write(91, bytes(10, 2));
    FAIL() << "a write beyond the limit was taken";
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), kBeyondLimitText);
  }
  EXPECT_THROW(sink->write(-1, bytes(1, 2)), PlimsaError);
  EXPECT_THROW(sink->write(std::numeric_limits<std::int64_t>::max(), bytes(1, 2)), PlimsaError);
  sink->close();
  EXPECT_EQ(fileSize(), 100);
}

TEST_F(FileSinkTest, WritesAfterACloseAreRefusedAndClosesAreIdempotent) {
  auto sink = open(100);
  sink->close();
  try {
    sink->write(0, bytes(1, 1));
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), "The file was closed before this part could be written.");
  }
  EXPECT_NO_THROW(sink->closeSynced());  // already closed: nothing more
  EXPECT_NO_THROW(sink->close());
}

TEST_F(FileSinkTest, PresizeOnceWithinTheLimit) {
  auto sink = open(1000);
  sink->presize(2000);  // beyond the limit: nothing
  EXPECT_EQ(fileSize(), 0);
  sink->presize(800);
  EXPECT_EQ(fileSize(), 800);
  EXPECT_EQ(sink->size(), 800);
  sink->presize(400);  // smaller: nothing
  EXPECT_EQ(fileSize(), 800);
  sink->write(0, bytes(10, 7));
  sink->syncData();
  sink->syncData();  // nothing new to sync
  sink->closeSynced();
  EXPECT_EQ(fileSize(), 800);
}

// Presizing reserves the file's room on a disk, where it buys a contiguous layout; in memory
// it would only clear every page before the parts overwrite them, so the room is left to the
// writes there.
TEST_F(FileSinkTest, PresizeReservesOnDiskButNotInMemory) {
  struct statfs memory {};
  if (::statfs("/dev/shm", &memory) != 0 || memory.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no /dev/shm in memory";
  char pattern[] = "/dev/shm/plimsa-sink-XXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string inMemory = pattern;
  {
    FileSink sink(fd, 8 << 20, 0);
    sink.presize(4 << 20);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4 << 20);
    EXPECT_EQ(st.st_blocks, 0);
    sink.write(1 << 20, bytes(4096, 3));
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_blocks * 512, 4096);
    sink.close();
  }
  ::unlink(inMemory.c_str());

  struct statfs scratch {};
  ASSERT_EQ(::statfs(folder.path().c_str(), &scratch), 0);
  if (scratch.f_type == TMPFS_MAGIC) return;  // the scratch folder is in memory as well
  auto sink = open(8 << 20);
  sink->presize(4 << 20);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_blocks * 512, 4 << 20);
  sink->close();
}

TEST_F(FileSinkTest, CloseWaitsForRunningWrites) {
  auto sink = open(std::int64_t{1} << 30);
  const auto chunk = bytes(8 << 20, 3);
  std::promise<void> started;
  auto writer = std::async(std::launch::async, [&] {
    started.set_value();
    for (int i = 0; i < 8; ++i) sink->write(std::int64_t{i} << 23, chunk);
  });
  started.get_future().wait();
  // The close either comes after every write, or a later write sees the closed sink; no
  // write ever runs on a closed descriptor.
  sink->close();
  try {
    writer.get();
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), kClosedSinkText);
  }
  EXPECT_EQ(fileSize() % (8 << 20), 0);
}

TEST_F(FileSinkTest, FailedWritesNameTheSystemsReason) {
  const auto error = FileError::of(ENOSPC, "written");
  EXPECT_STREQ(error.what(), "The file could not be written (No space left on device).");
  EXPECT_EQ(error.code(), ENOSPC);
}

}  // namespace
}  // namespace plimsa
