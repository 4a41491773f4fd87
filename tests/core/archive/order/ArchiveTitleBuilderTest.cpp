/*
 * Builds title files from rows held in memory and reads them back through ArchiveTitleFile. A
 * build sorts the rows into runs, merges the runs into titles with their totals, and then writes
 * one table of title indexes for each sort order. The tests follow that path: grouping and totals
 * first, then the tables, then the same input cut into runs and chunks of other sizes, which must
 * give the same bytes. The rest covers pauses, damaged scratch files and the way equal keys are
 * told apart. Each build takes place in a scratch folder, where the result is titles2.plt and the
 * working folder is titles2.build.
 */
#include "core/archive/order/ArchiveTitleBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/order/LittleEndian.h"
#include "support/BoundedSteps.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"
#include "support/SyntheticRows.h"
#include "MemoryArchive.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

using test::MemorySource;
using test::ScratchFolder;

// Makes a file post that is complete in one part and belongs to no set, so its title's totals come
// from the row itself. Tests that need another kind of post change the row afterwards.
ArchiveRow post(std::int64_t number, std::string subject, std::string from, std::int64_t date, std::int64_t bytes = 100) {
  ArchiveRow row;
  row.number = number;
  row.subject = std::move(subject);
  row.from = std::move(from);
  row.date = date;
  row.bytes = bytes;
  row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
  row.part = row.partTotal = 1;
  return row;
}

// Every title of the file as its members, in title order.
std::vector<std::vector<std::int64_t>> groupsOf(const ArchiveTitleFile& file) {
  std::vector<std::vector<std::int64_t>> out;
  for (std::int64_t t = 0; t < file.titleCount(); ++t) {
    // The members of a title are a half-open range of member indexes, not post numbers; number()
    // turns each index into its post.
    const auto [first, end] = file.members(t);
    auto& members = out.emplace_back();
    for (auto m = first; m < end; ++m) members.push_back(file.number(m));
  }
  return out;
}

// Reads a sort order as the file stores it: position p gives the index of the title shown there,
// so the result can be compared with the title order 0, 1, 2 and so on.
std::vector<std::int64_t> table(const ArchiveTitleFile& file, ArchiveSortOrder order) {
  std::vector<std::int64_t> out;
  for (std::int64_t p = 0; p < file.titleCount(); ++p) out.push_back(file.title(p, order));
  return out;
}

TEST(ArchiveTitleBuilderTest, AnEmptyArchiveGivesTheSmallestFileAndNoRuns) {
  ScratchFolder folder;
  MemorySource source;
  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  const auto built = builder.buildFile();
  EXPECT_EQ(built.runs, 0);
  EXPECT_EQ(built.titles, 0);
  EXPECT_FALSE(built.paused);
  EXPECT_EQ(std::filesystem::file_size(test::dirOf(folder) / "titles2.plt"), 72u);
  const ArchiveTitleFile file(test::dirOf(folder) / "titles2.plt");
  EXPECT_EQ(file.titleCount(), 0);
  EXPECT_EQ(file.rules(), 3u);
  // This is the FNV-1a starting value, the hash of no input at all, because the source has no
  // marks.
  EXPECT_EQ(file.markHash(), 0xcbf29ce484222325ULL);
  EXPECT_FALSE(std::filesystem::exists(test::dirOf(folder) / "titles2.build"));
}

