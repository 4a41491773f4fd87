/*
 * Checks how a single post becomes an entry for the title builder: its key, its packed sort words,
 * its counts and its stored bytes. The key joins posts of one title, the packed words let titles
 * be ordered without their full texts, and the counts come either from the row or from the totals
 * of its set. Most tests make an entry through one helper and compare it with a value worked out
 * again from the title and poster readers. The last test fixes the byte positions that encode
 * writes and decode reads.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/headers/FileKey.h"
#include "core/headers/LikelyTitle.h"
#include "core/headers/PosterParts.h"

namespace plimsa {
namespace {

using TitleEntry = ArchiveTitleBuilder::Entry;

constexpr const char* kTitled = "Quiet Harbour Lights S02E05 [03/12] - \"qhl.s02e05.part03.rar\" yEnc (1/40)";
// A subject with an empty file name, from which no title can be read. Its tests rely on a title
// key of 0.
constexpr const char* kUntitled = "[1/1] - \"\" yEnc (1/1)";

// The defaults describe a post without a set, so each test names just what it changes. Take care
// with the last two arguments: here the set comes before its total, while entry() takes the total
// first.
TitleEntry plainEntry(std::int64_t number, const std::string& subject, const std::string& poster,
                 std::uint32_t flags = 0, std::int64_t date = 1'700'000'000, std::int64_t bytes = 1000,
                 const ArchiveSetAggregate* set = nullptr, std::uint32_t setTotal = 0) {
  return ArchiveTitleBuilder::entry(number, flags, date, bytes, setTotal, set, subject, poster);
}

// Joins with single blanks and none at the ends. The key is a hash over this exact text, so
// another separator would give another key.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out.push_back(' ');
    out += text;
  }
  return out;
}

TEST(ArchiveTitleEntryTest, OwnKeysAreTheMixedNumberMadeOdd) {
  EXPECT_EQ(ArchiveTitleBuilder::ownKey(0), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(ArchiveTitleBuilder::ownKey(1), 0x910A2DEC89025CC1ULL);
  for (const std::int64_t n : {std::int64_t{2}, std::int64_t{-1}, std::int64_t{1} << 40, INT64_MAX, INT64_MIN}) {
    // An odd number is never 0, so the key of a post without a title can't be confused with the 0
    // that stands for "no title read".
    EXPECT_EQ(ArchiveTitleBuilder::ownKey(n) & 1, 1u) << n;
    // Adding 1 to the largest value would overflow, which is undefined for signed numbers, so that
    // case is compared with the number below it.
    const std::int64_t neighbour = n == INT64_MAX ? n - 1 : n + 1;
    // Setting the lowest bit could turn two different values into one, so neighbouring numbers are
    // checked to stay apart.
    EXPECT_NE(ArchiveTitleBuilder::ownKey(n), ArchiveTitleBuilder::ownKey(neighbour)) << n;
  }
}

TEST(ArchiveTitleEntryTest, ATitledPostsKeyHashesItsWordsItsWorkAndItsCleanedPoster) {
  // The tab, the outer blanks and the capitals are there to be removed: the text hashed below is
  // trimmed and in lower case.
  const std::string poster = "\t Some Poster <poster@example.net>  ";
  const auto reading = LikelyTitle::read(kTitled, poster, true);
  ASSERT_NE(reading.key, 0u);
  std::string hashed = joined(reading.words);
  // The separators keep the three parts from running into each other. Without them, a word at the
  // end of the title words and the same word at the start of the work words would hash alike.
  hashed += '\x1F';
  hashed += joined(reading.work);
  hashed += '\x1E';
  hashed += "some poster <poster@example.net>";
  std::uint64_t expected = FileKey::fnv1aAppend(FileKey::kOffsetBasis, hashed);
  // 0 is reserved for a subject without a title, so a hash that happens to be 0 is moved to 1.
  if (expected == 0) expected = 1;
  const TitleEntry entry = plainEntry(100, kTitled, poster);
  EXPECT_EQ(entry.hash, expected);
  EXPECT_EQ(entry.hash, reading.key);

  // Posters that differ only by outer blanks or ASCII case share the title; others do not.
  EXPECT_EQ(plainEntry(101, kTitled, "some poster <POSTER@example.net>").hash, entry.hash);
  EXPECT_NE(plainEntry(102, kTitled, "Other Poster <poster@example.net>").hash, entry.hash);

  // The title text is the shown name folded; only its first 16 bytes reach the entry.
  const std::string text = ArchiveTitleBuilder::titleText(kTitled, poster);
  std::string shown = LikelyTitle::read(kTitled, poster, true).shown;
  // Folds A to Z alone and leaves other bytes as they are, so the result doesn't depend on the
  // locale.
  for (char& c : shown) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  EXPECT_EQ(text, shown);
  EXPECT_EQ(entry.name0, ArchiveTitleBuilder::keyWord(text, 0));
  EXPECT_EQ(entry.name1, ArchiveTitleBuilder::keyWord(text, 8));
}

TEST(ArchiveTitleEntryTest, APostWithoutATitleHasAnOddKeyOfItsNumber) {
  ASSERT_EQ(LikelyTitle::read(kUntitled, "x@y.z", false).key, 0u);
  const TitleEntry a = plainEntry(500, kUntitled, "x@y.z");
  const TitleEntry b = plainEntry(501, kUntitled, "x@y.z");
  // Subject and poster are the same in both posts, yet the keys follow the numbers 500 and 501.
  // Posts without a title are thus not gathered into one large group.
  EXPECT_EQ(a.hash, ArchiveTitleBuilder::ownKey(500));
  EXPECT_EQ(b.hash, ArchiveTitleBuilder::ownKey(501));
  EXPECT_EQ(a.hash & 1, 1u);
}

TEST(ArchiveTitleEntryTest, KeyWordsArePackedBigEndianWithZerosPastTheEnd) {
  // With the first byte in the highest place, comparing two numbers gives the same result as
  // comparing the texts byte by byte. Zeros past the end put a short text before a longer one that
  // starts alike: "abc" comes before "abcdefgh".
  EXPECT_EQ(ArchiveTitleBuilder::keyWord("abcdefgh", 0), 0x6162636465666768ULL);
  EXPECT_EQ(ArchiveTitleBuilder::keyWord("abcdefgh", 8), 0u) << "a text of exactly 8 bytes";
  EXPECT_EQ(ArchiveTitleBuilder::keyWord("abc", 0), 0x6162630000000000ULL);
  EXPECT_EQ(ArchiveTitleBuilder::keyWord("abcdefghij", 8), 0x696A000000000000ULL);
}

TEST(ArchiveTitleEntryTest, PosterWordsComeFromBothCompositeStrings) {
  const std::string poster = "Ann Example <ann@example.org>";
  const auto keys = PosterParts::keys(poster);
  const TitleEntry entry = plainEntry(7, kTitled, poster);
  // The second key follows the first, so equal names are ordered by email and equal emails by
  // name. The byte 0x01 sorts below printable characters, which puts "ann" before "ann b". Four
  // words keep the first 32 bytes of each text.
  const std::string name = keys.name + '\x01' + keys.email;
  const std::string email = keys.email + '\x01' + keys.name;
  EXPECT_EQ((std::array{entry.pname0, entry.pname1, entry.pname2, entry.pname3}),
            (std::array{ArchiveTitleBuilder::keyWord(name, 0), ArchiveTitleBuilder::keyWord(name, 8),
                        ArchiveTitleBuilder::keyWord(name, 16), ArchiveTitleBuilder::keyWord(name, 24)}));
  EXPECT_EQ((std::array{entry.pemail0, entry.pemail1, entry.pemail2, entry.pemail3}),
            (std::array{ArchiveTitleBuilder::keyWord(email, 0), ArchiveTitleBuilder::keyWord(email, 8),
                        ArchiveTitleBuilder::keyWord(email, 16), ArchiveTitleBuilder::keyWord(email, 24)}));
  // Unlike the packed words, each hash covers its own key alone and in full length, so it can
  // still separate posters whose first 32 bytes agree.
  EXPECT_EQ(entry.pnameHash, FileKey::fnv1aAppend(FileKey::kOffsetBasis, keys.name));
  EXPECT_EQ(entry.pemailHash, FileKey::fnv1aAppend(FileKey::kOffsetBasis, keys.email));
}

TEST(ArchiveTitleEntryTest, CountsOfAPostWithoutASetComeFromItsRow) {
  const std::uint32_t all = ArchiveFlags::complete.rawValue | ArchiveFlags::par2.rawValue |
                            ArchiveFlags::archive.rawValue | ArchiveFlags::unknownDate.rawValue;
  // The row has a date, but the unknown-date flag overrides it and both dates become 0. The size
  // of -5 is raised to 0, so it can't lower the total of a title.
  const TitleEntry flagged = plainEntry(9, kTitled, "p", all, 1'700'000'000, -5);
  EXPECT_EQ(flagged.dateMin, 0);
  EXPECT_EQ(flagged.dateMax, 0);
  EXPECT_EQ(flagged.bytes, 0) << "bytes below zero";
  EXPECT_EQ(flagged.number, 9);
  EXPECT_EQ((std::array{flagged.partsSeen, flagged.partsTotal}), (std::array<std::int64_t, 2>{1, 1}));
  EXPECT_EQ((std::array{flagged.fileTotal, flagged.filesSeen, flagged.filesComplete}),
            (std::array<std::uint32_t, 3>{1, 1, 1}));
  EXPECT_EQ(flagged.par2, 1);
  EXPECT_EQ(flagged.archives, 1);

  const TitleEntry bare = plainEntry(9, kTitled, "p", 0, 1'700'000'123, 4096);
  EXPECT_EQ(bare.dateMin, 1'700'000'123);
  EXPECT_EQ(bare.dateMax, 1'700'000'123);
  EXPECT_EQ(bare.bytes, 4096);
  // Without the complete flag the file still counts as seen, but not as complete.
  EXPECT_EQ(bare.filesComplete, 0u);
  EXPECT_EQ(bare.par2, 0);
  EXPECT_EQ(bare.archives, 0);
}

TEST(ArchiveTitleEntryTest, CountsOfAPostWithASetComeFromItsAggregate) {
  struct Case {
    const char* what;
    ArchiveSetAggregate set;
    std::uint32_t setTotal;
    std::int64_t dateMin, dateMax, partsSeen, partsTotal;
    std::uint32_t fileTotal, filesSeen, filesComplete;
    std::uint16_t par2, archives;
  };
  const auto aggregate = [](std::int64_t partsSeen, std::int64_t partsTotal, std::int64_t files, bool complete,
                            std::int64_t par2, std::int64_t archives, std::int64_t dateLo, std::int64_t dateHi) {
    // The size is always 123456, while the test passes 99 for the row, so the check on bytes shows
    // which of the two was used.
    ArchiveSetAggregate set;
    set.partsSeen = partsSeen;
    set.partsTotal = partsTotal;
    set.files = files;
    set.complete = complete;
    set.par2 = par2;
    set.archives = archives;
    set.dateLo = dateLo;
    set.dateHi = dateHi;
    set.bytes = 123456;
    return set;
  };
  const std::int64_t row = 1'700'000'000;
  // In these cases the file total is the largest of 1, the files counted and the total announced:
  // 2 counted and 7 announced give 7, and none at all give 1. The complete files equal the files
  // seen or are 0, depending on the set's flag. A parts total of 20 below 50 parts seen is raised
  // to 50. With dateHi 0 the dateLo of 100 is dropped too, and both dates come from the row. The
  // 16-bit counts are held in range: 70000 becomes 65535 and -3 becomes 0.
  const Case cases[] = {
      {"dates from the set", aggregate(40, 40, 3, true, 1, 2, 100, 200), 3, 100, 200, 40, 40, 3, 3, 3, 1, 2},
      {"dateHi 0 takes the row's date", aggregate(40, 40, 3, true, 0, 0, 100, 0), 0, row, row, 40, 40, 3, 3, 3, 0, 0},
      {"parts total below parts seen", aggregate(50, 20, 2, false, 0, 0, 1, 2), 0, 1, 2, 50, 50, 2, 2, 0, 0, 0},
      {"no files counted", aggregate(3, 9, 0, true, 0, 0, 1, 2), 0, 1, 2, 3, 9, 1, 1, 1, 0, 0},
      {"the subject announces more files", aggregate(3, 9, 2, false, 0, 0, 1, 2), 7, 1, 2, 3, 9, 7, 2, 0, 0, 0},
      {"incomplete however many parts", aggregate(900, 900, 30, false, 0, 0, 1, 2), 0, 1, 2, 900, 900, 30, 30, 0, 0, 0},
      {"par2 and archives capped", aggregate(1, 1, 1, false, 70000, -3, 1, 2), 0, 1, 2, 1, 1, 1, 1, 0, 65535, 0},
  };
  for (const auto& c : cases) {
    const TitleEntry entry = plainEntry(11, kTitled, "p", 0, row, 99, &c.set, c.setTotal);
    EXPECT_EQ(entry.dateMin, c.dateMin) << c.what;
    EXPECT_EQ(entry.dateMax, c.dateMax) << c.what;
    EXPECT_EQ(entry.partsSeen, c.partsSeen) << c.what;
    EXPECT_EQ(entry.partsTotal, c.partsTotal) << c.what;
    EXPECT_EQ(entry.fileTotal, c.fileTotal) << c.what;
    EXPECT_EQ(entry.filesSeen, c.filesSeen) << c.what;
    EXPECT_EQ(entry.filesComplete, c.filesComplete) << c.what;
    EXPECT_EQ(entry.par2, c.par2) << c.what;
    EXPECT_EQ(entry.archives, c.archives) << c.what;
    EXPECT_EQ(entry.bytes, 123456) << c.what;
  }
}

TEST(ArchiveTitleEntryTest, AnEntryIsStoredAs184LittleEndianBytesInFieldOrder) {
  // Each byte of these values is different, so a swapped byte order or a field in the wrong place
  // shows up. The number begins at byte 8 with its lowest byte, 0x08, and ends at byte 15 with
  // 0x01.
  TitleEntry entry = plainEntry(0x0102030405060708, kTitled, "Ann <ann@example.org>", 0, 77, 88);
  entry.fileTotal = 0xA1A2A3A4;
  entry.par2 = 0xB1B2;
  std::array<std::uint8_t, ArchiveTitleBuilder::entrySize> bytes{};
  ArchiveTitleBuilder::encode(entry, bytes);
  EXPECT_EQ(bytes[8], 0x08);
  EXPECT_EQ(bytes[15], 0x01);
  EXPECT_EQ(bytes[56], 0xA4);
  EXPECT_EQ(bytes[59], 0xA1);
  EXPECT_EQ(bytes[68], 0xB2);
  EXPECT_EQ(bytes[69], 0xB1);
  EXPECT_EQ(bytes[160], static_cast<std::uint8_t>(entry.pemailHash));
  EXPECT_EQ(bytes[167], static_cast<std::uint8_t>(entry.pemailHash >> 56));
  EXPECT_EQ(bytes[168], static_cast<std::uint8_t>(entry.own0));
  // The highest byte of the last field is the last of the 184 bytes, so no space is left over at
  // the end.
  EXPECT_EQ(bytes[183], static_cast<std::uint8_t>(entry.own1 >> 56));
  // The bytes above are samples; reading the whole entry back covers the fields between them.
  EXPECT_EQ(ArchiveTitleBuilder::decode(bytes), entry);
}

}  // namespace
}  // namespace plimsa
