/*
 * Checks how a listed archive row becomes a sort key and how two keys compare. A key is a 64-bit
 * number plus optional text: numeric orders fill the number and leave the text empty, while text
 * orders put the first eight bytes in the number and the whole text beside it. Comparison goes by
 * number, then text, then article number, which the caller passes in because the key does not hold
 * it. The early tests pin down the helpers, and the later ones use those helpers to state what
 * each order expects of a row.
 */
#include "core/archive/order/ArchiveSortKey.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/archive/read/ArchiveListRow.h"
#include "core/headers/PosterParts.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ArchiveSortOrderTest, CodesWordsAndFileNames) {
  struct Case {
    ArchiveSortOrder order;
    std::uint8_t raw;
    std::string_view word;
    bool text;
    std::string file;
    std::string folder;
  };
  // The rows must stand in the same sequence as allCases, since the loop compares the two by
  // index. The name order is the odd one: its word is "name" but its files carry "name2", so a
  // file name cannot be derived from the word.
  const std::vector<Case> cases{
      {ArchiveSortOrder::date, 1, "date", false, "sort-date.pls", "sort-date.build"},
      {ArchiveSortOrder::size, 2, "size", false, "sort-size.pls", "sort-size.build"},
      {ArchiveSortOrder::name, 3, "name", true, "sort-name2.pls", "sort-name2.build"},
      {ArchiveSortOrder::completeness, 5, "completeness", false, "sort-completeness.pls", "sort-completeness.build"},
      {ArchiveSortOrder::posterName, 6, "posterName", true, "sort-posterName.pls", "sort-posterName.build"},
      {ArchiveSortOrder::posterEmail, 7, "posterEmail", true, "sort-posterEmail.pls", "sort-posterEmail.build"},
  };
  ASSERT_EQ(ArchiveSortOrders::allCases.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ArchiveSortOrders::allCases[i], c.order);
    EXPECT_EQ(ArchiveSortOrders::rawValue(c.order), c.raw);
    EXPECT_EQ(ArchiveSortOrders::fromRawValue(c.raw), c.order);
    EXPECT_EQ(ArchiveSortOrders::word(c.order), c.word);
    EXPECT_EQ(ArchiveSortOrders::fromWord(c.word), c.order);
    EXPECT_EQ(ArchiveSortOrders::isText(c.order), c.text);
    EXPECT_EQ(ArchiveSortOrders::fileName(c.order), c.file);
    EXPECT_EQ(ArchiveSortOrders::buildFolderName(c.order), c.folder);
  }
  // Code 4 is a gap between name (3) and completeness (5) and has to stay unknown, just like
  // values off either end.
  for (const std::uint8_t raw : {0, 4, 8, 255}) EXPECT_EQ(ArchiveSortOrders::fromRawValue(raw), std::nullopt) << int(raw);
  // Words match exactly: another case, a trailing space or the stem of a file name such as "name2"
  // gives no order.
  for (const std::string_view w : {"Date", "", "postername", "name2", "date "}) {
    EXPECT_EQ(ArchiveSortOrders::fromWord(w), std::nullopt) << w;
  }
  EXPECT_EQ(ArchiveSortOrders::byDefault[0], ArchiveSortOrder::date);
  EXPECT_EQ(ArchiveSortOrders::byDefault[1], ArchiveSortOrder::size);
  EXPECT_EQ(ArchiveSortOrders::fromSetSort(SetSort::posterEmail), ArchiveSortOrder::posterEmail);
  EXPECT_EQ(ArchiveSortOrders::fromSetSort(SetSort::completeness), ArchiveSortOrder::completeness);
  EXPECT_EQ(ArchiveSortOrders::fromSetSort(SetSort::name), ArchiveSortOrder::name);
}

TEST(ArchiveSortKeyTest, FoldingLowersOnlyAsciiLettersAndDropsNuls) {
  // The explicit length of 4 keeps the NUL inside the view; a plain literal would end at it and
  // the C would never be tested.
  EXPECT_EQ(ArchiveSortKey::folded(std::string_view("Ab\0C", 4)), bytes("abc"));
  // The literal is split because a hex escape would swallow the following B as one more digit. The
  // two UTF-8 bytes of the accented letter pass through unchanged.
  EXPECT_EQ(ArchiveSortKey::folded("\xC3\x89" "B"), bytes("\xC3\x89" "b"));
  // The characters @, [ and ` sit directly beside the ASCII letter ranges, so an off-by-one in the
  // range test shows up here.
  EXPECT_EQ(ArchiveSortKey::folded("Z@[`az"), bytes("z@[`az"));
  EXPECT_TRUE(ArchiveSortKey::folded("").empty());
}

