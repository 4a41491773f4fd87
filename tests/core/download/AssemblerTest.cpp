/*
 * Drives the Assembler against a real folder and database. A write chooses and stores the final
 * path of a file, reserves it, and returns a sink on a part file beside it with the suffix
 * ".plimsa-part"; the bytes go through the sink, and finalize renames the part file into place.
 * The tasks run on a small thread pool, but each call is waited for, so the steps of a test happen
 * in order. Much of the code is about names: clashes, copy numbers shared by a whole download,
 * links, and paths stored by an earlier run.
 */
#include <gtest/gtest.h>

#include "core/base/concurrency/BlockOn.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/download/Assembler.h"
#include "core/queue/DownloadStoreFixture.h"
#include "core/platform/Quarantine.h"
#include "support/ScratchFolder.h"

#include <asio/thread_pool.hpp>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace plimsa {
namespace {
namespace fs = std::filesystem;

// Rows of the database decide where files go, so the constructor points the download at the
// scratch folder before a test adds files. Members are declared in the order they need each other:
// the assembler takes the database and the pool's executors.
class AssemblerTest : public ::testing::Test {
 protected:
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  test::DownloadRows rows{db};
  asio::thread_pool threads{2};
  std::shared_ptr<Assembler> assembler =
      std::make_shared<Assembler>(db, threads.get_executor(), threads.get_executor());
  std::string destination = folder.file("dl");
  std::int64_t download = rows.download();

  AssemblerTest() { db.execute("UPDATE downloads SET dest_dir='" + destination + "' WHERE id=" + id(download)); }
  ~AssemblerTest() override {
    // The pool is stopped and joined before any member is destroyed, so no task can still be using
    // the database or the assembler.
    threads.stop();
    threads.join();
  }

  static std::string id(std::int64_t v) { return std::to_string(v); }
  std::int64_t file(const std::string& name, std::int64_t parts = 2, std::int64_t bytes = 20) {
    // The extra columns and values are pieces of SQL joined into the insert, hence the leading
    // commas and the quotes around the name.
    return rows.file(download, parts, ",name,bytes_total", ",'" + name + "'," + id(bytes));
  }
  template <class T>
  T wait(Task<T> task) {
    // The test's own thread blocks here, not one of the pool, so both pool threads stay free to
    // run the task.
    return blockOn(threads.get_executor(), std::move(task));
  }
  // The size and the name are what a part says about the whole file; left out, the part says
  // nothing and the stored row has to do.
  std::shared_ptr<FileSink> write(std::int64_t f, std::int64_t offset, std::int64_t length,
                                  std::optional<std::int64_t> size = std::nullopt, std::string name = "") {
    return wait(assembler->write(f, offset, length, size, std::move(name), "<a@b>"));
  }
  std::optional<std::string> storedPath(std::int64_t f) {
    // Reads the path back from the database, not from the assembler's memory, so it shows what a
    // later run would find. The file's row must exist, as the plan is used unchecked.
    return DownloadStore(db).downloadFilePlan(f)->finalPath;
  }
  std::string under(const std::string& rest) { return destination + "/F/" + rest; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The content "x" matters: later checks use it to tell a file that was there before from one the
  // assembler wrote.
  static void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
};

TEST_F(AssemblerTest, ReservesStoresCreatesAndRenamesIntoPlace) {
  const auto f = file("movie.mkv");
  auto sink = write(f, 0, 10, 20);
  // The final path is stored while only the part file exists.
  EXPECT_EQ(storedPath(f), under("movie.mkv"));
  EXPECT_TRUE(fs::exists(under("movie.mkv.plimsa-part")));
  EXPECT_EQ(fs::file_size(under("movie.mkv.plimsa-part")), 20u);  // sized by the first part
  const std::vector<std::uint8_t> data(10, 'a');
  sink->write(0, data);
  sink->write(10, data);
  const auto final = wait(assembler->finalize(f));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->string(), under("movie.mkv"));
  EXPECT_EQ(read(under("movie.mkv")), std::string(20, 'a'));
  EXPECT_FALSE(fs::exists(under("movie.mkv.plimsa-part")));
  // A finished file no longer needs its reservation, since the file on disk now holds the name.
  EXPECT_TRUE(wait(assembler->reservedPaths()).empty());

