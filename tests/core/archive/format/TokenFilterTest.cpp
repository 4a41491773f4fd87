/*
 * Pins how a text is cut into hashed words, how a second text is reduced to the words a first one
 * does not account for, and how a filter made from such hashes is sized and probed. Expected
 * values go through the same hashWord as the code under test, so the tables fix which words come
 * out and in what order, not the hash values themselves. The small helpers collect what the
 * callbacks deliver, and wordSet drops order and repeats where mere coverage is compared.
 */
#include "core/archive/format/TokenFilter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace plimsa {
namespace {

// Keeps the callback's order and its repeats, so "abc abc" must come back as two equal hashes.
std::vector<std::uint64_t> tokens(std::string_view text) {
  std::vector<std::uint64_t> out;
  TokenFilter::forEachToken(text, [&](std::uint64_t h) { out.push_back(h); });
  return out;
}

TEST(TokenFilterTest, CuttingTextIntoWords) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Words of one or two characters are dropped: of "Re: ab-cd EFG12 x" just the five-character
  // word is left. Bytes above 0x7F belong to a word, so the accented one is not split, while a dot
  // ends a word.
  const Case cases[] = {
      {"Re: ab-cd EFG12 x", {"efg12"}},
      {"caf\xC3\xA9s and more", {"caf\xC3\xA9s", "and", "more"}},
      {"a b", {}},
      {"", {}},
      {"x.rar.part01", {"rar", "part01"}},
      {"abc abc", {"abc", "abc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> expected;
    for (const auto& w : c.words) expected.push_back(TokenFilter::hashWord(w));
    EXPECT_EQ(tokens(c.text), expected) << c.text;
  }
}

std::set<std::uint64_t> wordSet(std::string_view text) {
  const auto all = tokens(text);
  return {all.begin(), all.end()};
}

std::vector<std::uint64_t> newTokens(std::string_view known, std::string_view text) {
  std::vector<std::uint64_t> out;
  TokenFilter::forEachNewToken(known, text, [&](std::uint64_t h) { out.push_back(h); });
  return out;
}

// A text like the one before gives only the words around where the two differ, and every
// word it has is either given or a word of the one before; texts that differ only inside
// words too short to count give none, either way round.
TEST(TokenFilterTest, ATextLikeAnotherGivesOnlyTheWordsWhereTheyDiffer) {
  struct Case {
    std::string known, text;
    std::vector<std::string> given;  // by forEachNewToken(known, text)
    bool same;                       // no word given either way round
  };
  // A word reaching into the differing stretch is given whole: from "abc1" to "abc2" the shared
  // "abc" does not count alone, "abc2" does. With "vol15+16" the 16 is too short to be given, and
  // "par2" lies in the common end.
  const Case cases[] = {
      {"Holiday [01/12] - \"a.part01.rar\" yEnc (1/30)", "Holiday [01/12] - \"a.part01.rar\" yEnc (2/30)", {}, true},
      {"x yEnc (9/10)", "x yEnc (10/10)", {}, true},
      {"same text", "same text", {}, true},
      {"", "", {}, true},
      {"ab", "ab.", {}, true},
      {"x (99/99)", "x (100/100)", {"100", "100"}, false},  // "100" is a word
      {"Holiday [01/12] - \"a.part01.rar\" (1/30)", "Holiday [02/12] - \"a.part02.rar\" (1/30)", {"part02"}, false},
      {"Holiday [09/12] - \"a.vol07+08.par2\" (1/3)", "Holiday [10/12] - \"a.vol15+16.par2\" (1/3)", {"vol15"}, false},
      {"Holiday [09/12] - \"a.vol07+08.par2\" (1/3)", "Holiday [10/12] - \"a.vol150+16.par2\" (1/3)", {"vol150"}, false},
      {"ab", "abc", {"abc"}, false},
      {"abc", "ab", {}, false},  // "abc" is gone, nothing is new
      {"abc1", "abc2", {"abc2"}, false},
      {"ab cd", "abcd", {"abcd"}, false},
      {"abcd", "ab cd", {}, false},
      {"x 1", "x 1 yes", {"yes"}, false},
      {"yes 1 x", "no 1 x", {}, false},
      {"Yes 1 x", "yes 1 x", {"yes"}, false},  // the same word, not told without hashing
      {"x 1 Yes", "x 1 yes", {"yes"}, false},
      {"a b", "a\xC3\xA9" "b", {"a\xC3\xA9" "b"}, false},
      {"", "new words here", {"new", "words", "here"}, false},
      {"old words", "", {}, false},
      {"report one two", "report three two", {"three"}, false},
      {"report one two", "report one two three", {"two", "three"}, false},  // "two" touches the change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.known + " | " + c.text);
    std::vector<std::uint64_t> expected;
    for (const auto& w : c.given) expected.push_back(TokenFilter::hashWord(w));
    const auto given = newTokens(c.known, c.text);
    EXPECT_EQ(given, expected);
    // Both directions are needed: "abc" to "ab" gives nothing, but "ab" to "abc" gives "abc", so
    // that pair is not the same.
    EXPECT_EQ(given.empty() && newTokens(c.text, c.known).empty(), c.same);
    // Known words plus given words must cover the text, so adding just the given ones to a set
    // that has the known ones loses nothing.
    std::set<std::uint64_t> covered = wordSet(c.known);
    covered.insert(given.begin(), given.end());
    for (const auto h : tokens(c.text)) EXPECT_TRUE(covered.count(h)) << "a word neither given nor known";
  }
}

TEST(TokenFilterTest, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(TokenFilter::hashWord("ABC"), TokenFilter::hashWord("abc"));
  // The literals are split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_NE(TokenFilter::hashWord("\xC3\x9C" "ber"), TokenFilter::hashWord("\xC3\xBC" "ber"));
}

TEST(TokenFilterTest, SizesInWholeBlocks) {
  // Storage grows by 8 words for each 32 hashes begun, with 8 as the least: 33 hashes take 16
  // words, 65 take 24, and none still take 8.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 8}, {1, 8}, {32, 8}, {33, 16}, {64, 16}, {65, 24}};
  for (const auto& [n, words] : cases) {
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i < n; ++i) hashes.push_back(TokenFilter::hashWord("word" + std::to_string(i)));
    const auto filter = TokenFilter::ofHashes(hashes);
    EXPECT_EQ(filter.words().size(), words) << n;
    for (const auto h : hashes) EXPECT_TRUE(filter.mayContain(h));
  }
}

TEST(TokenFilterTest, Probing) {
  const TokenFilter empty;
  EXPECT_FALSE(empty.mayContain(TokenFilter::hashWord("abc")));
  // A text without a word long enough to hash gives nothing to rule it out by, so even an empty
  // filter must admit it.
  EXPECT_TRUE(empty.mayContain(std::string_view("a b")));
  EXPECT_FALSE(empty.mayContain(std::string_view("abc")));
  const std::vector<std::uint64_t> hashes = {TokenFilter::hashWord("ubuntu"), TokenFilter::hashWord("iso")};
  const auto filter = TokenFilter::ofHashes(hashes);
  EXPECT_TRUE(filter.mayContain(std::string_view("Ubuntu ISO")));
  EXPECT_TRUE(filter.mayContain(std::string_view("to")));
  // Not a certainty for one word, but a filter of two words admits few of a thousand others.
  int admitted = 0;
  for (int i = 0; i < 1000; ++i) admitted += filter.mayContain(TokenFilter::hashWord("other" + std::to_string(i)));
  EXPECT_LT(admitted, 50);
}

}  // namespace
}  // namespace plimsa
