#include "core/archive/read/ArchiveMatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/SimdLevel.h"
#include "support/CaseName.h"

namespace plimsa {
namespace {

// One sub-block whose rows hold the subjects in order, all listed. Their subject bytes lie
// end to end in one column, so a word can start in one row and end in the next.
SubBlock subjectsBlock(const std::vector<std::string>& subjects) {
  std::vector<ArchiveRow> rows;
  for (const auto& subject : subjects) {
    ArchiveRow row;
    row.number = static_cast<std::int64_t>(rows.size());
    row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
    row.subject = subject;
    row.from = "poster <p@example.com>";
    row.messageID = "<" + std::to_string(rows.size()) + "@example.com>";
    rows.push_back(std::move(row));
  }
  return ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), 0, "test");
}

// A subject of `length` bytes that begins with `start`. In the subject column each row is
// led by its length, so the row after one ending in "bea" continues the word when its length
// byte reads "c" (99).
std::string ofLength(std::string start, std::size_t length) {
  start.resize(length, '.');
  return start;
}

struct RowsCase {
  std::string name;
  std::string text;
  std::vector<std::string> subjects;
  std::vector<std::int64_t> matched;  // row numbers
  std::string acrossRows = {};        // a word the column holds across a row boundary
};

class ArchiveMatcherRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ArchiveMatcherRows, FindOnlyWordsThatLieWithinOneRow) {
  const RowsCase& c = GetParam();
  const ArchiveSearchQuery query(c.text, std::nullopt);
  const ArchiveMatcher matcher(query);
  const SubBlock sub = subjectsBlock(c.subjects);
  if (!c.acrossRows.empty()) {
    // The case is only worth its name while the column really holds the word across rows.
    std::string column(sub.subjects.bytes.begin(), sub.subjects.bytes.end());
    for (char& ch : column) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch);
    const std::size_t at = column.find(c.acrossRows);
    ASSERT_NE(at, std::string::npos) << "the column does not hold the word";
    for (const ColumnRange r : sub.subjects.ranges) {
      ASSERT_FALSE(at >= r.lower && at + c.acrossRows.size() <= r.upper) << "the word lies within one row";
    }
  }
  ArchiveSearchWork work;
  const auto found = matcher.match(sub, work);
  std::vector<std::int64_t> matched;
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(c.subjects.size()); ++n) {
    if (found && found->has(n)) matched.push_back(n);
    EXPECT_EQ(found && found->has(n), query.matchesByDefinition(c.subjects[static_cast<std::size_t>(n)], ""))
        << "row " << n << " against the definition";
  }
  EXPECT_EQ(matched, c.matched);
  EXPECT_EQ(found ? found->count() : 0, static_cast<std::int64_t>(c.matched.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveMatcherRows,
    ::testing::Values(
        RowsCase{"wordAcrossTwoRows", "beach", {"sunny bea", ofLength("h towel", 99)}, {}, "beach"},
        RowsCase{"wordAcrossRowsBeforeARowThatHoldsIt", "beach", {"x bea", ofLength("h", 99), "a beach day"}, {2}, "beach"},
        RowsCase{"longestOfTwoWordsAcrossRows", "sun beach", {"sun bea", ofLength("h sun", 99), "beach sun"}, {2}, "beach"},
        RowsCase{"wordStartingInALengthByte", "beach", {"x", ofLength("each", 98)}, {}, "beach"},
        RowsCase{"wordEndingAtTheRowEnd", "beach", {"a beach", "beach", "beachbeach"}, {0, 1, 2}},
        RowsCase{"quotedWordAcrossTwoRows", "\"beach\"", {"a bea", ofLength("h b", 99)}, {}, "beach"},
        RowsCase{"quotedWordAtTheRowEdges", "\"beach\"", {"beach", "x beach", "beach y"}, {0, 1, 2}},
        // Plain words are looked for in the stored bytes with capitals folded by one bit, which
        // would also fold the length bytes between rows and control bytes into digits.
        RowsCase{"capitalsInTheStoredBytes", "sunset beach", {"SunSet BEACH", "sunset", "BEACH SUNSET x", "Sunset beac"}, {0, 2}},
        RowsCase{"capitalWordAcrossTwoRows", "beach", {"sunny BEA", ofLength("H towel", 67)}, {}, "beach"},
        RowsCase{"digitsAcrossALengthByte", "2024", {"x 202", ofLength("4 y", 20), "y 2024"}, {2}},
        RowsCase{"digitsBesideControlBytes", "2024", {"x 20\x12" "4", "20\x10" "24 y", "2024", "\x12\x10\x12\x14"}, {1, 2}},
        RowsCase{"wordAtTheColumnEnd", "towel", {ofLength("a", 40), "beach TOWEL"}, {1}}),
    [](const auto& info) { return test::caseName(info.param.name); });

// Plain rows are matched on their bytes, the others decoded: which is which is found for the
// whole column at once, so a row's plainness must not leak into its neighbours through the
// length bytes between them, wherever the rows fall against sixteen-byte steps.
// Subjects of every length up to a few vector steps, thick with the searched letters, so that
// words fall at every offset of a step and across its edges: under every SIMD cap the
// processor allows (AVX2's steps, SSE2's, the bytes alone) the scan finds exactly the rows
// the definition names.
TEST(ArchiveMatcherTest, EverySimdPathFindsTheRowsTheDefinitionNames) {
  std::mt19937 random(61);
  const std::string letters = "beach BEACH towel .-_";
  std::vector<std::string> subjects;
  for (std::size_t length = 0; length < 200; ++length) {
    std::string subject;
    for (std::size_t i = 0; i < length; ++i) subject += letters[random() % letters.size()];
    if (length % 7 == 0 && length >= 5) subject.replace(length / 3, 5, "beach");
    subjects.push_back(subject);
  }
  const SubBlock sub = subjectsBlock(subjects);
  for (const char* text : {"beach", "towel", "be", "h t"}) {
    const ArchiveSearchQuery query(text, std::nullopt);
    const ArchiveMatcher matcher(query);
    for (const SimdLevel level : {SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2}) {
      if (level > processorSimdLevel()) {
        std::printf("[  UNTESTED ] the %s word scan, which this processor cannot run\n", simdLevelName(level));
        continue;
      }
      const ScopedSimdCap capped(level);
      ArchiveSearchWork work;
      const auto found = matcher.match(sub, work);
      for (std::size_t n = 0; n < subjects.size(); ++n) {
        ASSERT_EQ(found && found->has(static_cast<std::int64_t>(n)), query.matchesByDefinition(subjects[n], ""))
            << simdLevelName(level) << ": \"" << text << "\" in row " << n << " \"" << subjects[n] << "\"";
      }
    }
  }
}

TEST(ArchiveMatcherTest, OnlyRowsThatAreNotPlainAreDecoded) {
  const std::vector<std::string> odd = {
      "caf\xC3\xA9 beach",          // a letter beyond ASCII
      "beach caf\xC3\xA9",          // ... as the last bytes
      "=?UTF-8?Q?beach?=",           // an encoded word
      "beach =?",                    // its opening at the very end
      "be\tach",                     // a control byte
      "beach \x7F",                  // DEL
  };
  const std::vector<std::string> plain = {
      "beach =",                     // "=" as the last byte: the next length byte may be "?"
      "? beach",                     // "?" as the first byte after such a length byte
      "beach = ? sunset",            // "=" and "?" apart
      "a long plain subject that spans several steps of sixteen bytes, beach",
      "",
  };
  std::vector<std::string> subjects;
  std::size_t notPlain = 0;
  for (std::size_t i = 0; i < 60; ++i) {
    // Varying lengths move every kind of row across the steps; 63 is "?".
    const std::size_t pad = (i * 7) % 23;
    if (i % 3 == 0) {
      const std::string& text = odd[(i / 3) % odd.size()];
      subjects.push_back((i / 3) % 2 == 0 ? text + std::string(pad, 'x') : std::string(pad, 'x') + text);
      ++notPlain;
    } else if (i % 3 == 1) {
      const std::string& text = plain[(i / 3) % plain.size()];
      // A row of 61 bytes is led by "=": with "?" first, the column holds "=?" across its start.
      subjects.push_back(text.starts_with('?') ? ofLength(text, 61) : std::string(pad, 'y') + text);
    } else {
      subjects.push_back(ofLength("beach =", 63));
    }
  }
  const ArchiveSearchQuery query("beach", std::nullopt);
  const ArchiveMatcher matcher(query);
  const SubBlock sub = subjectsBlock(subjects);
  ArchiveSearchWork work;
  const auto found = matcher.match(sub, work);
  for (std::size_t n = 0; n < subjects.size(); ++n) {
    EXPECT_EQ(found && found->has(static_cast<std::int64_t>(n)), query.matchesByDefinition(subjects[n], "")) << "row " << n;
  }
  EXPECT_EQ(work.rowsDecoded, static_cast<std::int64_t>(notPlain));
  EXPECT_EQ(work.rowsLooked, static_cast<std::int64_t>(subjects.size()));
}

// Rows that are not plain ASCII are matched on their decoded and folded text, part of them
// folded straight from the stored bytes: each kind of such text (valid UTF-8 in and beyond
// the Latin range, Windows-1252, encoded words, C0 and C1 controls that decoding drops,
// broken sequences) matches, as subject and as poster, exactly as the definition says.
TEST(ArchiveMatcherTest, RowsThatAreNotPlainMatchAsTheirDecodedText) {
  const std::vector<std::string> texts = {
      "caf\xC3\xA9 beach",                          // Latin letters in UTF-8
      "CAF\xC3\x89 BEACH",
      "caf\xE9 beach",                               // Windows-1252
      "=?UTF-8?Q?Caf=C3=A9?= beach",                 // an encoded word
      "=?ISO-8859-1?Q?No=EBl_Tester?= <z@x.invalid>",
      "=?UTF-8?Q?broken beach",                      // an opening that is no encoded word
      "be\tach caf\xC3\xA9",                         // a C0 control, dropped by decoding
      "bea\xC2\x85" "ch",                            // a C1 control, dropped by decoding
      "No\xC3\xABl Tester <z@x.invalid>",
      "\xEF\xBC\xA2\xEF\xBC\xA5" "ACH caf\xC3\xA9",  // fullwidth letters, beyond the table
      "na\xC3\xAFve \xE2\x80\x94 beach",                // a dash beyond the table
      "Stra\xC3\x9F" "e beach",                       // a letter folding to two
      "\xC3\x85ngstr\xC3\xB6m",
      "beach caf\xC3",                               // a sequence cut short
      "beach \xC3\xA9\xE9",                           // valid and invalid together
  };
  std::vector<ArchiveRow> rows;
  for (std::size_t i = 0; i < 2 * texts.size(); ++i) {
    ArchiveRow row;
    row.number = static_cast<std::int64_t>(i);
    row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
    // Each text once as a subject (with a plain poster) and once as a poster.
    row.subject = i < texts.size() ? texts[i] : "plain subject";
    row.from = i < texts.size() ? "poster <p@example.com>" : texts[i - texts.size()];
    row.messageID = "<" + std::to_string(i) + "@example.com>";
    rows.push_back(std::move(row));
  }
  const SubBlock sub = ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), 0, "test");
  const std::vector<std::pair<std::string, std::optional<std::string>>> queries = {
      {"beach", std::nullopt},  {"cafe", std::nullopt},    {"caf\xC3\xA9 beach", std::nullopt},
      {"strasse", std::nullopt}, {"angstrom", std::nullopt}, {"naive", std::nullopt},
      {"=?utf-8", std::nullopt}, {"", std::string("noel")},  {"", std::string("No\xC3\xABl T")},
      {"", std::string("beach")}};
  for (const auto& [text, poster] : queries) {
    const ArchiveSearchQuery query(text, poster);
    ArchiveSearchWork work;
    const auto found = ArchiveMatcher(query).match(sub, work);
    bool any = false;
    for (const ArchiveRow& row : rows) {
      const bool expected = query.matchesByDefinition(row.subject, row.from);
      any |= expected;
      EXPECT_EQ(found && found->has(row.number), expected) << text << " / " << poster.value_or("") << ", row " << row.number;
    }
    EXPECT_TRUE(any) << text << " / " << poster.value_or("") << ": the case matches nothing";
  }
}