  // The mark names where the file came from, where the file system keeps user attributes.
  touch(under("probe"));
  // Marking a probe file first shows whether this file system keeps such attributes; where it does
  // not, the check is passed over.
  if (markQuarantined(under("probe"), "x")) {
    char value[64] = {};
    const auto n = ::getxattr(under("movie.mkv").c_str(), kOriginAttribute, value, sizeof value);
    // A failed read returns -1, which is turned into an empty string and fails the comparison
    // instead of being used as a length. The expected value is the message ID without its angle
    // brackets.
    EXPECT_EQ(std::string(value, n > 0 ? n : 0), "news:a@b");
  }
}

TEST_F(AssemblerTest, ClashingNamesAreNumbered) {
  touch(under("a.mkv"));
  touch(under("b.mkv.plimsa-part"));  // a leftover part file blocks its name too
  const auto first = file("a.mkv");
  const auto second = file("a.mkv");
  const auto third = file("b.mkv");
  write(first, 0, 1);
  // Nothing has been finalized yet, so "a (2).mkv" does not exist; the second file must be kept
  // off that name by what the first write left, its reservation and its part file.
  write(second, 0, 1);
  write(third, 0, 1);
  EXPECT_EQ(storedPath(first), under("a (2).mkv"));
  EXPECT_EQ(storedPath(second), under("a (3).mkv"));
  EXPECT_EQ(storedPath(third), under("b (2).mkv"));
}

TEST_F(AssemblerTest, OneCopyNumberServesEveryFileOfTheDownload) {
  // A finished first copy, and whole files a removed second copy left behind.
  for (const char* name : {"s.par2", "s.7z.001", "s.7z.002", "s.7z.003", "s (2).par2", "s.7z (2).001"})
    touch(under(name));
  const std::vector<std::string> names{"s.par2", "s.7z.001", "s.7z.002", "s.7z.003"};
  std::vector<std::int64_t> files;
  for (const auto& name : names) files.push_back(file(name, 1, 1));
  // Each file is finalized before the next is written, so the number has to hold even after the
  // earlier files have given up their reservations.
  for (const auto f : files) {
    write(f, 0, 1)->write(0, std::vector<std::uint8_t>{'n'});
    ASSERT_TRUE(wait(assembler->finalize(f)));
  }
  // Number 2 is taken for the first two names but free for the last two, so a choice made file by
  // file would mix 2 and 3. The number goes before the volume ending, so all volumes keep one
  // common stem, "s.7z (3)".
  const std::vector<std::string> copies{"s (3).par2", "s.7z (3).001", "s.7z (3).002", "s.7z (3).003"};
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(storedPath(files[i]), under(copies[i])) << names[i];
  EXPECT_EQ(test::sortedNamesIn(under("")), (std::vector<std::string>{"s (2).par2", "s (3).par2", "s.7z (2).001", "s.7z (3).001",
                                                           "s.7z (3).002", "s.7z (3).003", "s.7z.001", "s.7z.002",
                                                           "s.7z.003", "s.par2"}));
  for (const auto& name : copies) EXPECT_EQ(read(under(name)), "n") << name;
  for (const char* name : {"s.par2", "s.7z.001", "s (2).par2", "s.7z (2).001"}) EXPECT_EQ(read(under(name)), "x");
}

// The number is chosen for the whole download when its first file is written: a number
// free for that file but taken for a later one is passed over, or the copy would be split
// between two numbers.
TEST_F(AssemblerTest, TheNumberIsFreeForEveryFileNotOnlyTheFirstWritten) {
  // Number 2 is free for "s.par2" and "s.7z.001", which are written first, and taken only for
  // "s.7z.002".
  for (const char* name : {"s.par2", "s.7z.001", "s.7z.002", "s.7z (2).002"}) touch(under(name));
  const std::vector<std::string> names{"s.par2", "s.7z.001", "s.7z.002"};
  std::vector<std::int64_t> files;
  for (const auto& name : names) files.push_back(file(name, 1, 1));
  // The files are not finalized, so the folder listing below shows part files under the chosen
  // names.
  for (const auto f : files) write(f, 0, 1);
  const std::vector<std::string> copies{"s (3).par2", "s.7z (3).001", "s.7z (3).002"};
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(storedPath(files[i]), under(copies[i])) << names[i];
  EXPECT_EQ(test::sortedNamesIn(under("")),
            (std::vector<std::string>{"s (3).par2.plimsa-part", "s.7z (2).002", "s.7z (3).001.plimsa-part",
                                      "s.7z (3).002.plimsa-part", "s.7z.001", "s.7z.002", "s.par2"}));
}

TEST_F(AssemblerTest, ADownloadRecordedEarlierKeepsItsNumber) {
  // An earlier run (or an older build) stored the first file's name under copy number 4;
  // the others follow it, though lower numbers are free, and a stored name is kept as it is.
  touch(under("t.7z.001"));
  const auto first = file("t.7z.001");
  const auto second = file("t.7z.002");
  const auto third = file("t.7z.003");
  db.execute("UPDATE download_files SET final_path='" + under("t.7z (4).001") + "' WHERE id=" + id(first));
  // The first file is written last on purpose: the number 4 must come from its path in the
  // database, as no write has touched it yet.
  write(second, 0, 1);
  write(third, 0, 1);
  write(first, 0, 1);
  EXPECT_EQ(storedPath(first), under("t.7z (4).001"));
  EXPECT_EQ(storedPath(second), under("t.7z (4).002"));
  EXPECT_EQ(storedPath(third), under("t.7z (4).003"));
  EXPECT_EQ(test::sortedNamesIn(under("")), (std::vector<std::string>{"t.7z (4).001.plimsa-part", "t.7z (4).002.plimsa-part",
                                                           "t.7z (4).003.plimsa-part", "t.7z.001"}));
}

TEST_F(AssemblerTest, NamesComeFromTheListOrThePart) {
  // The listed name has no extension, so the name from the part is used. In the next case the
  // listed name has one and wins over "other.avi".
  const auto bare = file("movie");
  write(bare, 0, 1, std::nullopt, "movie.mkv");
  EXPECT_EQ(storedPath(bare), under("movie.mkv"));
  const auto listed = file("show.mkv");
  write(listed, 0, 1, std::nullopt, "other.avi");
  EXPECT_EQ(storedPath(listed), under("show.mkv"));
  // Only the last component of a listed name is kept, so the "../" steps cannot lead out of the
  // download's folder.
  const auto hostile = file("../../etc/passwd");
  write(hostile, 0, 1);
  EXPECT_EQ(storedPath(hostile), under("passwd"));
}

TEST_F(AssemblerTest, ALinkInTheFolderIsNeverWrittenThrough) {
  const std::string target = folder.file("victim");
  std::ofstream(target) << "keep";
  fs::create_directories(under(""));
  // The link stands exactly where the part file would be created. The path stored below fixes the
  // name, so the assembler cannot step round the link by taking another number.
  fs::create_symlink(target, under("x.bin.plimsa-part"));
  const auto f = file("x.bin");
  db.execute("UPDATE download_files SET final_path='" + under("x.bin") + "' WHERE id=" + id(f));
  try {
    write(f, 0, 4);
    FAIL() << "a link was opened";
  } catch (const PlimsaError& e) {
    EXPECT_EQ(e.kind(), PlimsaError::Kind::invalid);
    EXPECT_NE(std::string(e.what()).find("could not be created in the download folder"), std::string::npos);
  }
  // The target was neither written to nor cut to zero length, which opening it for a fresh file
  // could have done.
  EXPECT_EQ(read(target), "keep");

  // A link where the download's folder belongs leads nowhere either.
  fs::create_directories(folder.file("elsewhere"));
  const auto other = rows.download();
  db.execute("UPDATE downloads SET dest_dir='" + destination + "' WHERE id=" + id(other));
  fs::create_symlink(folder.file("elsewhere"), destination + "/L");
  const auto g = rows.file(other, 1, ",folder", ",'L'");
  try {
    write(g, 0, 1);
    FAIL() << "a linked folder was used";
  } catch (const PlimsaError& e) {
    // A linked folder is reported with another kind than a linked file: the path leaves the
    // destination before any file is opened.
    EXPECT_EQ(e.kind(), PlimsaError::Kind::pathEscapes);
  }
  EXPECT_TRUE(fs::is_empty(folder.file("elsewhere")));
}

TEST_F(AssemblerTest, PartsBeyondTheLimitAreRefused) {
  const auto f = file("small.bin", 1, 100);  // one part of about 100 bytes
  DownloadFilePlan plan{destination, "F", "small.bin", std::nullopt, 100, 1, 1};
  const auto limit = Assembler::sizeLimit(plan);
  // For 100 bytes in one part the limit is 101 / 10 = 10 in whole numbers, times 11 = 110, plus
  // 1048576, which makes 1048686. A part may end exactly there, so one byte at limit - 1 passes
  // and one byte at the limit does not.
  EXPECT_EQ(limit, (101 / 10) * 11 + 1048576);
  try {
    write(f, limit, 1);  // checked before the file is opened
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_STREQ(e.what(), kBeyondLimitText);
  }
  EXPECT_FALSE(fs::exists(under("small.bin.plimsa-part")));
  auto sink = write(f, limit - 1, 1);
  EXPECT_NO_THROW(sink->write(limit - 1, std::vector<std::uint8_t>{1}));
  // The range given to the assembler does not bind the bytes later handed to the sink, so the sink
  // checks the limit on its own.
  EXPECT_THROW(sink->write(limit, std::vector<std::uint8_t>{1}), PlimsaError);  // then by the sink
  // Without a plan nothing but an empty part passes, and that one finds no file.
  EXPECT_THROW(write(999, 0, 1), PlimsaError);
  // An empty part cannot exceed the limit, so it gets past that check and fails for another
  // reason: there is no row for file 999.
  try {
    write(999, 0, 0);
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_EQ(e.kind(), PlimsaError::Kind::notFound);
  }
}

TEST_F(AssemblerTest, ClosedFilesReopenWhereTheyWere) {
  const auto f = file("r.bin");
  auto sink = write(f, 0, 5);
  sink->write(0, std::vector<std::uint8_t>(5, 'x'));
  wait(assembler->closeFiles({f}));
  auto again = write(f, 5, 5);
  // The second write found the part file through the stored path and opened it without emptying
  // it; a fresh file would have size 0 here and lose the five "x".
  EXPECT_EQ(again->size(), 5);
  again->write(5, std::vector<std::uint8_t>(5, 'y'));
  ASSERT_TRUE(wait(assembler->finalize(f)));
  EXPECT_EQ(read(under("r.bin")), "xxxxxyyyyy");
}

TEST_F(AssemblerTest, FinalizeTakesTheNextFreeNameWhenOneAppeared) {
  const auto f = file("late.bin");
  write(f, 0, 1)->write(0, std::vector<std::uint8_t>{'n'});
  // The name was free when the write reserved it and is taken only now, so finalize must look
  // again before it renames, or it would replace this file.
  touch(under("late.bin"));
  const auto final = wait(assembler->finalize(f));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->string(), under("late (2).bin"));
  // The stored path follows the new name; otherwise the database would lead to the other file,
  // which still holds "x".
  EXPECT_EQ(storedPath(f), under("late (2).bin"));
  EXPECT_EQ(read(under("late.bin")), "x");
}