TEST(ArchiveTitleBuilderTest, PostsOfOneTitleAcrossRunsAndBlocksFormOneGroup) {
  ScratchFolder folder;
  MemorySource source;
  source.marks = {4, 9};
  // A title spread over three blocks, a second title, the first title's words by another
  // poster (another title), a text post and a follow-up (never members), and two posts
  // whose subjects name no title (a title each).
  source.all = {post(10, "Show.Name.S01E02.720p.HDTV", "Ann <a@x>", 500),
                post(70000, "Other.Show.S02E01", "Bob <b@x>", 700),
                post(70001, "Other.Show.S02E01", "Bob <b@x>", 650),
                post(140000, "Show.Name.S01E02.720p.HDTV", "Ann <a@x>", 900),
                post(140001, "Show.Name.S01E02.720p.HDTV", "Bob <b@x>", 100),
                post(150000, "Show.Name.S01E02.720p.HDTV", "Ann <a@x>", 900),
                post(150001, "...", "Cy <c@x>", 300),
                post(150002, "...", "Cy <c@x>", 300)};
  auto text = post(20, "Show.Name.S01E02.720p.HDTV", "Ann <a@x>", 500);
  text.kind = static_cast<std::uint8_t>(ArchiveKind::text);
  auto follower = post(21, "Show.Name.S01E02.720p.HDTV", "Ann <a@x>", 500);
  follower.setRef = 11;
  source.all.push_back(text);
  source.all.push_back(follower);
  // The text post and the follow-up were added at the end although their numbers are 20 and 21.
  // Sorting brings the rows back into number order, as in an archive.
  std::ranges::sort(source.all, {}, &ArchiveRow::number);

  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  builder.runRows = 1;  // a run per unit
  builder.workers = 2;
  const auto built = builder.buildFile();
  EXPECT_EQ(built.runs, 4);  // one per unit
  // Ten rows go in and eight come out as members, since the text post and the follow-up are left
  // out. They form five titles, of which two have more than one post.
  EXPECT_EQ(built.members, 8);
  EXPECT_EQ(built.titles, 5);
  EXPECT_EQ(built.multi, 2);

  const ArchiveTitleFile file(test::dirOf(folder) / "titles2.plt");
  EXPECT_EQ(file.markHash(), fnv1aHash64(source.marks));
  auto groups = groupsOf(file);
  // Title order doesn't follow post numbers, so the groups are sorted before the comparison. The
  // order inside each group is left alone and is checked as stored.
  std::ranges::sort(groups);
  const std::vector<std::vector<std::int64_t>> want{{10, 140000, 150000}, {70000, 70001}, {140001}, {150001}, {150002}};
  EXPECT_EQ(groups, want);

  // The three-member title: the later of the two newest posts stands for it.
  const auto show = file.member(10);
  // Gives the member index of post 10. The loop below then looks for the first title whose range
  // ends after that index, and stops at the title count if there is none.
  ASSERT_TRUE(show);
  std::int64_t title = 0;
  while (title < built.titles && file.members(title).second <= *show) ++title;
  ASSERT_LT(title, built.titles) << "no title holds the member";
  const auto totals = file.totals(title);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->rep, 150000);
  EXPECT_EQ(totals->posts, 3);
  // Post 10 brings the oldest date, 500, while 140000 and 150000 share the newest, 900. Three
  // posts of 100 bytes make 300.
  EXPECT_EQ(totals->dateMin, 500);
  EXPECT_EQ(totals->dateMax, 900);
  EXPECT_EQ(totals->bytes, 300);
}

TEST(ArchiveTitleBuilderTest, OrderTablesListEveryTitleOnceInTheirKeysOrder) {
  ScratchFolder folder;
  MemorySource source;
  for (std::int64_t i = 0; i < 40; ++i) {
    // Dates that repeat, so ties fall back to the title index.
    source.all.push_back(post(100 + i, "Title.Number." + std::to_string(i % 13), "P" + std::to_string(i % 13 % 5) + " <p@x>",
                              1000 + (i * 7) % 9, 10 * (i % 11)));
  }
  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  builder.buildFile();
  const ArchiveTitleFile file(test::dirOf(folder) / "titles2.plt");
  ASSERT_EQ(file.titleCount(), 13);
  for (const auto order : ArchiveSortOrders::allCases) {
    auto titles = table(file, order);
    // Sorting a copy and comparing it with 0 to 12 shows that no title is missing and none is
    // listed twice, whatever the order itself is.
    auto sorted = titles;
    std::ranges::sort(sorted);
    std::vector<std::int64_t> all(13);
    for (std::int64_t t = 0; t < 13; ++t) all[static_cast<std::size_t>(t)] = t;
    EXPECT_EQ(sorted, all) << ArchiveSortOrders::word(order);
  }
  // By date: newest dates rise; equal dates keep the title order.
  const auto dateOf = [&](std::int64_t t) { return file.totals(t)->dateMax; };
  const auto byDate = table(file, ArchiveSortOrder::date);
  for (std::size_t p = 1; p < byDate.size(); ++p) {
    const auto a = dateOf(byDate[p - 1]), b = dateOf(byDate[p]);
    EXPECT_TRUE(a < b || (a == b && byDate[p - 1] < byDate[p])) << p;
  }
}

