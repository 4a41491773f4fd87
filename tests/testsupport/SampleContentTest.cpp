/*
 * Reads the installed sample posts back over NNTP and compares them with the catalogue kept by the
 * install. `decodeParts` rebuilds files from the yEnc bodies that the overview lines point to, so
 * the picture and file tests check subjects, numbers, dates and content along one path. Expected
 * dates are counted from `kNow`, which lets them be compared as exact strings. The last two tests
 * install twice, with the same and with a later time, to show that the time given is what the
 * dates depend on.
 */
#include "tests/testsupport/SampleKit.h"

#include "core/base/CRC32.h"
#include "core/download/YEnc.h"
#include "core/headers/DateParser.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace plimsa::testsupport::test {
namespace {

namespace SC = SampleContent;

// The decoded bytes of a file from its posted bodies, by file name, in part order.
std::map<std::string, Bytes> decodeParts(SampleServer& sample, const std::vector<Over>& overs) {
  // Keyed by file name, then by the part's begin offset. The ordered inner map puts the parts in
  // file order, whatever order the overview lists them in.
  std::map<std::string, std::map<std::int64_t, Bytes>> parts;
  auto client = sample.connect();
  for (const auto& over : overs) {
    const auto body = sample.body(*client, over.messageID);
    // A body the server does not give is skipped without a failure here; the loss shows later, as
    // a file that is too short or absent from the result.
    if (!body) continue;
    // Back to CR LF lines without the dot rule.
    std::string wire;
    // A body line that starts with a dot travels with a second one: "..abc" becomes ".abc" again.
    // The decoder must see the line as it was encoded, or the extra dot would count as data.
    for (const auto& line : linesOf(*body)) wire += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
    const auto part = YEnc::decode(asBytes(wire));
    EXPECT_TRUE(part.ok()) << over.subject;
    parts[part.name.value_or("")][part.begin.value_or(0)] = part.data;
  }
  std::map<std::string, Bytes> files;
  for (const auto& [name, pieces] : parts) {
    Bytes whole;
    // Pieces are joined end to end with no filler, so a missing part closes up instead of leaving
    // a hole. The test of the damaged set relies on this when it builds its expected bytes.
    for (const auto& [begin, data] : pieces) whole.insert(whole.end(), data.begin(), data.end());
    files[name] = whole;
  }
  return files;
}

// Gives the text between the first two double quotes, so the subject must hold a quoted name: `...
// - "sky1.png" yEnc (1/3)` gives sky1.png.
std::string nameIn(const std::string& subject) {
  const auto open = subject.find('"');
  const auto close = subject.find('"', open + 1);
  return subject.substr(open + 1, close - open - 1);
}

// No server is built here: the group names, titles and picture sets must be readable before
// anything is installed.
TEST(SampleContentNames, GroupsAndStaticsWithoutAnyInstall) {
  const std::vector<std::string> expected = {"veldrian.sample.pictures", "veldrian.sample.files",
                                             "veldrian.sample.discussion", "veldrian.sample.archive"};
  EXPECT_EQ(SC::groups(), expected);
  EXPECT_EQ(SC::groups(), expected) << "a fresh list on every read";
  for (const auto& name : SC::groups()) EXPECT_NE(name.rfind("alt.", 0), 0u) << name;
  EXPECT_EQ(SC::stem(), "veldrian.sample");
  EXPECT_EQ(SC::versionTitles(), (std::vector<std::string>{"Harbour walk guide pdf", "Harbour walk guide epub"}));
  const auto sets = SC::pictureSets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].pictures, (std::vector<std::string>{"sunset", "waves", "tiles", "rings"}));
  EXPECT_EQ(sets[1].stem, "sky");
  EXPECT_EQ(SC::missingPart, 3);
  EXPECT_NE(std::string(SC::poster).find(std::string("@") + SC::sampleDomain + ">"), std::string::npos);
}