TEST(ArchiveSortKeyTest, PrefixKeysTakeTheFirstEightBytes) {
  // The first byte lands in the highest position and missing bytes are zero: 'a' (0x61) and 'b'
  // (0x62) give 0x6162 followed by six zero bytes. That makes comparing the integers agree with
  // comparing the bytes.
  const auto ab = ArchiveSortKey::prefix64(bytes("ab"));
  EXPECT_EQ(ab.key, 0x6162000000000000ULL);
  EXPECT_EQ(ab.text, bytes("ab"));
  const auto eight = ArchiveSortKey::prefix64(bytes("abcdefgh"));
  const auto nine = ArchiveSortKey::prefix64(bytes("abcdefghi"));
  EXPECT_EQ(eight.key, nine.key);
  EXPECT_TRUE(eight.before(nine, {10, 1}));  // shorter first, whatever the numbers
  EXPECT_FALSE(nine.before(eight, {1, 10}));
  EXPECT_EQ(ArchiveSortKey::prefix64({}).key, 0u);
}

TEST(ArchiveSortKeyTest, ComparisonBreaksTiesByTextThenNumber) {
  EXPECT_EQ(compareBytes(bytes("a"), bytes("b")), -1);
  EXPECT_EQ(compareBytes(bytes("b"), bytes("a")), 1);
  EXPECT_EQ(compareBytes(bytes("ab"), bytes("ab")), 0);
  EXPECT_EQ(compareBytes(bytes("ab"), bytes("abc")), -1);
  EXPECT_EQ(compareBytes(bytes("\xFF"), bytes("a")), 1);  // unsigned bytes
  EXPECT_EQ(compareBytes({}, {}), 0);

  // The pair holds the article numbers of the left and right key. Equal numbers give false, which
  // keeps before() a strict ordering, as sorting algorithms require.
  const ArchiveSortKey same{7, bytes("title")};
  EXPECT_TRUE(same.before(same, {3, 4}));
  EXPECT_FALSE(same.before(same, {4, 3}));
  EXPECT_FALSE(same.before(same, {4, 4}));
  // Text and numbers are both chosen to argue for the opposite result, so the 64-bit key must win
  // by itself.
  const ArchiveSortKey small{1, bytes("zzz")}, big{0xFFFFFFFFFFFFFFFFULL, bytes("a")};
  EXPECT_TRUE(small.before(big, {9, 1}));
  EXPECT_FALSE(big.before(small, {1, 9}));
}

