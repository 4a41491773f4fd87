/*
 * Checks how a raw subject is taken apart. counters finds texts like "(3/12)" first, and most
 * other readers take that list: partCounterIndex picks the counter of the article parts,
 * fileCounter the one of the files, and the name, the template and the cleaned subject are then
 * read around them. Ranges are byte offsets into the subject they came from and include the lower
 * end but not the upper. Further tests cover the guesses on whether a post holds a file, subjects
 * built to be slow, bytes that are not UTF-8, and ranges that belong to another subject.
 */
#include "core/headers/SubjectParser.h"

#include <gtest/gtest.h>

#include "core/headers/FileKind.h"

namespace plimsa {

using SubjectParser::Counter;

namespace {
// Copies the bytes of a range, so that expected values can be written as text and not as offsets.
std::string text(std::string_view s, ByteRange r) { return std::string(s.substr(r.lower, r.size())); }
}  // namespace

TEST(SubjectParser, TheTypicalSubject) {
  const std::string s = "[03/12] - \"Holiday.part03.rar\" yEnc (017/150) 123456";
  const auto cs = SubjectParser::counters(s);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(text(s, cs[0].range), "[03/12]");
  EXPECT_EQ(cs[0].n, 3);
  EXPECT_EQ(cs[0].total, 12);
  EXPECT_TRUE(cs[0].square);
  EXPECT_EQ(text(s, cs[1].range), "(017/150)");
  // Covers the digits alone, with leading zeros. This is the piece that subjectTemplate replaces
  // with byte 0x01, which gives all parts of a file one template as long as the rest of the
  // subject is equal.
  EXPECT_EQ(text(s, cs[1].numberRange), "017");
  EXPECT_FALSE(cs[1].square);
  EXPECT_EQ(SubjectParser::partCounterIndex(s, cs), 1u);
  EXPECT_EQ(SubjectParser::fileCounter(cs, 1u), (SubjectParser::FileCounter{3, 12}));
  EXPECT_EQ(SubjectParser::fileName(s, cs), "Holiday.part03.rar");
  EXPECT_EQ(SubjectParser::subjectTemplate(s, cs[1]), "[03/12] - \"Holiday.part03.rar\" yEnc (\x01/150) 123456");
  // The quotes are included: the opening one is at offset 10, the name takes 18 bytes, and the
  // closing one at 29 makes the range end at 30.
  EXPECT_EQ(SubjectParser::quotedRange(s), (ByteRange{10, 30}));
  // Counters, the quoted name, yEnc and the number after the part counter are removed, and nothing
  // remains. With keepSize set to true that last number stays.
  EXPECT_EQ(SubjectParser::cleanedSubject(s, cs, false), "");
  EXPECT_EQ(SubjectParser::cleanedSubject(s, cs, true), "123456");
  const auto name = SubjectParser::fileNameRange(s, cs);
  ASSERT_TRUE(name);
  EXPECT_EQ(text(s, name->name), "\"Holiday.part03.rar\"");
  EXPECT_EQ(text(s, name->ext), "rar");
  EXPECT_TRUE(SubjectParser::looksBinary(s));
  // 700 bytes in 5 lines is far too small to count as a file by size, so the answer rests on the
  // subject.
  EXPECT_TRUE(SubjectParser::isFilePost(s, 700, 5));
  EXPECT_EQ(SubjectParser::postTitle(s), "");
}

// A list kept by the caller is emptied and refilled: the same counters as a list of its own.
TEST(SubjectParser, CountersIntoAKeptList) {
  const std::string subjects[] = {
      "Big post 7 [3/10] - \"big.part03.rar\" yEnc (17/30)", "no counters here", "(1/2) [3/4] file 5 of 6 \"x.bin\"",
      "[", "(12/", "a [01/20] b", ""};
  // Starts with five counters, more than the subjects above have, so that entries left over from
  // before would show up in the comparison.
  std::vector<Counter> kept = SubjectParser::counters("(9/9) [8/8] (7/7) [6/6] (5/5)");
  for (const auto& s : subjects) {
    SubjectParser::counters(s, kept);
    EXPECT_EQ(kept, SubjectParser::counters(s)) << s;
  }
}

TEST(SubjectParser, BracketedCounterShapes) {
  struct Case { std::string subject; std::size_t count; std::int64_t n, total; };
  // Around a slash no blanks are allowed, while "of" needs one on each side, a tab included. The
  // closing bracket need not match the opening one, and seven digits are too many. The number may
  // be larger than the total, as in "(7/3)", which a counter without brackets may not have.
  const Case cases[] = {
      {"(1 of 5)", 1, 1, 5}, {"(1of 5)", 0, 0, 0},   {"(1 / 5 )", 0, 0, 0}, {"(1/5]", 1, 1, 5},
      {"(0/5)", 1, 0, 5},    {"[9|10]", 1, 9, 10},   {"(1234567/9)", 0, 0, 0}, {"(1/1234567)", 0, 0, 0},
      {"(", 0, 0, 0},        {"(12", 0, 0, 0},       {"(1 OF\t2)", 1, 1, 2},  {"(7/3)", 1, 7, 3},
  };
  for (const auto& c : cases) {
    const auto cs = SubjectParser::counters(c.subject);
    ASSERT_EQ(cs.size(), c.count) << c.subject;
    // In rows that expect no counter, the numbers are fillers and are not compared.
    if (c.count == 1) {
      EXPECT_EQ(cs[0].n, c.n) << c.subject;
      EXPECT_EQ(cs[0].total, c.total) << c.subject;
      EXPECT_FALSE(cs[0].bare);
    }
  }
}

TEST(SubjectParser, BareCounters) {
  struct Case { std::string subject; bool found; std::string range; };
  // A counter without brackets needs support from the word file before it, which then belongs to
  // the range, or from a quoted name after it. "Episode 3 of 12" has neither and is plain text.
  // The word must stand alone, so "profile" does not count. With a total of 1500, "0003" is
  // accepted and "3" is not.
  const Case cases[] = {
      {"0 of 5", false, ""},
      {"file 3 of 12", true, "file 3 of 12"},
      {"Files 3 of 12 \"a.rar\"", true, "Files 3 of 12"},
      {"Episode 3 of 12", false, ""},
      {"Episode 3 of 12 \"a.mkv\"", true, "3 of 12"},
      {"Disc 0003 of 1500 \"a.iso\"", true, "0003 of 1500"},
      {"Disc 3 of 1500 \"a.iso\"", false, ""},
      {"profile 3 of 12", false, ""},
      {"[x 3 of 12]", false, ""},
      {"5 of 3 \"a\"", false, ""},
  };
  for (const auto& c : cases) {
    const auto cs = SubjectParser::counters(c.subject);
    // Stays null when there is no bare counter, which is what the check below compares with the
    // expected result.
    const Counter* bare = nullptr;
    for (const auto& k : cs) {
      if (k.bare) bare = &k;
    }
    ASSERT_EQ(bare != nullptr, c.found) << c.subject;
    if (bare) {
      EXPECT_EQ(text(c.subject, bare->range), c.range);
      // Marked like a counter in square brackets, so it is treated as counting files and not
      // article parts.
      EXPECT_TRUE(bare->square);
    }
  }
}

TEST(SubjectParser, PartAndFileCounters) {
  const std::string onlySet = "[01/10] \"a.rar\"";
  auto cs = SubjectParser::counters(onlySet);
  // A square counter numbers the files of a set, so it is not taken for a part counter, and
  // fileCounter still reads it with no part index given.
  EXPECT_EQ(SubjectParser::partCounterIndex(onlySet, cs), std::nullopt);
  EXPECT_EQ(SubjectParser::fileCounter(cs, std::nullopt), (SubjectParser::FileCounter{1, 10}));
  const std::string adjacent = "x \"\" (1/2)";
  // Empty quotes are not a name. The part counter after them must be found all the same.
  EXPECT_EQ(SubjectParser::quotedRange(adjacent), std::nullopt);
  cs = SubjectParser::counters(adjacent);
  EXPECT_EQ(SubjectParser::partCounterIndex(adjacent, cs), 0u);
  // Nothing is left once both counters are gone. A fixed word is returned so that callers never
  // get an empty name.
  EXPECT_EQ(SubjectParser::fileName("[1/2] (3/4)", SubjectParser::counters("[1/2] (3/4)")), "unnamed");
}

TEST(SubjectParser, FileNameFallbacks) {
  struct Case { std::string subject, name; };
  // In order of preference: the quoted text with its blanks trimmed, then something that looks
  // like a file name, then the whole text, and "unnamed" for blanks alone. A tag in brackets
  // directly before a name belongs to it.
  const Case cases[] = {
      {"\"  spaced name.mkv \" yEnc", "spaced name.mkv"},
      {"My Upload - Some.File.part01.rar (1/40)", "Some.File.part01.rar"},
      {"just words here", "just words here"},
      {"   ", "unnamed"},
      {"Poster - [Tag] Show.S01E02.mkv yEnc (01/20)", "[Tag] Show.S01E02.mkv"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubjectParser::fileName(c.subject, SubjectParser::counters(c.subject)), c.name) << c.subject;
}

TEST(SubjectParser, HostileSubjectsStayQuick) {
  // Built to make the file-name expression backtrack; a timeout is no match.
  std::string hostile;
  for (int i = 0; i < 100; ++i) hostile += "a[b]";
  // The pairs above make 400 bytes, and these 112 bring the subject to 512, the same length as the
  // row of dots and the row of brackets. What name comes out does not matter here, just that there
  // is one.
  hostile += std::string(112, 'a');
  std::string dots(512, '.');
  std::string brackets;
  while (brackets.size() < 500) brackets += "a [b] c ";
  brackets += "!";
  for (const auto& s : {hostile, dots, brackets, std::string(512, '(')}) {
    EXPECT_FALSE(SubjectParser::fileName(s, SubjectParser::counters(s)).empty());
  }
  // The slowest honest subjects found (every start fails slowly before the name) still
  // get their name: the bound only cuts searches far beyond them.
  std::string slow, dotted;
  for (int i = 0; i < 240; ++i) slow += "a ";
  for (int i = 0; i < 80; ++i) dotted += "a a.a ";
  for (const auto& prefix : {slow, dotted}) {
    // Each prefix is 480 bytes long and the ending adds 7. The exclamation mark keeps the name
    // from running together with the words before it, so "x.mkv" has to be found at the very end.
    const auto s = prefix + "! x.mkv";
    EXPECT_EQ(SubjectParser::fileName(s, SubjectParser::counters(s)), "x.mkv");
  }
}

TEST(SubjectParser, NameRanges) {
  struct Case { std::string subject; std::optional<std::string> name, ext; };
  // No value means that no name was found, while an empty extension means a quoted name without
  // one. Unquoted, the extension may be neither one letter nor six, and it ends at a byte outside
  // ASCII. Digits with a dot, as in "2019.12" or "(1.22)", are not a file name.
  const Case cases[] = {
      {"\"Show.Name.S01E02.mkv\" yEnc (1/20)", "\"Show.Name.S01E02.mkv\"", "mkv"},
      {"\"readme\" yEnc", "\"readme\"", ""},
      {"Some.File.part01.rar - 12 of 40", "Some.File.part01.rar", "rar"},
      {"x.c and a.abcdef", std::nullopt, std::nullopt},
      {"a.mk\xC3\xA9 b", "a.mk", "mk"},
      {"2019.12 only", std::nullopt, std::nullopt},
      {"\"\" photo.jpg", "photo.jpg", "jpg"},
      {"name(1.22)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cs = SubjectParser::counters(c.subject);
    const auto r = SubjectParser::fileNameRange(c.subject, cs);
    // Has to stop the test on a mismatch, because the expected name is dereferenced below.
    ASSERT_EQ(r.has_value(), c.name.has_value()) << c.subject;
    if (r) {
      EXPECT_EQ(text(c.subject, r->name), *c.name);
      EXPECT_EQ(text(c.subject, r->ext), *c.ext);
    }
  }
}

TEST(SubjectParser, FilePostRules) {
  // More than 100000 bytes is enough for any subject; exactly 100000 is not.
  EXPECT_TRUE(SubjectParser::isFilePost("hello", 100001, 0));
  EXPECT_FALSE(SubjectParser::isFilePost("hello", 100000, 0));
  EXPECT_FALSE(SubjectParser::isFilePost("hello", 1239, 20));
  // With 20 lines the size must lie between 1240 and 5260 bytes, both included. That is an average
  // of 62 to 263 bytes a line, which fits encoded data.
  EXPECT_TRUE(SubjectParser::isFilePost("hello", 1240, 20));
  EXPECT_TRUE(SubjectParser::isFilePost("hello", 5260, 20));
  EXPECT_FALSE(SubjectParser::isFilePost("hello", 5261, 20));
  // 1240 bytes in 19 lines is about 65 a line and within the band, so it is the line count that is
  // too low.
  EXPECT_FALSE(SubjectParser::uuShaped(1240, 19 * 0 + 19));
  // Multiplying a line count this large would overflow. The answer must be false at both extremes.
  EXPECT_FALSE(SubjectParser::uuShaped(INT64_MAX, INT64_MAX));
  EXPECT_FALSE(SubjectParser::uuShaped(INT64_MIN, INT64_MAX));
  EXPECT_TRUE(SubjectParser::looksBinary("YENC"));
  EXPECT_TRUE(SubjectParser::looksBinary("x (yEnc)"));
  // yEnc must stand as a word of its own, in any letter case, so a digit right after it spoils the
  // match.
  EXPECT_FALSE(SubjectParser::looksBinary("yEnc2"));
  EXPECT_TRUE(SubjectParser::looksBinary("\"song.mp3\""));
  EXPECT_FALSE(SubjectParser::looksBinary("\"notes.txt\""));
  EXPECT_TRUE(SubjectParser::namesFile("photo01.JPG"));
  EXPECT_TRUE(SubjectParser::namesFile("get setup.exe now"));
  // A name of digits alone is not enough for namesFile, and neither is a text file or an extension
  // with more letters after it, as in "photo.jpgs".
  EXPECT_FALSE(SubjectParser::namesFile("01.jpg"));
  EXPECT_FALSE(SubjectParser::namesFile("readme.txt"));
  EXPECT_FALSE(SubjectParser::namesFile("version 1.5"));
  EXPECT_FALSE(SubjectParser::namesFile("photo.jpgs"));
}

TEST(SubjectParser, CleanedSubjects) {
  struct Case { std::string subject; bool keepSize; std::string cleaned; };
  // A number with a unit such as MB or GB is dropped anywhere, but "1.5 GiB" and "10 k" are not
  // sizes in this sense. A number without a unit is dropped when it follows the part counter,
  // unless keepSize is set. A run of underscores turns into one blank.
  const Case cases[] = {
      {"Holiday Photos [01/10] - \"a.jpg\" yEnc (1/3)", false, "Holiday Photos"},
      {"Album (1/3) 700 MB", false, "Album"},
      {"Album (1/3) 700", false, "Album"},
      {"Album (1/3) 700", true, "Album 700"},
      {"Big 1.5 GB and 1.5 GiB and 10 k", false, "Big and 1.5 GiB and 10 k"},
      {"Two 2 Bytes__here", false, "Two here"},
      {"yenc-Stuff_yEnc", false, "Stuff"},
      {"\xFF bad", false, "\xEF\xBF\xBD bad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubjectParser::cleanedSubject(c.subject, SubjectParser::counters(c.subject), c.keepSize), c.cleaned)
        << c.subject;
  }
}

// Size texts are where the cleaned subject drops sizes, and what the archive's set key
// looks past: the same grammar for both.
TEST(SubjectParser, SizeTexts) {
  struct Case { std::string subject; std::vector<std::string> sizes; };
  // A plain number counts as a size just when it comes right after the part counter, where posts
  // give the byte count. So "12" is found in "(1/3) 12 monkeys" but not in "Album 12 monkeys
  // [1/3]". Decimal points and commas are both accepted, with at most one blank before the unit.
  const Case cases[] = {
      {"Holiday pictures 2024 [1/5] - \"beach_01.jpg\" - 45.3 KB yEnc (1/1)", {"45.3 KB"}},
      {"a 700MB b 2 Bytes c 812 B d 1,5 GB", {"700MB", "2 Bytes", "812 B", "1,5 GB"}},
      {"(45.30 kb) [4 gb]", {"45.30 kb", "4 gb"}},
      {"not sizes: 1.5 GiB, 10 k, x45 KB, 45 KBs, 3  MB, 1.5.", {}},
      {"Album [1/3] - \"a.mkv\" yEnc (1/3) 367001600", {"367001600"}},
      {"Album [1/3] - \"a.mkv\" yEnc (1/3) 700 MB", {"700 MB"}},
      {"Album [1/3] - \"a.mkv\" yEnc (1/3) 12 monkeys", {"12"}},
      {"Album 12 monkeys [1/3]", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const ByteRange& r : SubjectParser::sizeTexts(c.subject, SubjectParser::counters(c.subject))) {
      found.push_back(c.subject.substr(r.lower, r.size()));
    }
    EXPECT_EQ(found, c.sizes) << c.subject;
  }
}

TEST(SubjectParser, PostTitles) {
  struct Case { std::string subject, title; };
  // Repeated dashes shrink to one, and dashes at the ends go, the long dash included. A word with
  // a dot is dropped when its ending is a known file type, so "photo01.jpg" goes and "word.bogus"
  // stays. Encoded words are decoded.
  const Case cases[] = {
      {"Some - - Title!", "Some - Title!"},
      {"- Some Title -", "Some Title"},
      {"Album (1/3) 700 MB", "Album MB"},
      {"Nice Pics photo01.jpg (1/2)", "Nice Pics"},
      {"Keep word.bogus here", "Keep word.bogus here"},
      {"\xE2\x98\x85\xE2\x98\x85", ""},
      {"\xE2\x98\x85\xE2\x98\x85 yEnc", "\xE2\x98\x85\xE2\x98\x85"},
      {"=?UTF-8?B?w6l0w6k=?= (1/2)", "\u00E9t\u00E9"},
      {"\xE2\x80\x94 \xC3\xA9t\xC3\xA9 \xE2\x80\x94", "\u00E9t\u00E9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SubjectParser::postTitle(c.subject), c.title) << c.subject;
}

TEST(SubjectParser, FileStems) {
  struct Case { std::string name, stem; };
  // Endings are taken off one after another from the right: "y.zip.part01.rar.001" loses its
  // volume number, ".rar" and ".part01", and keeps ".zip". An ending is kept when nothing, or just
  // a blank, would be left before it. Other dots stay, so the year and the resolution remain in
  // the stem.
  const Case cases[] = {
      {"Holiday.part03.rar", "Holiday"}, {"x.vol03+04.par2", "x"},         {"x.7z.001", "x"},
      {"Movie.2019.1080p.mkv", "Movie.2019.1080p"}, {"a.tar.gz", "a.tar.gz"}, {"a.b.c.d.txt", "a.b.c.d"},
      {"y.zip.part01.rar.001", "y.zip"}, {".nfo", ".nfo"},                  {" .rar", " .rar"},
      {"book.EPUB", "book"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubjectParser::fileStem(c.name), c.stem) << c.name;
}

TEST(SubjectParser, RangeRemoval) {
  EXPECT_EQ(SubjectParser::removeRanges("abcdef", {}), "abcdef");
  // The ranges may come in any order. Both refer to the original text, so taking out 'a' must not
  // shift the place of 'd'.
  EXPECT_EQ(SubjectParser::removeRanges("abcdef", {{3, 4}, {0, 1}}), "bcef");
  EXPECT_EQ(SubjectParser::removeRanges("abcdef", {{1, 3}, {2, 6}}), "adef");  // overlapping one ignored
}

}  // namespace plimsa

namespace plimsa {

// Counters and name ranges found in other bytes must not make a reader leave the subject.
TEST(SubjectParser, ForeignRangesStayInsideTheSubject) {
  // Its counter and name lie well past the four bytes of "tiny", so reading them there without a
  // bounds check would go beyond the end.
  const std::string longer = "a long subject with \"name.rar\" yEnc (001/100)";
  const auto cs = SubjectParser::counters(longer);
  const auto name = SubjectParser::fileNameRange(longer, cs);
  ASSERT_TRUE(name);
  const std::string shorter = "tiny";
  EXPECT_EQ(SubjectParser::postTitle(shorter, &cs, &name), "tiny");
  EXPECT_EQ(SubjectParser::cleanedSubject(shorter, cs, false), "tiny");
  // The range of the number is cut back to the end of the text, so the placeholder is added after
  // it.
  EXPECT_EQ(SubjectParser::subjectTemplate(shorter, cs.back()), "tiny\x01");
  EXPECT_EQ(SubjectParser::fileName(shorter, cs), "tiny");
}

}  // namespace plimsa

namespace plimsa {

// Subjects are raw bytes: invalid UTF-8 becomes U+FFFD only in the texts made from them.
TEST(SubjectParser, InvalidUtf8Subjects) {
  const std::string s = "\xFF \"n\xE9.jpg\" yEnc (01/02)";
  const auto cs = SubjectParser::counters(s);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(SubjectParser::fileName(s, cs), "n\uFFFD.jpg");
  EXPECT_EQ(SubjectParser::subjectTemplate(s, cs[0]), "\uFFFD \"n\uFFFD.jpg\" yEnc (\x01/02)");
  // Keeps the bytes as they came, where subjectTemplate above puts U+FFFD. The two differ for such
  // a subject, so one can't stand in for the other.
  EXPECT_EQ(SubjectParser::templateBytes(s, cs[0]), "\xFF \"n\xE9.jpg\" yEnc (\x01/02)");
  EXPECT_EQ(SubjectParser::cleanedSubject(s, cs, false), "\uFFFD");
  EXPECT_TRUE(SubjectParser::looksBinary(s));
  // Works on bytes and does not decode, so the odd byte comes back unchanged.
  EXPECT_EQ(SubjectParser::fileStem("n\xE9.jpg"), "n\xE9");
}

}  // namespace plimsa
