/*
 * Exercises the binary title file from both ends: contents are encoded or written, opened again
 * and looked up region by region. Tests that need broken input take encoded bytes, change chosen
 * offsets, write them to a scratch folder and compare the exact error text. Opening checks the
 * header, the total length and the last start, while damage elsewhere in the body shows only when
 * a lookup touches it. Seed files and a hand-computed hash then pin the byte format and the mark
 * hash independently of the writer used here.
 */
#include "core/archive/order/ArchiveTitleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/LittleEndian.h"
#include "core/base/CRC32.h"
#include "core/headers/LikelyTitle.h"
#include "support/BuildPaths.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Only the representative and post count vary between titles. The byte sum of 10^12 does not fit
// in 32 bits, so a narrowed field would show up in the round trip.
ArchiveTitleTotals totalsOf(std::int64_t rep, std::int64_t posts) {
  ArchiveTitleTotals totals;
  totals.rep = rep;
  totals.posts = posts;
  totals.dateMin = 100;
  totals.dateMax = 200;
  totals.bytes = 1'000'000'000'000;
  totals.partsSeen = 30;
  totals.partsTotal = 31;
  totals.fileTotal = 5;
  totals.filesSeen = 4;
  totals.filesComplete = 3;
  totals.par2Files = 2;
  totals.archiveFiles = 1;
  return totals;
}

// Three titles: 0 has members 10 and 30, 1 has 20 alone, 2 has 40, 50 and 60.
ArchiveTitleFile::Contents threeTitles() {
  ArchiveTitleFile::Contents contents;
  contents.rules = LikelyTitle::rulesVersion;
  contents.markHash = 0x1122334455667788ULL;
  // There is one more start than there are titles: title t owns members starts[t] ..< starts[t +
  // 1], so title 2 owns 3 ..< 6, and the last start equals the member count.
  contents.starts = {0, 2, 3, 6};
  contents.members = {10, 30, 20, 40, 50, 60};
  // Titles with more than one member, in ascending order. Entry i here belongs to totals[i], so
  // title 2 finds its sums at index 1.
  contents.multi = {0, 2};
  contents.totals = {totalsOf(30, 2), totalsOf(60, 3)};
  // One table per sort order, in the sequence of ArchiveSortOrders::allCases, each mapping
  // position to title. The six tables are the six different permutations of three titles, so
  // reading the wrong table cannot go unnoticed.
  contents.orders = {{{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}}};
  return contents;
}

class ArchiveTitleFileTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  // Initialized from scratch, so it has to stay declared after it.
  fs::path url = fs::path(scratch.path()) / ArchiveTitleFile::fileName;

  // Replaces the whole file. The stream closes on return, so the bytes are written out before a
  // test opens the path.
  void writeBytes(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(url, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Patches the header and sets its checksum again.
  static void patch(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    // Stores the low width bytes of value, lowest byte first: 3 with width 2 becomes 03 00.
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    // The checksum covers bytes 0 to 59 and sits at 60. Without this step every patched header
    // would stop at the checksum test and never reach the check under test.
    LittleEndian::put(bytes.data() + 60, CRC32::checksumRaw(bytes.data(), 60));
  }
  // Returns the error text, or "opened" when nothing was thrown, so a case that is wrongly
  // accepted fails with a readable comparison. Other exception types pass through and fail the
  // test.
  std::string openError() const {
    try {
      ArchiveTitleFile file(url);
    } catch (const ArchiveError& error) {
      return error.text();
    }
    return "opened";
  }
  // Runs one lookup and returns its error text. The kind is checked here as well, so each expected
  // message also proves that the failure was reported as damage.
  template <class Call>
  static std::string lookupError(Call call) {
    try {
      call();
    } catch (const ArchiveError& error) {
      EXPECT_EQ(error.kind(), ArchiveError::Kind::damaged);
      return error.text();
    }
    return "answered";
  }
};

TEST_F(ArchiveTitleFileTest, AnEmptyFileIsItsHeaderOneStartAndEmptyTables) {
  ArchiveTitleFile::write(url, ArchiveTitleFile::Contents{});
  // A 64-byte header plus a single 8-byte start; the other regions take no space.
  EXPECT_EQ(fs::file_size(url), 72u);
  const ArchiveTitleFile file(url);
  EXPECT_EQ(file.titleCount(), 0);
  EXPECT_EQ(file.memberCount(), 0);
  EXPECT_EQ(file.multiCount(), 0);
  EXPECT_EQ(lookupError([&] { file.title(0, ArchiveSortOrder::date); }), "titles: position 0");
  // An empty request gives an empty map and an unknown number gives nullopt; only a position
  // outside the list is an error.
  EXPECT_TRUE(file.membersOfNumbers({}).empty());
  EXPECT_EQ(file.member(5), std::nullopt);
}

TEST_F(ArchiveTitleFileTest, AFullFileReadsBackEveryRegion) {
  const auto contents = threeTitles();
  ArchiveTitleFile::write(url, contents);
  const ArchiveTitleFile file(url);
  EXPECT_EQ(file.rules(), LikelyTitle::rulesVersion);
  EXPECT_EQ(file.markHash(), 0x1122334455667788ULL);
  EXPECT_EQ(file.titleCount(), 3);
  EXPECT_EQ(file.memberCount(), 6);
  EXPECT_EQ(file.multiCount(), 2);
  // Three titles: a stride of 16 (12 bytes and 4 of padding); two multi entries need none.
  EXPECT_EQ(file.layout(), (ArchiveTitleFile::Layout{64, 96, 144, 152, 312, 16, 408}));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(url)), file.layout().length);
  EXPECT_EQ(file.stamp()[3], file.layout().length);

  for (std::size_t k = 0; k < ArchiveSortOrders::allCases.size(); ++k) {
    for (std::int64_t p = 0; p < 3; ++p) {
      EXPECT_EQ(file.title(p, ArchiveSortOrders::allCases[k]), contents.orders[k][static_cast<std::size_t>(p)]);
      // position() must undo title() in the same order, which holds only while each table is a
      // permutation.
      EXPECT_EQ(file.position(file.title(p, ArchiveSortOrders::allCases[k]), ArchiveSortOrders::allCases[k]), p);
    }
  }
  EXPECT_EQ(file.members(0), std::make_pair(std::int64_t{0}, std::int64_t{2}));
  EXPECT_EQ(file.members(2), std::make_pair(std::int64_t{3}, std::int64_t{6}));
  for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(file.number(i), contents.members[static_cast<std::size_t>(i)]);
  // The result is an index into the member region, not a title: 50 is the fifth number stored, so
  // 4.
  EXPECT_EQ(file.member(50), 4);
  EXPECT_EQ(file.member(55), std::nullopt);
  // Numbers and titles that the file does not hold are left out of the result maps instead of
  // raising an error, as with 99 here and title 7 below.
  EXPECT_EQ(file.membersOfNumbers({20, 60, 99}), (std::unordered_map<std::int64_t, std::int64_t>{{20, 2}, {60, 5}}));
  EXPECT_EQ(file.positions({0, 1, 7}, ArchiveSortOrder::size),
            (std::unordered_map<std::int64_t, std::int64_t>{{0, 2}, {1, 1}}));
  EXPECT_EQ(file.totals(0), totalsOf(30, 2));
  EXPECT_EQ(file.totals(1), std::nullopt) << "a title of one member";
  EXPECT_EQ(file.totals(2), totalsOf(60, 3));
}

TEST_F(ArchiveTitleFileTest, OneMultiEntryIsFollowedByFourPaddingBytes) {
  ArchiveTitleFile::Contents contents;
  contents.starts = {0, 2};
  contents.members = {1, 2};
  contents.multi = {0};
  contents.totals = {totalsOf(2, 2)};
  contents.orders = {{{0}, {0}, {0}, {0}, {0}, {0}}};
  const auto layout = *ArchiveTitleFile::Layout::of(1, 2, 1);
  // The header, two starts and two members end at 96. The one 4-byte multi entry is then padded to
  // 8, which puts the totals at 104, a multiple of 8; the 4-byte order table is padded to a stride
  // of 8 in the same way.
  EXPECT_EQ(layout.multiAt, 64 + 16 + 16);
  EXPECT_EQ(layout.totalsAt, layout.multiAt + 8);
  EXPECT_EQ(layout.orderStride, 8);
  ArchiveTitleFile::write(url, contents);
  EXPECT_EQ(ArchiveTitleFile(url).totals(0), totalsOf(2, 2));
}

TEST_F(ArchiveTitleFileTest, NarrowTotalsAreCappedWhenWritten) {
  auto contents = threeTitles();
  // The file counts are stored in 32 unsigned bits. Values are clamped to that range rather than
  // wrapped: 5,000,000,000 becomes 4,294,967,295 and -4 becomes 0.
  contents.totals[0].fileTotal = 5'000'000'000;
  contents.totals[0].par2Files = -4;
  ArchiveTitleFile::write(url, contents);
  const auto totals = ArchiveTitleFile(url).totals(0);
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->fileTotal, 4294967295);
  EXPECT_EQ(totals->par2Files, 0);
}

