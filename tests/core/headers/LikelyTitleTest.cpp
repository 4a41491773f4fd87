/*
 * Feeds subjects as posters write them to LikelyTitle::read and checks the words, the marker, the
 * shown title and the grouping key that come out. The later tests take the steps below it one at a
 * time: a text is cut into tokens, and classify or isReleaseTag then looks at the token list from
 * a given index. Words are compared through PackedWord, which holds a short word in one integer.
 * Tokens, ranges and sizes are byte offsets into the subject, so a token list is of use only
 * together with the text it was made from.
 */
#include "core/headers/LikelyTitle.h"

#include <gtest/gtest.h>

#include "core/headers/TitleTokens.h"

namespace plimsa {
namespace {

using LikelyTitle::Marker;
using Words = std::vector<std::string>;

// The words and the work are the lower-cased forms that get compared, while shown keeps the letter
// case of the subject. An empty work means that no marker was found.
struct ReadingCase {
  std::string subject;
  Words words;
  Words work;
  std::string shown;
};

TEST(LikelyTitleTest, ReadingsOfSubjects) {
  // Reading stops at the marker: "Holiday 2019 trip 2021" keeps the first year and drops what
  // follows it. "Rocky II REPACK" reads II as the number 2 because a release tag follows, but in
  // "Rocky II Extra" an ordinary word follows, so "ii" stays a word and there is no marker. A
  // group in brackets is dropped at the start of a subject and kept at its end.
  const ReadingCase cases[] = {
      {"Show.Name.S01E02.720p.HDTV", {"show", "name"}, {"s01e02"}, "Show Name S01E02"},
      {"Show Name S01E03", {"show", "name"}, {"s01e03"}, "Show Name S01E03"},
      {"Movie.Title.2019.1080p.BluRay.x264-GRP", {"movie", "title"}, {"y2019"}, "Movie Title (2019)"},
      {"Movie 2", {"movie"}, {"2"}, "Movie 2"},
      {"Rocky II REPACK", {"rocky"}, {"2"}, "Rocky 2"},
      {"Rocky II Extra", {"rocky", "ii", "extra"}, {}, "Rocky II Extra"},
      {"IMG 0001 [1/40] - \"IMG_0001.jpg\" yEnc (1/3)", {"img", "0001"}, {"f40"}, "IMG 0001"},
      {"(1/40) - \"Some.Show.part01.rar\"", {"some", "show"}, {"p1"}, "Some Show Piece 1"},
      {"(2/40) - \"Some.Show.part02.rar\"", {"some", "show"}, {"p2"}, "Some Show Piece 2"},
      {"[Group] Title", {"title"}, {}, "Title"},
      {"Title [Group]", {"title", "group"}, {}, "Title Group"},
      {"", {}, {}, ""},
      {"Re: yEnc (1/3) 12 [4/5]", {}, {}, ""},
      {"Holiday 2019 trip 2021", {"holiday"}, {"y2019"}, "Holiday (2019)"},
      {"=?UTF-8?B?SG9saWRheSBwaWN0dXJlcw==?=", {"holiday", "pictures"}, {}, "Holiday pictures"},
  };
  for (const auto& c : cases) {
    const auto r = LikelyTitle::read(c.subject, "poster", true);
    EXPECT_EQ(r.words, c.words) << c.subject;
    EXPECT_EQ(r.work, c.work) << c.subject;
    EXPECT_EQ(r.shown, c.shown) << c.subject;
    // Key 0 is reserved for subjects that leave no words, such as "" or one made up of counters
    // and numbers. The comparison runs both ways, so a subject with words must not hash to 0
    // either.
    EXPECT_EQ(r.key == 0, c.words.empty()) << c.subject;
    // With false as the last argument the texts for display stay empty, but the key and the words
    // must be the same. Otherwise one subject would fall into different groups depending on how it
    // was read.
    const auto quiet = LikelyTitle::read(c.subject, "poster", false);
    EXPECT_EQ(quiet.key, r.key) << c.subject;
    EXPECT_EQ(quiet.words, r.words) << c.subject;
    EXPECT_TRUE(quiet.work.empty());
    EXPECT_TRUE(quiet.shown.empty());
  }
}

TEST(LikelyTitleTest, KeysSeparatePostersAndMembers) {
  // This subject and "Show Name S01E03" both reduce to the words show and name, so the key has to
  // take in more than the words to tell the two episodes apart.
  const auto a = LikelyTitle::key("Show.Name.S01E02.720p.HDTV", "Ann <a@x>");
  EXPECT_NE(a, LikelyTitle::key("Show.Name.S01E02.720p.HDTV", "Bob <b@x>"));
  // The poster is compared without regard to case or to blanks at either end.
  EXPECT_EQ(a, LikelyTitle::key("Show.Name.S01E02.720p.HDTV", " \tANN <A@X> "));
  EXPECT_NE(a, LikelyTitle::key("Show Name S01E03", "Ann <a@x>"));
  // With the counter (1/40) alone no f marker is made.
  EXPECT_EQ(LikelyTitle::read("IMG 0001 (1/40)", "p", true).work, Words{});
  EXPECT_EQ(LikelyTitle::rulesVersion, 3u);
}

TEST(TitleTokensTest, PackedWords) {
  // The first character goes into the lowest byte: 'a' is 0x61 and 'b' is 0x62, which gives
  // 0x6261. Upper case is folded first, so "AB" packs to the same number.
  EXPECT_EQ(PackedWord::pack("ab"), 0x6261u);
  EXPECT_EQ(PackedWord::pack("AB"), 0x6261u);
  EXPECT_EQ(PackedWord::pack(""), 0u);
  // Nine bytes do not fit into 64 bits, and such a word packs to 0, the same as an empty one.
  EXPECT_EQ(PackedWord::pack("123456789"), 0u);
  EXPECT_NE(PackedWord::pack("episode"), 0u);
  // The last entry is too long and packs to 0. The set must still deny holding 0, or else a word
  // too long to pack would match it.
  const PackedWordSet set{"yenc", "re", "123456789"};
  EXPECT_TRUE(set.contains("YEnc"));
  EXPECT_FALSE(set.contains("yen"));
  EXPECT_FALSE(set.contains(std::uint64_t{0}));
}

// Cuts the whole text into tokens, with no ranges left out, and classifies from the first token.
// hasWords tells classify whether title words came before, which some rules depend on.
std::optional<Marker> markerOf(const std::string& text, bool hasWords = false) {
  const auto toks = LikelyTitle::tokens(text, 0, text.size(), {});
  return LikelyTitle::classify(toks, 0, text, hasWords);
}

TEST(TitleTokensTest, MarkerRules) {
  // A Marker holds the number of tokens it used up, the text for comparing and the text for
  // showing. "S01E02" is one token and "S01 E02" two, yet both compare as "s01e02". "3 of 5" needs
  // words before it and a number no larger than the total. A date needs two digits for the month
  // and a real month, so "2019 3 15" and "2019 13 01" are refused.
  const struct {
    std::string text;
    bool hasWords;
    std::optional<Marker> marker;
  } cases[] = {
      {"S01E02", false, Marker{1, "s01e02", "S01E02"}},
      {"s1e2", false, Marker{1, "s01e02", "S01E02"}},
      {"S01 E02", false, Marker{2, "s01e02", "S01E02"}},
      {"s12345e1", false, std::nullopt},
      {"1x02", false, Marker{1, "s01e02", "S01E02"}},
      {"1x2", false, std::nullopt},
      {"123x02", false, std::nullopt},
      {"Ep 7", false, Marker{2, "e7", "E7"}},
      {"E07", false, Marker{1, "e7", "E7"}},
      {"e1234", false, std::nullopt},
      {"Part II", false, Marker{2, "2", "Part 2"}},
      {"Part I", false, Marker{2, "1", "Part 1"}},
      {"Pt.3", false, Marker{2, "3", "Part 3"}},
      {"CD1", false, Marker{1, "d1", "Disc 1"}},
      {"Disc 1", false, Marker{2, "d1", "Disc 1"}},
      {"Issue 5", false, Marker{2, "vol5", "Vol 5"}},
      {"#5", false, Marker{1, "vol5", "Vol 5"}},
      {"DVD5", false, Marker{1, "d5", "Disc 5"}},
      {"2019 03 15", false, Marker{3, "d20190315", "2019-03-15"}},
      {"2019 3 15", false, std::nullopt},
      {"2019 13 01", false, std::nullopt},
      {"3 of 5", true, Marker{3, "3", "3 of 5"}},
      {"3 of 5", false, std::nullopt},
      {"5 of 3", true, std::nullopt},
      {"set2", true, Marker{1, "set2", "Set 2"}},
      {"episodes", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(markerOf(c.text, c.hasWords), c.marker) << c.text;
}

TEST(TitleTokensTest, ReleaseTagsSizesAndHashes) {
  // Tags such as "WEB-DL" and "H.264" are more than one token, since '-' and '.' separate tokens,
  // so isReleaseTag gets the whole list and an index.
  auto tag = [](const std::string& text) {
    const auto toks = LikelyTitle::tokens(text, 0, text.size(), {});
    return LikelyTitle::isReleaseTag(toks, 0, text);
  };
  for (const char* yes : {"WEB-DL", "x264", "REPACK", "Remastered", "v2", "H.264", "DTS-HD", "10-bit"}) {
    EXPECT_TRUE(tag(yes)) << yes;
  }
  for (const char* no : {"v", "v2a", "holiday"}) EXPECT_FALSE(tag(no)) << no;
  // The offsets below pick out "700MB" at 0 to 5, "700" at 6 to 9, "4GB" at 10 to 13 and "15k" at
  // 14 to 17. The bare number is refused because it has no unit.
  const std::string sizes = "700MB 700 4GB 15k";
  EXPECT_TRUE(LikelyTitle::isSizeWithUnit(sizes, 0, 5));
  EXPECT_FALSE(LikelyTitle::isSizeWithUnit(sizes, 6, 9));
  EXPECT_TRUE(LikelyTitle::isSizeWithUnit(sizes, 10, 13));
  EXPECT_TRUE(LikelyTitle::isSizeWithUnit(sizes, 14, 17));
  for (const std::string yes : {"a3f5c9e0b1d2", "123456789012", "q8w7e6r5t4y3u2i1"}) {
    EXPECT_TRUE(LikelyTitle::looksLikeHash(yes, 0, yes.size())) << yes;
  }
  // These fail for different reasons: the first has no digit, the second has 11 characters where
  // the accepted 12-character one has one more, and the third has a single digit among its
  // letters.
  for (const std::string no : {"abcdefabcdef", "a3f5c9e0b1d", "zzzzzzzzzzzzzzz1"}) {
    EXPECT_FALSE(LikelyTitle::looksLikeHash(no, 0, no.size())) << no;
  }
}

TEST(TitleTokensTest, TokensSkipCuts) {
  const std::string s = "Show.Name-S01E02 [x]";
  const auto toks = LikelyTitle::tokens(s, 0, s.size(), {});
  ASSERT_EQ(toks.size(), 4u);
  // A token is its start, the offset just past its end, and the byte before it. S01E02 covers
  // bytes 10 to 15 and follows a '-'. At the start of the text there is no such byte, so before is
  // 0.
  EXPECT_EQ(toks[2], (LikelyTitle::Token{10, 16, '-'}));
  EXPECT_EQ(toks[0].before, 0);
  // A cut in the middle of a word splits it.
  const auto cut = LikelyTitle::tokens(s, 0, s.size(), {ByteRange{2, 3}});
  EXPECT_EQ(cut[0], (LikelyTitle::Token{0, 2, 0}));
  // The byte before is read from the text itself, even where that byte was cut out: 'o' at offset
  // 2 is in the cut and is still reported.
  EXPECT_EQ(cut[1], (LikelyTitle::Token{3, 4, 'o'}));
}

}  // namespace
}  // namespace plimsa