TEST(ArchiveTitleBuilderTest, ChunkedOrderTablesAndSmallRunsGiveTheSameFile) {
  MemorySource source;
  // Three units of rows, built three times with different settings. The first build keeps the
  // default settings and is the reference for the other two.
  test::fill(source, 3, test::scaled<std::int64_t>(3000, 800));
  ScratchFolder whole, pieces;
  ArchiveTitleBuilder one(source, test::dirOf(whole));
  one.buildFile();
  ArchiveTitleBuilder many(source, test::dirOf(pieces));
  many.runRows = 100;
  many.workers = 3;
  many.orderChunk = 64;
  const auto built = many.buildFile();
  EXPECT_EQ(built.runs, 3);  // a unit alone passes runRows
  // More than 192 titles means that a table can't fit into three chunks of 64, so the joining of
  // sorted chunks is really exercised.
  EXPECT_GT(built.titles, 3 * 64);
  // Equal bytes mean that run size, number of workers and chunk size leave no trace in the file,
  // so they can be tuned without changing the result.
  EXPECT_EQ(test::fileBytes(test::dirOf(whole) / "titles2.plt"), test::fileBytes(test::dirOf(pieces) / "titles2.plt"));
  // The runs built at once share one bound: two workers with room for two entries in all
  // close each run at its first unit, whatever runRows allows.
  ScratchFolder bounded;
  ArchiveTitleBuilder small(source, test::dirOf(bounded));
  small.workers = 2;
  small.memoryRows = 2;
  EXPECT_EQ(small.buildFile().runs, 3);
  EXPECT_EQ(test::fileBytes(test::dirOf(whole) / "titles2.plt"), test::fileBytes(test::dirOf(bounded) / "titles2.plt"));
}

TEST(ArchiveTitleBuilderTest, NegativeDatesLeaveTheNewestDateAtZero) {
  ScratchFolder folder;
  MemorySource source;
  source.all = {post(1, "Old.Film.1901", "Ann <a@x>", -50), post(2, "Old.Film.1901", "Ann <a@x>", -40)};
  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  builder.buildFile();
  const ArchiveTitleFile file(test::dirOf(folder) / "titles2.plt");
  ASSERT_EQ(file.titleCount(), 1);
  const auto totals = file.totals(0);
  ASSERT_TRUE(totals);
  // The newest date is a maximum that starts from zero: of 0, -50 and -40 the zero wins. The
  // oldest date has no such floor and becomes -50.
  EXPECT_EQ(totals->dateMax, 0);
  EXPECT_EQ(totals->dateMin, -50);
  EXPECT_EQ(totals->rep, 2);  // both below the starting zero: the later one
}

TEST(ArchiveTitleBuilderTest, APauseBeforeTheFirstGroupWritesNothing) {
  ScratchFolder folder;
  MemorySource source;
  source.all = {post(1, "A.Title", "Ann <a@x>", 5)};
  std::filesystem::create_directory(test::dirOf(folder) / "titles2.build");
  // A run left over from an earlier build. It must be gone at the end even though this build is
  // paused at its first question.
  test::writeBytes(test::dirOf(folder) / "titles2.build" / "run-9", {1, 2, 3});
  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  std::vector<double> shares;
  const auto built = builder.run([] { return true; }, [&](double share) { shares.push_back(share); });
  // Compares the whole result: every count is still zero and only the pause is reported.
  EXPECT_EQ(built, (ArchiveTitleBuild{.paused = true}));
  EXPECT_TRUE(shares.empty());
  EXPECT_FALSE(std::filesystem::exists(test::dirOf(folder) / "titles2.build"));
  EXPECT_FALSE(std::filesystem::exists(test::dirOf(folder) / "titles2.plt"));
}

TEST(ArchiveTitleBuilderTest, APauseBetweenOrdersKeepsTheCountsAndTheOldFile) {
  ScratchFolder folder;
  MemorySource source;
  source.all = {post(1, "A.Title", "Ann <a@x>", 5), post(2, "A.Title", "Ann <a@x>", 6)};
  test::writeBytes(test::dirOf(folder) / "titles2.plt", {7});
  ArchiveTitleBuilder builder(source, test::dirOf(folder));
  std::vector<double> shares;
  // Asked before the run group, after the merge, then after each order table.
  int asked = 0;
  // The answer is yes once, at the fourth question, which comes after the second order table. The
  // build has to stop at that answer, as a further question would get a no. The shares end at 0.9,
  // so the table finished just before the pause is not reported.
  const auto built = builder.run([&] { return ++asked == 4; }, [&](double share) { shares.push_back(share); });
  EXPECT_EQ(built, (ArchiveTitleBuild{.members = 2, .titles = 1, .multi = 1, .runs = 1, .paused = true}));
  EXPECT_EQ(shares, (std::vector<double>{0.7, 0.875, 0.9}));
  // The single byte 7 stands for an older title file. It is still there, so a build that doesn't
  // finish leaves the file readers use untouched.
  EXPECT_EQ(test::fileBytes(test::dirOf(folder) / "titles2.plt"), std::vector<std::uint8_t>{7});
  EXPECT_FALSE(std::filesystem::exists(test::dirOf(folder) / "titles2.build"));
}