TEST_F(ArchiveTitleFileTest, OpeningChecksTheHeaderInOrder) {
  const auto good = ArchiveTitleFile::encode(threeTitles());
  // One way to spoil a good file, with the exact text that opening must then report.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::string text;
  };
  const std::string name = ArchiveTitleFile::fileName;
  // Several cases break two things at once to fix the order of the checks: magic comes before
  // checksum, and checksum before version. Cases aimed at later header checks go through patch()
  // so that the checksum matches again.
  const Case cases[] = {
      {"63 bytes", [](auto& b) { b.resize(63); }, name + ": too short"},
      {"another magic, wrong checksum", [](auto& b) { b[0] = 'X'; b[60] ^= 1; }, name + ": not a title file"},
      {"wrong checksum", [](auto& b) { b[60] ^= 1; }, name + ": header checksum"},
      {"wrong checksum and version", [](auto& b) { b[4] = 3; b[60] ^= 1; }, name + ": header checksum"},
      {"version 3", [](auto& b) { patch(b, 4, 3, 2); }, name + ": version"},
      {"more titles than members", [](auto& b) { patch(b, 16, 7, 8); }, name + ": header"},
      {"more multi than titles", [](auto& b) { patch(b, 32, 4, 8); }, name + ": header"},
      {"members past the limit", [](auto& b) { patch(b, 24, ArchiveTitleFile::maxMembers + 1, 8); }, name + ": header"},
      {"an overflowing layout", [](auto& b) {
         patch(b, 16, std::uint64_t{1} << 56, 8);
         patch(b, 24, ArchiveTitleFile::maxMembers, 8);
         patch(b, 32, std::uint64_t{1} << 56, 8);
       }, name + ": header"},
      {"one byte appended", [](auto& b) { b.push_back(0); }, name + ": length"},
      {"last start not the member count", [](auto& b) { LittleEndian::put<std::uint64_t>(b.data() + 64 + 24, 5); },
       name + ": members"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so changes do not add up.
    auto bytes = good;
    c.change(bytes);
    writeBytes(bytes);
    EXPECT_EQ(openError(), c.text) << c.what;
  }
  // A file that cannot be opened is an io error, kept apart from the damaged kind used for bad
  // contents.
  fs::remove(url);
  try {
    ArchiveTitleFile file(url);
    FAIL() << "a missing file opened";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.kind(), ArchiveError::Kind::io);
    EXPECT_EQ(error.text(), "open " + name);
  }
}

TEST_F(ArchiveTitleFileTest, ADamagedBodyFailsItsLookupsWithoutReadingPastTheEnd) {
  auto bytes = ArchiveTitleFile::encode(threeTitles());
  const auto layout = *ArchiveTitleFile::Layout::of(3, 6, 2);
  // The starts become 0, 4, 3, 6. The last one still equals the member count, which is why the
  // file opens at all and the damage is left for the lookups to find.
  LittleEndian::put<std::uint32_t>(bytes.data() + layout.ordersAt + 4, 9);           // date table, position 1
  LittleEndian::put<std::uint64_t>(bytes.data() + layout.startsAt + 8, 4);           // title 0 ends after title 1 starts
  LittleEndian::put<std::uint64_t>(bytes.data() + layout.startsAt + 16, 3);          // so title 1 is 4 ..< 3
  LittleEndian::put<std::uint32_t>(bytes.data() + layout.multiAt + 4, 1);            // title 2's totals lost
  writeBytes(bytes);
  const ArchiveTitleFile file(url);
  EXPECT_EQ(lookupError([&] { file.title(1, ArchiveSortOrder::date); }), "titles: order entry 1");
  EXPECT_EQ(lookupError([&] { file.title(-1, ArchiveSortOrder::date); }), "titles: position -1");
  EXPECT_EQ(lookupError([&] { file.title(3, ArchiveSortOrder::size); }), "titles: position 3");
  EXPECT_EQ(lookupError([&] { file.members(1); }), "titles: members of 1");
  EXPECT_EQ(lookupError([&] { file.members(3); }), "titles: members of 3");
  EXPECT_EQ(lookupError([&] { file.number(6); }), "titles: member 6");
  EXPECT_EQ(lookupError([&] { file.number(-1); }), "titles: member -1");
  // Title 2 spans three members but no longer has a multi entry. That is damage, unlike a title of
  // one member, for which missing totals are normal and give nullopt.
  EXPECT_EQ(lookupError([&] { file.totals(2); }), "titles: totals of 2");
  // The file stays usable after a failed lookup.
  EXPECT_EQ(file.title(0, ArchiveSortOrder::date), 0);
  EXPECT_EQ(file.number(5), 60);
}

