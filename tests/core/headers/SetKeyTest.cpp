/*
 * Checks the keys by which single files are gathered into sets. baseName, series and seriesSplit
 * take the varying part out of a file name or title, and SetKey::make combines the result with the
 * poster, the cleaned subject and the file total. Its result holds a primary key, perhaps an
 * alias, the keys to look up in other sets and the keys to register for others to find.
 * SetKey::keys must reach the same result from a subject template alone. A key is a prefix letter,
 * the poster and a text, joined by byte 0x1F, so keys of different posters do not meet.
 */
#include "core/headers/SetKey.h"

#include <gtest/gtest.h>

#include "core/headers/SubjectParser.h"

namespace plimsa {

using SetKey::Rule;

namespace {
// Builds the expected key for the poster "me", with byte 0x1F between the parts.
std::string key(char prefix, std::string_view text) { return std::string(1, prefix) + "\x1F" "me\x1F" + std::string(text); }
}  // namespace

TEST(SetKey, BaseNames) {
  struct Case { std::string name, base; bool family; };
  // The flag tells whether an ending of the archive family was removed. Three digits count as a
  // volume number but two do not, so "Holiday.01" stays whole. ".rar" is kept because nothing
  // would be left of it, and "vol007-008" stays because the block range is written with a plus
  // sign.
  const Case cases[] = {
      {"Holiday.part03.rar", "Holiday", true}, {"Holiday.vol007+008.par2", "Holiday", true},
      {"Holiday.par2", "Holiday", true},       {"Holiday.7z.001", "Holiday", true},
      {"Holiday.zip.002", "Holiday", true},    {"Holiday.001", "Holiday", true},
      {"Holiday.r17", "Holiday", true},        {"Holiday.r017", "Holiday", true},
      {"Holiday.nfo", "Holiday", true},        {"Holiday.01", "Holiday.01", false},
      {"Holiday.jpg", "Holiday.jpg", false},   {".rar", ".rar", false},
      {"Holiday.vol007-008.par2", "Holiday.vol007-008", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SetKey::baseName(c.name), (SetKey::BaseName{c.base, c.family})) << c.name;
}

TEST(SetKey, SeriesReadings) {
  EXPECT_EQ(SetKey::series("Album - 01.jpg"), (SetKey::Series{"album", "Album", "album 01.jpg", "album 01", std::nullopt, true}));
  // Here the number is replaced by byte 0x1E and the extension stays in the key, so "Book 03.pdf"
  // is keyed apart from a series of another file type. "Album - 01.jpg" is keyed by its name
  // alone.
  EXPECT_EQ(SetKey::series("Book 03.pdf"), (SetKey::Series{"book\x1E.pdf", "Book", "book 03.pdf", "book 03", "book", true}));
  // The 2019 is not taken as a running number, so the key is the whole name in lower case.
  const auto movie = SetKey::series("Movie.2019.mkv");
  EXPECT_FALSE(movie.numbered);
  EXPECT_EQ(movie.key, "movie.2019.mkv");
  const auto digits = SetKey::series("0012.jpg");
  // A name of digits alone has no text to key on. Its key is built from the digit count, 4 for
  // "0012", and its name stays empty.
  EXPECT_EQ(digits.key, "#4");
  EXPECT_EQ(digits.name, "");
}

TEST(SetKey, SeriesSplits) {
  // The 3 is replaced, not the 02 of "S02". The literal is written in two pieces because the 'e'
  // of "extra" would otherwise be read as part of the hex escape.
  EXPECT_EQ(SetKey::seriesSplit("Show S02 Part 3 Extra"), (SetKey::Split{"show s02 part\x1E" "extra", "Show S02 Part Extra"}));
  EXPECT_EQ(SetKey::seriesSplit("Show 3 a very long tail"), std::nullopt);
  EXPECT_EQ(SetKey::seriesSplit("Show (12)"), (SetKey::Split{"show", "Show"}));
  // A matching pair of brackets goes away together with its number, as in the line above. Here the
  // brackets do not match, so both stay in the key and in the shown text.
  EXPECT_EQ(SetKey::seriesSplit("Show [12)"), (SetKey::Split{"show [\x1E)", "Show [ )"}));
  EXPECT_EQ(SetKey::seriesSplit("no digits"), std::nullopt);
  EXPECT_EQ(SetKey::seriesSplit("x 1234567890"), std::nullopt);
}

TEST(SetKey, ArchiveVolume) {
  // The subject is empty and the total 0, so the keys come from the file name alone. That also
  // leaves nothing to build an alias from.
  const auto k = SetKey::make("Holiday.part03.rar", "me", "", 0);
  EXPECT_EQ(k.primary, key('A', "holiday"));
  EXPECT_EQ(k.alias, std::nullopt);
  EXPECT_EQ(k.displayName, "Holiday");
  EXPECT_TRUE(k.archiveFamily);
  EXPECT_TRUE(k.lookups.empty());
  EXPECT_TRUE(k.registers.empty());
  EXPECT_EQ(k.companionMark, "C\x1Fme");
}

TEST(SetKey, Par2Companion) {
  const auto k = SetKey::make("Holiday.vol007+008.par2", "me", "", 0);
  // The same primary key as that of Holiday.part03.rar, so the recovery files and the archive
  // volumes land in one set without a lookup.
  EXPECT_EQ(k.primary, key('A', "holiday"));
  ASSERT_EQ(k.lookups.size(), 2u);
  EXPECT_EQ(k.lookups[0].key, key('N', "holiday"));
  EXPECT_EQ(k.lookups[0].rule, Rule::members);
  ASSERT_TRUE(k.lookups[0].name);
  EXPECT_EQ(k.lookups[0].name->name, "Holiday");
  EXPECT_EQ(k.lookups[1], (SetKey::Lookup{key('K', "holiday"), Rule::members, std::nullopt}));
  // The second entry is the same text that an archive volume of this poster carries as its
  // companionMark. Both sides have to spell it alike, or the volume can't tell that the poster has
  // companions.
  EXPECT_EQ(k.registers, (std::vector<std::string>{key('N', "holiday"), "C\x1Fme"}));
}

TEST(SetKey, PictureSeries) {
  const auto k = SetKey::make("IMG_0001.jpg", "me", "", 0);
  // The primary key is the full name of this one file, underscore included. What joins the
  // pictures is the series key "img", which is both looked up and registered; in those keys the
  // underscore has become a blank.
  EXPECT_EQ(k.primary, key('F', "img_0001.jpg"));
  EXPECT_FALSE(k.archiveFamily);
  ASSERT_EQ(k.lookups.size(), 2u);
  EXPECT_EQ(k.lookups[0].key, key('N', "img"));
  EXPECT_EQ(k.lookups[0].rule, Rule::series);
  EXPECT_TRUE(k.lookups[0].name);
  EXPECT_EQ(k.lookups[1], (SetKey::Lookup{key('N', "img 0001"), Rule::companionsOnly, std::nullopt}));
  EXPECT_EQ(k.registers, (std::vector<std::string>{key('N', "img")}));
}

TEST(SetKey, SubjectKeys) {
  // Two different file names with the same subject and total. The subject then decides the primary
  // key, without regard to case, while displayName keeps the case of the subject it was made from.
  const auto a = SetKey::make("a.jpg", "me", "Holiday PHOTOS", 12);
  const auto b = SetKey::make("b.jpg", "me", "holiday photos", 12);
  EXPECT_EQ(a.primary, b.primary);
  // The total is part of the key, so equal subjects with different totals stay apart. Without a
  // total the prefix is T and the subject stands alone. The literal is split so that "12" is not
  // taken into the hex escape.
  EXPECT_EQ(a.primary, key('S', "holiday photos\x1F" "12"));
  EXPECT_EQ(SetKey::make("a.jpg", "me", "Holiday", 0).primary, key('T', "holiday"));
  EXPECT_EQ(a.displayName, "Holiday PHOTOS");
  ASSERT_GE(a.lookups.size(), 2u);
  EXPECT_EQ(a.lookups[0], (SetKey::Lookup{key('K', "holiday photos"), Rule::companionsOnly, std::nullopt}));
  EXPECT_EQ(a.registers.front(), key('K', "holiday photos"));
}

// A subject of nothing but counters, name and size leaves no subject to key on: the file
// total of one poster's numbered run is its alias, once the run has two files or more.
TEST(SetKey, NameOnlySubjectsOfANumberedRun) {
  const auto a = SetKey::make("Show.S01E01.mkv", "me", "", 14);
  const auto b = SetKey::make("Show.S01E02.mkv", "me", "", 14);
  EXPECT_EQ(a.primary, key('F', "show.s01e01.mkv"));
  // The subject text between the separators is empty, which leaves the poster and the total 14 to
  // tell such runs apart.
  EXPECT_EQ(a.alias, key('S', "\x1F" "14"));
  EXPECT_EQ(b.alias, a.alias);
  EXPECT_EQ(SetKey::make("Show.S01E01.mkv", "you", "", 14).alias, std::string("S\x1Fyou\x1F\x1F" "14"));
  EXPECT_EQ(SetKey::make("Show.S01E01.mkv", "me", "", 1).alias, std::nullopt);
  EXPECT_EQ(SetKey::make("Show.S01E01.mkv", "me", "", 0).alias, std::nullopt);
  // Archive volumes keep their own alias, by subject.
  EXPECT_EQ(SetKey::make("Show.part01.rar", "me", "", 14).alias, std::nullopt);
}

TEST(SetKey, KeysFromStoredTemplateEqualMake) {
  // The samples cover an archive volume, a picture series, a title with a book number, a bare file
  // name, and sizes written with and without a unit.
  const std::string subjects[] = {
      "[03/12] - \"Holiday.part03.rar\" yEnc (017/150) 123456",
      "Holiday Photos [01/10] - \"IMG_0001.jpg\" yEnc (1/3)",
      "My Book - \"Book 03.pdf\" (1/1)",
      "Some.Show.S01E02.mkv (05/99) 700 MB",
      "[02/14] - \"Some.Show.S01E02.mkv\" - 350 MB yEnc (1/9)",
  };
  for (const auto& s : subjects) {
    const auto cs = SubjectParser::counters(s);
    const auto part = SubjectParser::partCounterIndex(s, cs);
    ASSERT_TRUE(part) << s;
    const auto tmpl = SubjectParser::subjectTemplate(s, cs[*part]);
    const auto fc = SubjectParser::fileCounter(cs, part);
    // Both settings are tried because the size text at the end of some samples stays in the
    // cleaned subject when keepSize is true, and that changes the keys.
    for (const bool keepSize : {false, true}) {
      const auto direct = SetKey::make(SubjectParser::fileName(s, cs), "me",
                                       SubjectParser::cleanedSubject(s, cs, keepSize), fc ? fc->total : 0);
      // The template has a placeholder where the part number was. Reading it must give the same
      // counters, name and cleaned subject as the original, or keys made later from the template
      // would split the set.
      EXPECT_EQ(SetKey::keys(tmpl, "me", keepSize), direct) << s;
    }
  }
}

TEST(SetKey, SeriesTitleAndSetKind) {
  const auto sr = SetKey::series("Album - 01.jpg");
  // A numbered name of the same series gives the title. The bare word "Album" has no number to
  // remove and gives nothing, in either letter case.
  EXPECT_EQ(SetKey::seriesTitle("Album - 02.jpg", sr), "Album");
  EXPECT_EQ(SetKey::seriesTitle("album", sr), std::nullopt);
  EXPECT_EQ(SetKey::seriesTitle("Album", sr), std::nullopt);
  using K = FileKind;
  // An archive as the last argument wins over a picture. An archive as the first argument holds
  // against par2 and text, but gives way to a picture when the count is 0; with a count of 2 it
  // also holds against a video.
  EXPECT_EQ(SetKey::setKind(K::picture, 0, K::archive), K::archive);
  EXPECT_EQ(SetKey::setKind(K::picture, 0, K::video), K::picture);
  EXPECT_EQ(SetKey::setKind(K::archive, 2, K::video), K::archive);
  EXPECT_EQ(SetKey::setKind(K::archive, 0, K::par2), K::archive);
  EXPECT_EQ(SetKey::setKind(K::archive, 0, K::text), K::archive);
  EXPECT_EQ(SetKey::setKind(K::archive, 0, K::picture), K::picture);
}

}  // namespace plimsa

#include "core/headers/FileKey.h"

namespace plimsa {

// The typical subject from its counters to its file key and set keys.
TEST(SetKey, TheTypicalSubjectEndToEnd) {
  const std::string s = "[03/12] - \"Holiday.part03.rar\" yEnc (017/150) 123456";
  const std::string next = "[03/12] - \"Holiday.part03.rar\" yEnc (018/150) 123457";
  const auto cs = SubjectParser::counters(s);
  const auto part = SubjectParser::partCounterIndex(s, cs);
  ASSERT_TRUE(part);
  const auto tmpl = SubjectParser::subjectTemplate(s, cs[*part]);
  const auto key = FileKey::hash(tmpl, "me", cs[*part].total);
  // The file key is the hash of three texts: the template, the poster and the part total written
  // as a decimal number. The line after it gets the same key without building the template first.
  EXPECT_EQ(key, FileKey::fnv1a({tmpl, "me", "150"}));
  EXPECT_EQ(key, FileKey::hashBytes(s, cs[*part], "me", 150));
  const auto ncs = SubjectParser::counters(next);
  // The byte count differs, so the template does too: only the part number is replaced.
  EXPECT_NE(FileKey::hashBytes(next, ncs[1], "me", 150), key);
  const auto keys = SetKey::keys(tmpl, "me", false);
  EXPECT_EQ(keys.primary, "A\x1Fme\x1Fholiday");
  EXPECT_EQ(keys.displayName, "Holiday");
  EXPECT_TRUE(keys.archiveFamily);
  EXPECT_EQ(keys.alias, std::nullopt);  // the cleaned subject is empty
  EXPECT_TRUE(keys.lookups.empty());
  EXPECT_TRUE(keys.registers.empty());
  EXPECT_EQ(keys.companionMark, "C\x1Fme");
}

}  // namespace plimsa