// A poster text of combining marks alone folds to nothing: it is in every poster, an empty
// one too, so it filters nothing (the matcher once passed over rows without a poster).
TEST(ArchiveMatcherTest, APosterTextThatFoldsToNothingFiltersNothing) {
  std::vector<ArchiveRow> rows;
  for (const std::string from : {"", "poster <p@example.com>", "\xd8\x93"}) {
    ArchiveRow row;
    row.number = static_cast<std::int64_t>(rows.size());
    row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
    row.subject = "a beach";
    row.from = from;
    row.messageID = "<" + std::to_string(rows.size()) + "@example.com>";
    rows.push_back(std::move(row));
  }
  const SubBlock sub = ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), 0, "test");
  for (const std::string text : {"", "beach"}) {
    const ArchiveSearchQuery query(text, std::string("\xd8\x93 "));
    EXPECT_FALSE(query.poster) << text;
    ArchiveSearchWork work;
    const auto found = ArchiveMatcher(query).match(sub, work);
    for (const ArchiveRow& row : rows) {
      EXPECT_TRUE(query.matchesByDefinition(row.subject, row.from)) << text << ", row " << row.number;
      EXPECT_TRUE(found && found->has(row.number)) << text << ", row " << row.number;
    }
  }
}

}  // namespace
}  // namespace plimsa