TEST_F(ArchiveTitleFileTest, AListedNumberTwiceMapsToItsFirstIndex) {
  auto contents = threeTitles();
  // 30 is stored at indexes 1 and 3. Both the set lookup and the single lookup must settle on 1,
  // or they would name different titles.
  contents.members = {10, 30, 20, 30, 50, 60};
  ArchiveTitleFile::write(url, contents);
  const ArchiveTitleFile file(url);
  EXPECT_EQ(file.membersOfNumbers({30}), (std::unordered_map<std::int64_t, std::int64_t>{{30, 1}}));
  EXPECT_EQ(file.member(30), 1);
}

TEST_F(ArchiveTitleFileTest, PartsThatDoNotFitTogetherAreNotWritten) {
  auto contents = threeTitles();
  // Leaves the fourth order table with two entries for three titles.
  contents.orders[3].pop_back();
  EXPECT_THROW(ArchiveTitleFile::encode(contents), ArchiveError);
  contents = threeTitles();
  // Title 1 would own 2 ..< 2. The starts still rise to the member count, so only a check for
  // empty ranges catches it.
  contents.starts = {0, 2, 2, 6};
  EXPECT_THROW(ArchiveTitleFile::encode(contents), ArchiveError) << "a title without members";
  contents = threeTitles();
  // One totals record remains for two multi titles.
  contents.totals.pop_back();
  EXPECT_THROW(ArchiveTitleFile::encode(contents), ArchiveError);
}

// The fuzz seeds were written by a separate script from the byte layout alone: reading them
// checks the layout against a second writer.
TEST(ArchiveTitleFormatTest, FilesWrittenByAnotherWriterRead) {
  const fs::path seeds = fs::path(plimsa::test::sourceDir()) / "tests/fuzz/corpus/ArchiveTitleFile";
  EXPECT_EQ(ArchiveTitleFile(seeds / "empty").titleCount(), 0);
  const ArchiveTitleFile three(seeds / "three-titles");
  // The value that fnv1aHash64 gives for an empty mark.
  EXPECT_EQ(three.markHash(), 0xcbf29ce484222325ULL);
  EXPECT_EQ(three.rules(), 3u);
  EXPECT_EQ(three.members(2), std::make_pair(std::int64_t{3}, std::int64_t{6}));
  EXPECT_EQ(three.number(4), 50);
  EXPECT_EQ(three.title(0, ArchiveSortOrder::posterName), 2);
  ASSERT_TRUE(three.totals(2));
  EXPECT_EQ(three.totals(2)->dateMax, 300);
  EXPECT_EQ(three.totals(2)->archiveFiles, 1);
  EXPECT_EQ(three.totals(0)->par2Files, 2);
  // Positional initialization follows the declaration order of the fields, so reordering
  // ArchiveTitleTotals changes what this expects.
  ArchiveTitleTotals one{2, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(ArchiveTitleFile(seeds / "one-multi").totals(0), one);
  // The file opens despite its bad order entry; only the lookup that reads the entry throws.
  const ArchiveTitleFile bad(seeds / "bad-order-entry");
  EXPECT_THROW(bad.title(1, ArchiveSortOrder::date), ArchiveError);
}

TEST(ArchiveTitleMarkHashTest, TheMarkHashIsFnv1aOverLittleEndianValues) {
  EXPECT_EQ(fnv1aHash64({}), 0xcbf29ce484222325ULL);
  std::uint64_t one = 0xcbf29ce484222325ULL;
  // The eight little-endian bytes of the 64-bit value 1. The zero bytes still count, because each
  // one multiplies the hash again.
  for (const std::uint8_t byte : {1, 0, 0, 0, 0, 0, 0, 0}) {
    one ^= byte;
    one *= 0x100000001b3ULL;
  }
  const std::int64_t mark[] = {1};
  EXPECT_EQ(fnv1aHash64(mark), one);
  EXPECT_EQ(ArchiveTitleBuilder::markHash(mark), one);
  const std::int64_t two[] = {1, -1};
  EXPECT_NE(fnv1aHash64(two), one);
}

}  // namespace
}  // namespace plimsa