TEST_F(AssemblerTest, FinalizeWithoutAnOpenFile) {
  const auto never = file("never.bin");
  // Nothing was ever written and no path is stored, so the result is empty rather than an error.
  EXPECT_FALSE(wait(assembler->finalize(never)));
  // Finalized in an earlier run: the stored path is the answer.
  const auto earlier = file("earlier.bin");
  touch(under("earlier.bin"));
  db.execute("UPDATE download_files SET final_path='" + under("earlier.bin") + "' WHERE id=" + id(earlier));
  // The whole file is already in place and there is no part file to rename, so calling finalize
  // again after a restart does no harm.
  const auto final = wait(assembler->finalize(earlier));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->string(), under("earlier.bin"));
  // A part file left by an earlier run is renamed into place.
  const auto left = file("left.bin");
  touch(under("left.bin.plimsa-part"));
  db.execute("UPDATE download_files SET final_path='" + under("left.bin") + "' WHERE id=" + id(left));
  // The name comes from the stored path and the bytes from the part file, with no write in this
  // run to open it first.
  ASSERT_TRUE(wait(assembler->finalize(left)));
  EXPECT_EQ(read(under("left.bin")), "x");
}

TEST_F(AssemblerTest, ForgetReleasesReservations) {
  const auto f = file("gone.bin");
  write(f, 0, 1);
  EXPECT_EQ(wait(assembler->reservedPaths()).size(), 1u);
  // Forgetting a file that was never finalized drops its reservation, which otherwise lasts until
  // the rename.
  wait(assembler->forget({f}, {}));
  EXPECT_TRUE(wait(assembler->reservedPaths()).empty());
}

}  // namespace
}  // namespace plimsa