TEST(ArchiveSortKeyTest, NumbersMapToKeysInNumericOrder) {
  // Signed values are shifted so that unsigned comparison keeps their order: -1 falls just below
  // 0x8000000000000000 and 0 lands exactly on it.
  EXPECT_EQ(ArchiveSortKey::signedKey(-1), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(ArchiveSortKey::signedKey(0), 0x8000000000000000ULL);
  const std::vector<std::int64_t> ints{std::numeric_limits<std::int64_t>::min(), -5, -1, 0, 1, 1'700'000'000,
                                       std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 1; i < ints.size(); ++i) {
    EXPECT_LT(ArchiveSortKey::signedKey(ints[i - 1]), ArchiveSortKey::signedKey(ints[i])) << ints[i];
  }
  // EXPECT_LE leaves room for -0.0 and 0.0 to share a key, as they are equal numbers.
  const std::vector<double> ratios{-std::numeric_limits<double>::infinity(), -2.5, -0.0, 0.0, 0.375, 0.5, 1.0, 2.0};
  for (std::size_t i = 1; i < ratios.size(); ++i) {
    EXPECT_LE(ArchiveSortKey::ratioKey(ratios[i - 1]), ArchiveSortKey::ratioKey(ratios[i])) << ratios[i];
  }
  // The loop above would also accept one constant key for everything; this strict check rules that
  // out.
  EXPECT_LT(ArchiveSortKey::ratioKey(0.375), ArchiveSortKey::ratioKey(1.0));
}

// A cell is a number from 0 to 7: complete adds 4 to a class of 0 for none, 1 for picture, 2 for
// par2 or 3 for archive. With several class flags set, par2 wins over archive and archive over
// text, so complete, archive and text together give 4 + 3 = 7.
TEST(ArchiveSortKeyTest, CellsFollowTheClassFlags) {
  EXPECT_EQ(archiveSortCell(ArchiveFlags::complete | ArchiveFlags::picture), 5);
  EXPECT_EQ(archiveSortCell({}), 0);
  EXPECT_EQ(archiveSortCell(ArchiveFlags::par2 | ArchiveFlags::archive), 2);
  EXPECT_EQ(archiveSortCell(ArchiveFlags::archive), 3);
  EXPECT_EQ(archiveSortCell(ArchiveFlags::complete | ArchiveFlags::archive | ArchiveFlags::text), 7);
  EXPECT_EQ(archiveSortCell(ArchiveFlags::complete), 4);
}

ArchiveListRow listRow(std::int64_t number) {
  ArchiveListRow row;
  row.row.number = number;
  return row;
}

TEST(ArchiveSortKeyTest, DateKeysUseTheSetsLatestDateOrZeroWhenUnknown) {
  // The stored 12345 must be ignored once the flag says the date is unknown; the row then gets the
  // key of date 0.
  auto undated = listRow(1);
  undated.row.date = 12345;
  undated.row.flags = ArchiveFlags::unknownDate;
  EXPECT_EQ(archiveSortKey(undated, ArchiveSortOrder::date).key, ArchiveSortKey::signedKey(0));

  auto dated = listRow(2);
  dated.row.date = 1000;
  EXPECT_EQ(archiveSortKey(dated, ArchiveSortOrder::date), (ArchiveSortKey{ArchiveSortKey::signedKey(1000), {}}));
  dated.set = ArchiveSetAggregate{.dateHi = 5000};
  EXPECT_EQ(archiveSortKey(dated, ArchiveSortOrder::date).key, ArchiveSortKey::signedKey(5000));
  dated.set->dateHi = 0;  // a set without a date keeps the row's own
  EXPECT_EQ(archiveSortKey(dated, ArchiveSortOrder::date).key, ArchiveSortKey::signedKey(1000));

  auto old = listRow(3);
  old.row.date = -1;
  auto epoch = listRow(4);
  epoch.row.date = 1;
  // Because unknown counts as 0, undated rows sort after dates before the epoch and ahead of later
  // ones. The numbers {3, 1} would decide the first check the other way, so the keys are what
  // settles it.
  const auto undatedKey = archiveSortKey(undated, ArchiveSortOrder::date);
  EXPECT_TRUE(archiveSortKey(old, ArchiveSortOrder::date).before(undatedKey, {3, 1}));
  EXPECT_TRUE(undatedKey.before(archiveSortKey(epoch, ArchiveSortOrder::date), {1, 4}));
}

TEST(ArchiveSortKeyTest, SizeKeysUseTheSetOrTheRowNeverBelowZero) {
  auto row = listRow(1);
  // A negative size is raised to 0 and so ties with an empty row instead of sorting below it.
  row.row.bytes = -40;
  EXPECT_EQ(archiveSortKey(row, ArchiveSortOrder::size).key, ArchiveSortKey::signedKey(0));
  row.row.bytes = 700;
  EXPECT_EQ(archiveSortKey(row, ArchiveSortOrder::size).key, ArchiveSortKey::signedKey(700));
  row.set = ArchiveSetAggregate{.bytes = 90'000};
  EXPECT_EQ(archiveSortKey(row, ArchiveSortOrder::size).key, ArchiveSortKey::signedKey(90'000));
}

TEST(ArchiveSortKeyTest, CompletenessIsPartsSeenTimesFilesKnown) {
  struct Case {
    std::optional<ArchiveSetAggregate> set;
    std::uint32_t setTotal;
    double ratio;
  };
  // The first case is 3/4 of the parts times 2/4 of the files, 0.375. A row without a set counts
  // as whole, surplus parts or files are capped at 1.0, and a set total of 0 leaves the parts
  // ratio alone, as in 1/3.
  const std::vector<Case> cases{
      {ArchiveSetAggregate{.partsSeen = 3, .partsTotal = 4, .files = 2}, 4, 0.375},
      {std::nullopt, 9, 1.0},
      {ArchiveSetAggregate{.partsSeen = 0, .partsTotal = 0, .files = 0}, 0, 0.0},
      {ArchiveSetAggregate{.partsSeen = 5, .partsTotal = 4, .files = 3}, 2, 1.0},
      {ArchiveSetAggregate{.partsSeen = 1, .partsTotal = 3, .files = 0}, 0, 1.0 / 3.0},
  };
  for (const auto& c : cases) {
    auto row = listRow(1);
    row.set = c.set;
    row.row.setTotal = c.setTotal;
    const auto key = archiveSortKey(row, ArchiveSortOrder::completeness);
    EXPECT_EQ(key.key, ArchiveSortKey::ratioKey(c.ratio)) << c.ratio;
    EXPECT_TRUE(key.text.empty());
  }
  auto incomplete = listRow(1);
  incomplete.set = cases[0].set;
  incomplete.row.setTotal = 4;
  EXPECT_TRUE(archiveSortKey(incomplete, ArchiveSortOrder::completeness)
                  .before(archiveSortKey(listRow(2), ArchiveSortOrder::completeness), {1, 2}));
}

TEST(ArchiveSortKeyTest, NameKeysFoldThePostTitleOrTheSubjectName) {
  auto row = listRow(1);
  row.row.subject = "\"Holiday.Part01.RAR\" yEnc (1/20)";
  const auto key = archiveSortKey(row, ArchiveSortOrder::name);
  // The expected title follows the same fallback as the key: the post title first, then the name
  // found in the subject if there is none.
  std::string title = SubjectParser::postTitle(row.row.subject);
  if (title.empty()) title = archiveSubjectName(row.row.subject).name;
  EXPECT_EQ(key, ArchiveSortKey::prefix64(ArchiveSortKey::folded(title)));
  EXPECT_FALSE(key.text.empty());
  for (const auto byte : key.text) EXPECT_FALSE(byte >= 'A' && byte <= 'Z');

  // No subject gives the default key, number 0 with empty text, so such rows come first in this
  // order.
  auto empty = listRow(2);
  EXPECT_EQ(archiveSortKey(empty, ArchiveSortOrder::name), ArchiveSortKey{});

  auto twin = listRow(0);
  twin.row.subject = row.row.subject;
  const auto twinKey = archiveSortKey(twin, ArchiveSortOrder::name);
  EXPECT_EQ(twinKey, key);
  EXPECT_TRUE(twinKey.before(key, {0, 1}));  // same title: by article number
}

TEST(ArchiveSortKeyTest, PosterKeysJoinNameAndEmailKeys) {
  auto row = listRow(1);
  row.row.from = "Jane Doe <Jane@Example.ORG>";
  const auto keys = PosterParts::keys(row.row.from);
  auto expected = bytes(keys.name);
  // The separator byte 1 sorts below printable characters, so a name that is the beginning of a
  // longer one comes first whatever the emails are: "ann" + 1 is less than "anna" + 1.
  expected.push_back(1);
  expected.insert(expected.end(), keys.email.begin(), keys.email.end());
  EXPECT_EQ(archiveSortKey(row, ArchiveSortOrder::posterName), ArchiveSortKey::prefix64(expected));
  auto reversed = bytes(keys.email);
  reversed.push_back(1);
  reversed.insert(reversed.end(), keys.name.begin(), keys.name.end());
  EXPECT_EQ(archiveSortKey(row, ArchiveSortOrder::posterEmail), ArchiveSortKey::prefix64(reversed));

  auto nameless = listRow(2);
  nameless.row.from = "<zed@example.org>";
  const auto namelessKey = archiveSortKey(nameless, ArchiveSortOrder::posterName);
  // Whether a bare address yields an empty name is up to PosterParts, so these checks apply just
  // when it does. The key then begins with the separator and sorts ahead of named posters, even
  // though number 2 is higher than 1.
  if (PosterParts::keys(nameless.row.from).name.empty()) {
    ASSERT_FALSE(namelessKey.text.empty());
    EXPECT_EQ(namelessKey.text[0], 0x01);
    EXPECT_TRUE(namelessKey.before(archiveSortKey(row, ArchiveSortOrder::posterName), {2, 1}));
  }
}

}  // namespace
}  // namespace plimsa
