/*
 * Follows title files through their life in an archive folder: queued, built, cached, judged fresh
 * or stale, and given up after repeated failures. Requests go through prepare(), and the tests
 * wait for the queue to become idle before they look at the result. Time comes from a manual
 * clock, so a request held back by an open writer moves on only when the test advances it. The
 * direct path, buildNow(), returns its file at once and is bounded by a row limit.
 */
#include "core/archive/order/ArchiveTitles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "SealedArchive.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

class ArchiveTitlesTest : public ::testing::Test, public test::SealedArchive {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Built from clock, so it must be declared after it.
  ArchiveTitles titles{clock};

  // Adds up the listed rows of all units. It serves as an upper limit for the members of a built
  // file and as the exact threshold for building at once.
  std::int64_t listedRows() const {
    ArchiveStoreSource source(openReader());
    std::int64_t rows = 0;
    for (const auto& unit : source.units()) rows += unit.counts.listed();
    return rows;
  }
  void prepare() { titles.prepare(folder, library, 7); }
};

TEST_F(ArchiveTitlesTest, AQueuedFolderWaitsForTheWriterAndIsBuiltOnceItCloses) {
  sealBlocks({0});
  auto writer = openWriter();
  prepare();
  // A sleeper on the clock shows that the request was picked up and is now waiting, so the state
  // checked below is settled.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(titles.queued(), 1u);
  EXPECT_EQ(titles.preparing(folder), 0.0);
  EXPECT_FALSE(titles.waitUntilIdle(0));
  prepare();  // already queued: nothing more
  // Waiting for the second sleep makes sure the repeated request has been acted on before the
  // queue is counted.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  EXPECT_EQ(titles.queued(), 1u);
  EXPECT_FALSE(fs::exists(folder / ArchiveTitleFile::fileName));

  // The writer has to close before the clock moves; otherwise the retry would find it still open
  // and wait again.
  writer.reset();
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  const auto file = titles.file(folder);
  ASSERT_TRUE(file);
  EXPECT_GT(file->memberCount(), 0);
  EXPECT_LE(file->memberCount(), listedRows());
  EXPECT_TRUE(ArchiveTitles::isFresh(*file, openReader()->changeMark()));
  EXPECT_EQ(titles.preparing(folder), std::nullopt);
  EXPECT_FALSE(titles.gaveUp(folder));
  EXPECT_FALSE(fs::exists(folder / ArchiveTitleBuilder::buildFolderName));
  EXPECT_FALSE(titles.waitUntilIdle(0)) << "no time to look";
}

TEST_F(ArchiveTitlesTest, AFreshFileIsKeptAndADamagedOneIsBuiltAgain) {
  sealBlocks({0});
  prepare();
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  const auto first = titles.file(folder);
  ASSERT_TRUE(first);
  prepare();
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  // Compares the pointers, so the same object must come back, not just an equal file.
  EXPECT_EQ(titles.file(folder), first) << "fresh: kept and cached";

  const auto path = folder / ArchiveTitleFile::fileName;
  // The longer copy is renamed over the path instead of changing the file in place, because first
  // is still read at the end. The extra byte breaks the length check, so the file no longer opens.
  fs::copy_file(path, folder / "kept");
  fs::resize_file(folder / "kept", fs::file_size(path) + 1);
  fs::rename(folder / "kept", path);
  EXPECT_EQ(titles.file(folder), nullptr);
  prepare();
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  const auto rebuilt = titles.file(folder);
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(rebuilt->memberCount(), first->memberCount());
}

TEST_F(ArchiveTitlesTest, AFileOfAnOlderChangeMarkIsBuiltAgain) {
  sealBlocks({0});
  ArchiveTitleFile::Contents older;
  older.rules = 3;
  // The rules match, so only the mark, hashed from a value unrelated to this archive, makes the
  // file stale.
  older.markHash = ArchiveTitleBuilder::markHash(std::vector<std::int64_t>{999});
  ArchiveTitleFile::write(folder / ArchiveTitleFile::fileName, older);
  const auto stale = titles.file(folder);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(ArchiveTitles::isFresh(*stale, openReader()->changeMark()));
  prepare();
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  const auto rebuilt = titles.file(folder);
  ASSERT_TRUE(rebuilt);
  // The handwritten file has no members, so a count above zero proves that it was replaced.
  EXPECT_GT(rebuilt->memberCount(), 0);
  EXPECT_TRUE(ArchiveTitles::isFresh(*rebuilt, openReader()->changeMark()));
}

TEST_F(ArchiveTitlesTest, FilesOfOtherRulesAreNotFresh) {
  sealBlocks({0});
  ArchiveStoreSource source(openReader());
  ArchiveTitleFile::Contents contents;
  contents.rules = 2;
  // The mark is right and only the rules differ. Freshness looks at these two values and not at
  // the titles, so even an empty file passes once the rules are 3.
  contents.markHash = ArchiveTitleBuilder::markHash(source.mark());
  ArchiveTitleFile::write(folder / ArchiveTitleFile::fileName, contents);
  const auto file = titles.file(folder);
  ASSERT_TRUE(file);
  EXPECT_FALSE(ArchiveTitles::isFresh(*file, source.mark()));
  contents.rules = 3;
  ArchiveTitleFile::write(folder / ArchiveTitleFile::fileName, contents);
  const auto again = titles.file(folder);
  ASSERT_TRUE(again);
  // Both files are 72 bytes long, so the cache has to notice the replacement by something other
  // than size.
  EXPECT_NE(again, file);
  EXPECT_TRUE(ArchiveTitles::isFresh(*again, source.mark()));
}

TEST_F(ArchiveTitlesTest, AFolderWithoutAnArchiveIsDroppedAndBrokenOnesAreGivenUp) {
  fs::create_directories(folder);
  prepare();
  ASSERT_TRUE(titles.waitUntilIdle(patience));
  EXPECT_EQ(titles.preparing(folder), std::nullopt);
  EXPECT_FALSE(titles.gaveUp(folder));

  std::ofstream(folder / ArchiveStore::Meta::fileName) << "not a description";
  // A folder without an archive does not count as a failure: gaveUp() is still false before the
  // third broken attempt. The third failure sets it, and later requests are no longer queued.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_FALSE(titles.gaveUp(folder)) << attempt;
    prepare();
    ASSERT_TRUE(titles.waitUntilIdle(patience));
  }
  EXPECT_TRUE(titles.gaveUp(folder));
  EXPECT_EQ(titles.preparing(folder), std::nullopt);
  prepare();
  EXPECT_EQ(titles.queued(), 0u);
}

TEST_F(ArchiveTitlesTest, ASmallArchiveIsBuiltAtOnceUpToTheLimitAndNeverUnderAWriter) {
  sealBlocks({0});
  const auto rows = listedRows();
  ArchiveStoreSource source(openReader());
  // The limit is inclusive: one row below the archive's count refuses and leaves no file behind,
  // while exactly that count is enough.
  titles.setSmallRows(rows - 1);
  EXPECT_EQ(titles.buildNow(source, folder), nullptr);
  EXPECT_FALSE(fs::exists(folder / ArchiveTitleFile::fileName));
  titles.setSmallRows(rows);
  {
    // The inner scope closes the writer again, so the next call differs only in that.
    auto writer = openWriter();
    EXPECT_EQ(titles.buildNow(source, folder), nullptr) << "this process writes";
  }
  const auto file = titles.buildNow(source, folder);
  ASSERT_TRUE(file);
  EXPECT_EQ(titles.file(folder), file);
  EXPECT_EQ(titles.preparing(folder), std::nullopt);
}

}  // namespace
}  // namespace plimsa