TEST(SampleContentNotes, NoteTextNumbersItsSentencesInTurn) {
  const std::string note = std::string(asChars(SC::noteText("Garden plans", 7)));
  const auto lines = linesOf(note);
  // Seven sentences, the title and the empty line below it make nine lines.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Garden plans");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "1. This file is part of the made-up sample posts of Veldrian. It holds nothing of value.");
  EXPECT_EQ(lines[6], "5. Mark each bed with a small wooden sign and write the sowing date on the back.");
  // The sentences repeat after the fifth, while the numbers go on: number 6 has the words of
  // number 1. `substr(3)` drops the "1. " in front.
  EXPECT_EQ(lines[7], "6. " + lines[2].substr(3));
  EXPECT_EQ(note.back(), '\n');
  // With no sentences the title and its empty line still stand.
  EXPECT_EQ(asChars(SC::noteText("Empty", 0)), "Empty\n\n");
}

class SampleContentTest : public ::testing::Test {
 protected:
  // Each test gets a server of its own, since the fixture is built anew for every test.
  SampleServer sample;
};

TEST_F(SampleContentTest, CatalogueRecordsWhatWasPosted) {
  const auto& c = sample.catalogue;
  // 7 pictures, 5 garden-plans files, 3 field-notes files, 2 guides and the recipes archive make
  // 18. The originals also hold what is posted damaged or left out of the groups, so later tests
  // can compare against them.
  EXPECT_EQ(c.originals.size(), 18u);
  std::set<std::string> names;
  for (const auto& [name, data] : c.originals) names.insert(name);
  for (const char* name : {"shapes1.png", "shapes4.png", "sky1.png", "sky3.png", "garden-plans.zip", "garden-plans.par2",
                           "garden-plans.vol000+02.par2", "garden-plans.vol002+02.par2", "garden-plans.vol004+04.par2",
                           "field-notes.zip", "field-notes.par2", "field-notes.vol000+02.par2",
                           "harbour-walk-guide-pdf.dat", "harbour-walk-guide-epub.dat", "kitchen-recipes.zip"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  EXPECT_EQ(c.originals.at("harbour-walk-guide-pdf.dat"), Synthetic::bytes(40000, 700));
  EXPECT_EQ(c.originals.at("harbour-walk-guide-epub.dat"), Synthetic::bytes(30000, 701));
  // The number in the file name is the picture's place in its set: "tiles" is the third name of
  // the first set, so it is shapes3.png.
  EXPECT_EQ(c.originals.at("shapes3.png"), SC::picture("tiles", 180, 120));

  ASSERT_EQ(c.gardenFiles.size(), 3u);
  EXPECT_EQ(asChars(c.gardenFiles.at("garden-plans/seeds.csv")),
            "bed,seed,sown\n1,beans,April\n2,lettuce,May\n3,carrots,April\n");
  EXPECT_EQ(c.gardenFiles.at("garden-plans/plan.txt"), SC::noteText("Garden plans", 120));
  EXPECT_EQ(c.gardenFiles.at("garden-plans/garden-map.png"), SC::picture("meadow", 160, 120));

  EXPECT_EQ(c.pictureNames, (std::vector<std::string>{"shapes1.png", "shapes2.png", "shapes3.png", "shapes4.png",
                                                       "sky1.png", "sky2.png", "sky3.png"}));
  EXPECT_EQ(c.textSubjects.size(), 8u);
  EXPECT_EQ(c.archiveHeaders, 20000);
}

TEST_F(SampleContentTest, EachGroupAnswersGroupWithItsRange) {
  // The reply gives the count, the lowest and the highest number. Seven pictures of three parts
  // make 21 articles.
  EXPECT_EQ(sample.group(SC::picturesGroup()), "211 21 1000001 1000021 veldrian.sample.pictures");
  EXPECT_EQ(sample.group(SC::discussionGroup()), "211 8 3000001 3000008 veldrian.sample.discussion");
  // These numbers lie above 2147483647, so a signed 32-bit article number anywhere on the way
  // would not hold them.
  EXPECT_EQ(sample.group(SC::archiveGroup()), "211 20000 4000000001 4000020000 veldrian.sample.archive");
  // garden-plans.zip 5 of 6 parts, its four PAR2 files 1 + 1 + 1 + 2, field-notes.zip 4,
  // its PAR2 files 1 + 1, the guides 3 and 2.
  EXPECT_EQ(sample.group(SC::filesGroup()), "211 21 2000001 2000021 veldrian.sample.files");

  // The server's group order is the order of the install.
  auto client = sample.connect();
  EXPECT_EQ(sample.ask(*client, "LIST").substr(0, 3), "215");
  std::vector<std::string> listed;
  // A LIST line starts with the group name, and the cut at the first space keeps just that. An
  // answer that never ends turns into an empty list and fails the comparison.
  for (const auto& line : linesOf(client->block().value_or(""))) listed.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(listed, SC::groups());
}

TEST_F(SampleContentTest, PicturesArePostedAsTitledListsInThreeParts) {
  const auto overs = sample.overs(SC::picturesGroup());
  ASSERT_EQ(overs.size(), 21u);
  EXPECT_EQ(overs[0].subject, "Shapes and colours [1/4] - \"shapes1.png\" yEnc (1/3)");
  EXPECT_EQ(overs[20].subject, "Sky studies [3/3] - \"sky3.png\" yEnc (3/3)");
  EXPECT_EQ(overs[0].from, SC::poster);
  // Picture k (from 0) starts at now - 18000 + 120 k; part p is p seconds later.
  EXPECT_EQ(overs[0].date, Synthetic::rfcDate(kNow - 18000 + 1));
  // Index 5 is the third part of the second picture: 1 * 3 + 2. In the same way index 20 is the
  // third part of the seventh.
  EXPECT_EQ(overs[5].date, Synthetic::rfcDate(kNow - 18000 + 120 + 3));
  EXPECT_EQ(overs[20].date, Synthetic::rfcDate(kNow - 18000 + 6 * 120 + 3));
  for (std::size_t i = 0; i < overs.size(); ++i) {
    EXPECT_EQ(overs[i].number, 1000001 + static_cast<std::int64_t>(i));
    EXPECT_TRUE(overs[i].references.empty());
    // The line count is not measured but derived from the byte count, by whole-number division.
    EXPECT_EQ(overs[i].lines, overs[i].bytes / 130);
  }
  const auto files = decodeParts(sample, overs);
  // The count comes first because the loop below sees just the files that were decoded and would
  // pass over an absent one.
  ASSERT_EQ(files.size(), 7u);
  for (const auto& [name, data] : files) EXPECT_EQ(data, sample.catalogue.originals.at(name)) << name;
}

TEST_F(SampleContentTest, TheDamagedSetLacksPartThreeWhichItsRecoveryCovers) {
  const auto overs = sample.overs(SC::filesGroup());
  // Parts are appended in overview order, so `front()` is the first posted part of a file and an
  // index counts posted parts, not part numbers.
  std::map<std::string, std::vector<Over>> byFile;
  for (const auto& over : overs) byFile[nameIn(over.subject)].push_back(over);

  const std::map<std::string, std::pair<std::size_t, std::string>> expected = {
      // name: posted parts, subject of the first of them
      {"garden-plans.zip", {5, "Garden plans [1/5] - \"garden-plans.zip\" yEnc (1/6)"}},
      {"garden-plans.par2", {1, "Garden plans [2/5] - \"garden-plans.par2\" yEnc (1/1)"}},
      {"garden-plans.vol000+02.par2", {1, "Garden plans [3/5] - \"garden-plans.vol000+02.par2\" yEnc (1/1)"}},
      {"garden-plans.vol002+02.par2", {1, "Garden plans [4/5] - \"garden-plans.vol002+02.par2\" yEnc (1/1)"}},
      {"garden-plans.vol004+04.par2", {2, "Garden plans [5/5] - \"garden-plans.vol004+04.par2\" yEnc (1/2)"}},
      {"field-notes.zip", {4, "Field notes [1/3] - \"field-notes.zip\" yEnc (1/4)"}},
      {"field-notes.par2", {1, "Field notes [2/3] - \"field-notes.par2\" yEnc (1/1)"}},
      {"field-notes.vol000+02.par2", {1, "Field notes [3/3] - \"field-notes.vol000+02.par2\" yEnc (1/1)"}},
      {"harbour-walk-guide-pdf.dat", {3, "Harbour walk guide pdf - \"harbour-walk-guide-pdf.dat\" yEnc (1/3)"}},
      {"harbour-walk-guide-epub.dat", {2, "Harbour walk guide epub - \"harbour-walk-guide-epub.dat\" yEnc (1/2)"}},
  };
  ASSERT_EQ(byFile.size(), expected.size());
  for (const auto& [name, want] : expected) {
    // The check must come before `byFile[name]`, which would add an empty entry for a missing
    // name; `front()` on that entry would be undefined.
    ASSERT_TRUE(byFile.contains(name)) << name;
    EXPECT_EQ(byFile[name].size(), want.first) << name;
    EXPECT_EQ(byFile[name].front().subject, want.second);
  }
  // Part 3 of the archive is neither listed nor stored; parts 2 and 4 follow each other.
  const auto& zip = byFile["garden-plans.zip"];
  EXPECT_EQ(zip[1].subject, "Garden plans [1/5] - \"garden-plans.zip\" yEnc (2/6)");
  EXPECT_EQ(zip[2].subject, "Garden plans [1/5] - \"garden-plans.zip\" yEnc (4/6)");
  EXPECT_EQ(zip[2].number, zip[1].number + 1);
  // Encoding the whole archive again with the same part size gives the sizes to expect. Index 3 is
  // part 4, so the comparison below shows that the third listed article really carries part 4 and
  // not a renumbered part 3.
  const auto parts = YEncEncoder::encode(sample.catalogue.originals.at("garden-plans.zip"), "garden-plans.zip", 12000, 128);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(zip[2].bytes, static_cast<std::int64_t>(parts[3].size()));

  // Dates: list file i at first date + 60 i, part p p seconds later.
  EXPECT_EQ(zip[0].date, Synthetic::rfcDate(kNow - 14400 + 1));
  // The volume is the fifth file of its list, so i is 4, and this is its second part.
  EXPECT_EQ(byFile["garden-plans.vol004+04.par2"][1].date, Synthetic::rfcDate(kNow - 14400 + 4 * 60 + 2));
  EXPECT_EQ(byFile["field-notes.par2"][0].date, Synthetic::rfcDate(kNow - 10800 + 60 + 1));
  EXPECT_EQ(byFile["harbour-walk-guide-epub.dat"][1].date, Synthetic::rfcDate(kNow - 7200 + 300 + 2));

  // What is posted decodes to the originals, the archive less its part 3 (12000 bytes).
  const auto files = decodeParts(sample, overs);
  for (const auto& [name, data] : files) {
    const auto& original = sample.catalogue.originals.at(name);
    if (name != "garden-plans.zip") {
      EXPECT_EQ(data, original) << name;
      continue;
    }
    // Parts 1 and 2 cover the first 24000 bytes. Part 3 would cover 24000 up to 36000, so the rest
    // starts again at 36000.
    Bytes without(original.begin(), original.begin() + 24000);
    without.insert(without.end(), original.begin() + 36000, original.end());
    EXPECT_EQ(data, without);
  }
}

TEST_F(SampleContentTest, TheRecipesArchiveIsReachableOnlyThroughItsNZB) {
  const std::string& nzb = sample.catalogue.nzb;
  EXPECT_NE(nzb.find("<!DOCTYPE nzb"), std::string::npos);
  EXPECT_NE(nzb.find("xmlns=\"http://www.newzbin.com/DTD/2003/nzb\""), std::string::npos);
  EXPECT_NE(nzb.find("Kitchen recipes"), std::string::npos);
  // The subject sits in an XML attribute, so its double quotes must be written as `&quot;`.
  EXPECT_NE(nzb.find("subject=\"Kitchen recipes - &quot;kitchen-recipes.zip&quot; yEnc (1/2)\""), std::string::npos);
  EXPECT_NE(nzb.find("<group>veldrian.sample.files</group>"), std::string::npos);

  // The raw string needs its own delimiter `re`, because the pattern contains `)"`, which would
  // end a plain one. The captures are bytes, number and message ID.
  const std::regex segment(R"re(<segment bytes="(\d+)" number="(\d+)">([^<]+)</segment>)re");
  std::vector<std::pair<std::string, std::int64_t>> segments;
  for (auto it = std::sregex_iterator(nzb.begin(), nzb.end(), segment); it != std::sregex_iterator(); ++it) {
    segments.emplace_back((*it)[3].str(), std::stoll((*it)[1].str()));
  }
  ASSERT_EQ(segments.size(), 2u) << nzb;
  // The IDs stand in the NZB without angle brackets; the BODY request further down adds them.
  EXPECT_EQ(segments[0].first, std::string("recipes-1@") + SC::sampleDomain);
  EXPECT_EQ(segments[1].first, std::string("recipes-2@") + SC::sampleDomain);

  // No group lists them, yet their bodies are there and decode to the archive.
  for (const auto& group : SC::groups()) {
    if (group == SC::archiveGroup()) continue;
    for (const auto& line : sample.overview(group)) EXPECT_EQ(line.find("recipes-"), std::string::npos) << group;
  }
  auto client = sample.connect();
  Bytes joined;
  for (const auto& [id, bytes] : segments) {
    const auto body = sample.body(*client, "<" + id + ">");
    ASSERT_TRUE(body) << id;
    std::string wire;
    for (const auto& line : linesOf(*body)) wire += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
    // The size in the NZB counts the body with CR LF line ends but without the doubled dots, which
    // is the form rebuilt here.
    EXPECT_EQ(static_cast<std::int64_t>(wire.size()), bytes);
    const auto part = YEnc::decode(asBytes(wire));
    // Parts are joined in the order of the NZB, so the final comparison also fails if its segments
    // are out of order.
    joined.insert(joined.end(), part.data.begin(), part.data.end());
  }
  EXPECT_EQ(joined, sample.catalogue.originals.at("kitchen-recipes.zip"));
}

TEST(SampleContentRepeat, TwoInstallsWithTheSameNowAreByteIdentical) {
  SampleServer first;
  SampleServer second;
  EXPECT_EQ(first.catalogue, second.catalogue);
  auto a = first.connect();
  auto b = second.connect();
  for (const auto& group : SC::groups()) {
    const auto lines = first.overview(group);
    EXPECT_EQ(lines, second.overview(group)) << group;
    // Bodies and sources too; in the archive group a sample of them.
    for (std::size_t i = 0; i < lines.size(); i += group == SC::archiveGroup() ? 997 : 1) {
      // A step of 997 through 20000 lines visits 21 of them, from index 0 to 19940; the other
      // groups are read in full.
      const auto id = overOf(lines[i]).messageID;
      for (const char* command : {"BODY ", "ARTICLE "}) {
        const auto answer = [&](SampleServer& s, RawClient& c) {
          auto reply = s.ask(c, command + id);
          // A text block follows just the replies 220 and 222. Waiting for one after a refusal
          // would run into the client's timeout. Reading the block to its end also leaves the
          // connection ready for the next command.
          if (reply.substr(0, 3) == "220" || reply.substr(0, 3) == "222") reply += "\n" + c.block().value_or("(cut)");
          return reply;
        };
        const auto one = answer(first, *a);
        EXPECT_EQ(one, answer(second, *b)) << command << id;
        // Two servers that refuse alike would also compare equal, so outside the discussion group
        // BODY must really be answered.
        if (group != SC::discussionGroup() && std::string(command) == "BODY ") EXPECT_EQ(one.substr(0, 3), "222") << id;
      }
    }
  }
  // The pictures themselves.
  EXPECT_EQ(SC::picture("waves", 180, 120), SC::picture("waves", 180, 120));
}

TEST(SampleContentRepeat, ALaterNowShiftsEveryDateAndNothingElse) {
  // Three days, 20 minutes and 34 seconds: not a whole number of days, so the time of day has to
  // move as well as the date.
  constexpr std::int64_t shift = 86400 * 3 + 1234;
  SampleServer first;
  SampleServer later(kNow + shift);
  // The catalogue must hold nothing that depends on the time of the install.
  EXPECT_EQ(first.catalogue, later.catalogue);
  for (const auto& group : SC::groups()) {
    const auto one = first.overs(group);
    const auto two = later.overs(group);
    // Fatal on purpose, since the loop indexes both lists with one counter.
    ASSERT_EQ(one.size(), two.size()) << group;
    for (std::size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i].subject, two[i].subject);
      EXPECT_EQ(one[i].messageID, two[i].messageID);
      // A discussion post's size includes its Date header, so there this holds only while both
      // dates are written at the same length.
      EXPECT_EQ(one[i].bytes, two[i].bytes);
      const auto d1 = DateParser::parse(one[i].date);
      const auto d2 = DateParser::parse(two[i].date);
      // Both dates must parse before they are dereferenced below.
      ASSERT_TRUE(d1 && d2) << one[i].date;
      EXPECT_EQ(*d2 - *d1, shift) << group << " " << one[i].number;
    }
  }
}

}  // namespace
}  // namespace plimsa::testsupport::test
