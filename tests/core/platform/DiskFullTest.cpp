/*
 * Checks that isDiskFull recognises a full disk in whatever form the error arrives: database
 * errors, system errors, archive errors or an exception_ptr. Most tests build the errors by hand,
 * while two provoke real ones, by writing to a device that is always full and by filling a
 * database with a page limit.
 */
#include "core/platform/DiskFull.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/archive/format/ArchiveError.h"
#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

// Only the low byte counts, and 13 is SQLite's code for a full database. 269 is 256 + 13 and so
// means full, while 3850 is 15 * 256 + 10 and 517 is 2 * 256 + 5, which are other errors.
TEST(DiskFull, DatabaseErrorsByTheLowByteOfTheirCode) {
  const struct {
    int code;
    int extended;
    bool full;
  } cases[] = {
      {13, 13, true}, {269, 269, true}, {13, 269, true}, {14, 14, false}, {10, 3850, false}, {1, 1, false}, {5, 517, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDiskFull(DBError(c.code, "message", c.extended)), c.full) << c.code << "/" << c.extended;
  }
}

TEST(DiskFull, SystemErrorsForNoSpaceAndQuota) {
  EXPECT_TRUE(isDiskFull(std::system_error(ENOSPC, std::generic_category())));
  EXPECT_TRUE(isDiskFull(std::system_error(EDQUOT, std::system_category())));
  EXPECT_TRUE(isDiskFull(std::filesystem::filesystem_error("copy", std::error_code(ENOSPC, std::generic_category()))));
  EXPECT_FALSE(isDiskFull(std::system_error(EACCES, std::generic_category())));
  EXPECT_FALSE(isDiskFull(std::system_error(EIO, std::system_category())));
  // The same number in another category is something else.
  EXPECT_FALSE(isDiskFull(std::system_error(ENOSPC, std::iostream_category())));
  // The message text is not looked at, and an empty exception_ptr is simply not a full disk.
  EXPECT_FALSE(isDiskFull(std::runtime_error("disk full")));
  EXPECT_FALSE(isDiskFull(std::exception_ptr()));
  EXPECT_TRUE(isDiskFull(std::make_exception_ptr(DBError(13, "database or disk is full", 13))));
}

TEST(DiskFull, AWriteToAFullDevice) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const char byte = 'x';
  const auto written = ::write(fd, &byte, 1);
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(written, -1);
  EXPECT_TRUE(isDiskFull(std::system_error(error, std::generic_category())));
}

TEST(DiskFull, ALibraryThatCannotGrow) {
  test::ScratchFolder folder;
  Database db(folder.file("full.sqlite"));
  db.execute("CREATE TABLE filler(b BLOB)");
  // Leaves room for two more pages, far fewer than the roughly 25 that a 100000-byte blob takes at
  // 4096 bytes a page, so an insert fails without filling the real disk.
  db.execute("PRAGMA max_page_count=" + std::to_string(db.intValue("PRAGMA page_count") + 2));
  try {
    for (int i = 0; i < 100; ++i) db.execute("INSERT INTO filler VALUES(zeroblob(100000))");
    FAIL() << "the library kept growing";
  } catch (const DBError& e) {
    EXPECT_TRUE(isDiskFull(e)) << e.what();
  }
}

TEST(DiskFull, HeaderArchiveErrors) {
  EXPECT_TRUE(isDiskFull(ArchiveError::diskFull()));
  EXPECT_TRUE(isDiskFull(ArchiveError::fromErrno(ENOSPC, "write")));
  EXPECT_FALSE(isDiskFull(ArchiveError::io(EIO, "write")));
  EXPECT_FALSE(isDiskFull(ArchiveError::damaged("block 1: checksum")));
}

}  // namespace
}  // namespace plimsa