TEST(ArchiveTitleBuilderTest, ScratchFilesReadBackAreCheckedBeforeUse) {
  ScratchFolder folder;
  const auto build = test::dirOf(folder);
  // A run claiming more entries than it holds, and one too short for its count.
  std::vector<std::uint8_t> claims(8 + ArchiveTitleBuilder::entrySize, 0);
  LittleEndian::put(claims.data(), std::int64_t{2});
  test::writeBytes(build / "run-0", claims);
  auto error = test::archiveErrorOf([&] { ArchiveTitleBuilder::mergeRuns(build, {build / "run-0"}, nullptr, nullptr); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "run-0: count");
  // Three bytes can't even hold the 8-byte count, so this is reported as a different error from a
  // count that is merely wrong.
  test::writeBytes(build / "run-1", {1, 0, 0});
  error = test::archiveErrorOf([&] { ArchiveTitleBuilder::mergeRuns(build, {build / "run-1"}, nullptr, nullptr); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "run-1: too short");

  // A keys file one record short of the titles.
  test::writeBytes(build / "keys", std::vector<std::uint8_t>(2 * ArchiveTitleBuilder::KeysRecord::recordSize));
  error = test::archiveErrorOf([&] { ArchiveTitleBuilder::writeOrder(build, ArchiveSortOrder::size, 3, 10); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ArchiveError::Kind::badRows);
  EXPECT_EQ(error->text(), "titles: 2 keys of 3");
}

TEST(ArchiveTitleBuilderTest, ReleasedPagesOfAScratchFileReadBackTheSame) {
  ScratchFolder folder;
  const auto build = test::dirOf(folder);
  // A counted file of 3 MiB of 64-byte records, each holding its index.
  constexpr std::int64_t count = 3 * 16384;
  // The filler stays in each record behind its 8-byte index, so the check of byte 63 covers the
  // end of a record while the index covers its start.
  std::vector<std::uint8_t> bytes(8 + count * 64, 0xA5);
  LittleEndian::put(bytes.data(), count);
  for (std::int64_t i = 0; i < count; ++i) LittleEndian::put(bytes.data() + 8 + i * 64, i);
  test::writeBytes(build / "records", bytes);
  ArchiveTitleBuilder::Mapped file(build / "records", 64, true);
  ASSERT_EQ(file.count(), count);
  const auto at = [&](std::int64_t i) { return LittleEndian::read<std::int64_t>(file.record(i)); };
  // Nothing, less than a step, past the end, a step, and everything.
  for (const std::int64_t below : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{100}, count / 2, count + 7, count}) {
    file.release(below);
    // The records lie on both sides of the bounds: 99 is the last one below 100, and count / 2 - 1
    // and count / 2 are the neighbours at the half.
    for (const std::int64_t i : {std::int64_t{0}, std::int64_t{99}, count / 2 - 1, count / 2, count - 1}) {
      EXPECT_EQ(at(i), i) << below;
    }
    EXPECT_EQ(file.record(count - 1)[63], 0xA5) << below;
  }
}

TEST(ArchiveTitleBuilderTest, PosterOrdersSeparateLongPostersByTheirHashes) {
  ArchiveTitleBuilder::KeysRecord a, b;
  // Both posters have the same packed words, as two long names with a common start would have, and
  // just the hashes differ.
  a.pname[0] = b.pname[0] = 5;
  a.pnameHash = 9;
  b.pnameHash = 3;
  const auto first = ArchiveTitleBuilder::OrderItem::of(a, ArchiveSortOrder::posterName, 0);
  const auto second = ArchiveTitleBuilder::OrderItem::of(b, ArchiveSortOrder::posterName, 1);
  // The second item has the higher title index and still comes first, because hash 3 is below hash
  // 9. The hash is therefore compared before the index.
  EXPECT_TRUE(second < first);
  EXPECT_FALSE(first < second);
  // Equal keys: the title index decides.
  const auto same = ArchiveTitleBuilder::OrderItem::of(a, ArchiveSortOrder::date, 1);
  EXPECT_TRUE(ArchiveTitleBuilder::OrderItem::of(b, ArchiveSortOrder::date, 0) < same);
}

}  // namespace
}  // namespace plimsa
