// A row's class worked out from its own fields while its line is read (off the fetch's
// strand) decides the row as linking it did, and links it into the same files and sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xxhash.h>

#include "core/archive/store/ArchiveStore.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveRowClass.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using Kind = ArchiveRowClass::Kind;

constexpr const char* kDate = "Wed, 15 Nov 2023 10:00:00 +0000";

std::string line(std::int64_t number, const std::string& subject, std::int64_t bytes = 1000) {
  return std::to_string(number) + "\t" + subject + "\tp@x\t" + kDate + "\t<m" + std::to_string(number) + "@x>\t\t" +
         std::to_string(bytes) + "\t10";
}

TEST(ArchiveRowClassTest, TheSubjectDecidesKindCountersAndFlags) {
  struct Case {
    std::string subject;
    std::int64_t bytes;
    Kind kind;
    ArchiveKind rowKind;
    std::uint32_t part, partTotal, setPart, setTotal;
    ArchiveFlags flags;
    bool fileKey, setKey;
  };
  const Case cases[] = {
      {"Holiday [1/2] - \"a.rar\" yEnc (1/3)", 1000, Kind::part, ArchiveKind::part, 1, 3, 1, 2, ArchiveFlags::archive,
       true, true},
      {"Holiday - \"a.jpg\" yEnc (2/3)", 1000, Kind::part, ArchiveKind::part, 2, 3, 0, 0, ArchiveFlags::picture, true,
       false},
      {"Holiday [2/2] - \"a.par2\" yEnc (1/1)", 1000, Kind::part, ArchiveKind::part, 1, 1, 2, 2, ArchiveFlags::par2,
       false, true},
      {"Holiday - \"b.jpg\" yEnc (1/1)", 1000, Kind::part, ArchiveKind::part, 1, 1, 0, 0,
       ArchiveFlags::picture | ArchiveFlags::complete, false, false},
      {"Holiday [0/2] - \"info.nfo\" yEnc (0/1)", 1000, Kind::description, ArchiveKind::description, 0, 1, 0, 0, {},
       false, false},
      {"a big post", 200000, Kind::file, ArchiveKind::file, 0, 0, 0, 0, ArchiveFlags::complete, false, false},
      {"A question", 1000, Kind::text, ArchiveKind::text, 0, 0, 0, 0, ArchiveFlags::text, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const ArchiveLine read = ArchiveLine::read(line(8192, c.subject, c.bytes));
    ASSERT_TRUE(read.row);
    const ArchiveRow& row = *read.row;
    EXPECT_EQ(read.facts.kind, c.kind);
    EXPECT_EQ(row.kind, static_cast<std::uint8_t>(c.rowKind));
    EXPECT_EQ(row.part, c.part);
    EXPECT_EQ(row.partTotal, c.partTotal);
    EXPECT_EQ(row.setPart, c.setPart);
    EXPECT_EQ(row.setTotal, c.setTotal);
    EXPECT_EQ(row.flags, c.flags);
    EXPECT_EQ(read.facts.fileKey != 0, c.fileKey);
    EXPECT_EQ(read.facts.setKey != 0, c.setKey);
    // Classifying again decides the same: a row read back from the store is classified anew.
    ArchiveRow again = row;
    EXPECT_EQ(ArchiveRowClass::classify(again), read.facts);
    EXPECT_EQ(again, row);
  }
  // A malformed line is never linked, and its row is left as read.
  const ArchiveLine malformed = ArchiveLine::read("8192\ttoo few\tfields");
  ASSERT_TRUE(malformed.row);
  EXPECT_EQ(malformed.facts.kind, Kind::unlinked);
  EXPECT_EQ(malformed.row->kind, static_cast<std::uint8_t>(ArchiveKind::malformed));
}

// A poster's next subject read from the reading of the last one decides the row as reading it
// whole does, whatever differs between them: the sequences run through parts, files, sizes
// and counters whose numbers change what they count.
TEST(ArchiveRowClassTest, ReadingFromThePostersLastSubjectDecidesAsReadingItWhole) {
  struct Sequence {
    std::vector<std::pair<std::string, std::string>> posts;  // poster, subject
    std::size_t reused;  // of the subjects, how many are read from the last one
  };
  const auto of = [](const std::string& poster, std::vector<std::string> subjects) {
    std::vector<std::pair<std::string, std::string>> posts;
    for (auto& subject : subjects) posts.emplace_back(poster, std::move(subject));
    return posts;
  };
  std::vector<Sequence> sequences = {
      // The next parts and files of one set: counters' numbers and the name's digits.
      {of("p@x", {"Holiday.1 [03/12] - \"Holiday.1.part03.rar\" yEnc (1/5)",
                  "Holiday.1 [03/12] - \"Holiday.1.part03.rar\" yEnc (2/5)",
                  "Holiday.1 [04/12] - \"Holiday.1.part04.rar\" yEnc (1/5)",
                  "Holiday.1 [04/12] - \"Holiday.1.part04.rar\" yEnc (1/5)"}),
       3},
      // A total, a length or a year that differs is read whole; so is a part counter whose
      // number no longer counts parts (above its total, or 0: a description).
      {of("p@x", {"Holiday [3/12] - \"a.part3.rar\" yEnc (1/5)", "Holiday [3/12] - \"a.part3.rar\" yEnc (1/1)",
                  "Holiday [3/12] - \"a.part3.rar\" yEnc (2/1)", "Holiday [3/12] - \"a.part3.rar\" yEnc (0/1)",
                  "Holiday [3/12] - \"a.part3.rar\" yEnc (1/1)", "Holiday [9/12] - \"a.part9.rar\" yEnc (1/1)",
                  "Holiday [10/12] - \"a.part10.rar\" yEnc (1/1)", "Album (2019) - [1/9] - \"01.mp3\" yEnc (1/2)",
                  "Album (2020) - [1/9] - \"01.mp3\" yEnc (1/2)"}),
       1},
      // Sizes and the byte count after the part counter; a file number above the set's total.
      {of("p@x", {"Artist 1 - [01/12] - \"01 - Track 1.mp3\" yEnc (1/2) 9000123 bytes",
                  "Artist 1 - [02/12] - \"02 - Track 2.mp3\" yEnc (1/2) 9000456 bytes",
                  "Artist 1 - [02/12] - \"02 - Track 2.mp3\" 12 MB yEnc (1/2) 123456",
                  "Artist 1 - [02/12] - \"02 - Track 2.mp3\" 15 MB yEnc (2/2) 654321",
                  "Artist 1 - [13/12] - \"13 - Track 3.mp3\" 15 MB yEnc (2/2) 654321"}),
       3},
      // A name that begins inside a size text is kept in the set key as it is.
      {of("p@x", {"Pics [1/2] - 23 b.r1jp yEnc (1/2)", "Pics [1/2] - 23 b.r2jp yEnc (1/2)"}), 1},
      // The extension's digits, a counter inside the quoted name, a square part counter.
      {of("p@x", {"Show.S01 [01/40] - \"show.r01\" yEnc (1/9)", "Show.S01 [02/40] - \"show.r02\" yEnc (1/9)",
                  "Show.S01 [02/40] - \"show.002\" yEnc (1/9)", "\"a [1/3].rar\" yEnc (1/2)",
                  "\"a [2/3].rar\" yEnc (1/2)", "Pics - a.jpg [1/4]", "Pics - a.jpg [2/4]", "Pics - a.jpg [0/4]"}),
       3},
      // A counter without brackets is always read whole; so is the subject after a text post.
      {of("p@x", {"file 1 of 3 - \"a.rar\" yEnc (1/2)", "file 2 of 3 - \"a.rar\" yEnc (1/2)",
                  "a.rar yEnc (1/2)", "A question 12", "A question 13", "a.rar yEnc (2/2)", "a.rar yEnc (1/2)"}),
       1},
  };
  // Posters taking turns: each one's subjects are read from its own last one.
  std::vector<std::pair<std::string, std::string>> turns;
  for (int part = 1; part <= 3; ++part) {
    for (const char* poster : {"p@x", "q@x"}) {
      turns.emplace_back(poster, "Same [1/2] - \"same.rar\" yEnc (" + std::to_string(part) + "/3)");
    }
  }
  sequences.push_back({turns, 4});

  std::int64_t number = 8192;
  for (const Sequence& sequence : sequences) {
    ArchiveRowClass::Memo memo;
    for (const auto& [poster, subject] : sequence.posts) {
      SCOPED_TRACE(poster + " " + subject);
      std::string text = line(number++, subject);
      text.replace(text.find("\tp@x\t"), 5, "\t" + poster + "\t");
      ArchiveRow whole = *ArchiveLine::fields(text).row;
      ArchiveRow fromLast = whole;
      EXPECT_EQ(ArchiveRowClass::classify(fromLast, memo), ArchiveRowClass::classify(whole));
      EXPECT_EQ(fromLast, whole);
    }
    EXPECT_EQ(memo.reused(), sequence.reused) << sequence.posts.front().second;
  }
}

// Parts of one file share its key, files of one set share the set's, whatever their
// counters and names; anything else in the subject, the poster or the total parts them.
TEST(ArchiveRowClassTest, KeysJoinWhatDiffersOnlyInCountersAndNames) {
  const auto facts = [](const std::string& subject, const std::string& poster = "p@x") {
    std::string text = line(8192, subject);
    text.replace(text.find("\tp@x\t"), 5, "\t" + poster + "\t");
    const ArchiveLine read = ArchiveLine::read(text);
    EXPECT_TRUE(read.row) << subject;
    return read.facts;
  };
  const std::string base = "Holiday [1/12] - \"a.part01.rar\" yEnc (1/30)";
  const ArchiveRowClass first = facts(base);
  ASSERT_NE(first.fileKey, 0u);
  ASSERT_NE(first.setKey, 0u);
  struct Case {
    std::string subject;
    std::string poster;
    bool sameFile, sameSet;
  };
  const Case cases[] = {
      {"Holiday [1/12] - \"a.part01.rar\" yEnc (7/30)", "p@x", true, true},
      {"Holiday [2/12] - \"a.part02.rar\" yEnc (1/30)", "p@x", false, true},
      {"Holiday [3/12] - \"other name.zip\" yEnc (5/30)", "p@x", false, true},
      {"Holiday [1/12] - \"a.part01.rar\" yEnc (1/31)", "p@x", false, true},
      {"Holiday [1/13] - \"a.part01.rar\" yEnc (1/30)", "p@x", false, false},
      {"Holidays [1/12] - \"a.part01.rar\" yEnc (1/30)", "p@x", false, false},
      {"Holiday [1/12] - \"a.part01.rar\" yEnc (1/30)", "q@x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " " + c.poster);
    const ArchiveRowClass other = facts(c.subject, c.poster);
    EXPECT_EQ(other.fileKey == first.fileKey, c.sameFile);
    EXPECT_EQ(other.setKey == first.setKey, c.sameSet);
  }
}

// Stored set totals are found again by their keys: a key is the XXH3 hash of the subject
// with the counters (0x01), the name (0x02) and the sizes (0x03) marked, the poster and the
// total, however long the subject.
TEST(ArchiveRowClassTest, KeysAreTheHashesOfTheMarkedSubjectPosterAndTotal) {
  const auto hash = [](const std::string& text) { return XXH3_64bits(text.data(), text.size()); };
  for (const std::size_t padding : {std::size_t{0}, std::size_t{600}, std::size_t{2000}}) {
    SCOPED_TRACE(padding);
    const std::string head = "Holiday" + std::string(padding, 'x');
    const ArchiveLine read = ArchiveLine::read(line(8192, head + " [1/12] - \"a.part01.rar\" 12 MB yEnc (1/30)"));
    ASSERT_TRUE(read.row);
    using namespace std::string_literals;
    EXPECT_EQ(read.facts.fileKey, hash(head + " [1/12] - \"a.part01.rar\" 12 MB yEnc (\x01/30)\0p@x\0" "30"s));
    EXPECT_EQ(read.facts.setKey, hash(head + " \x01 - \x02 \x03 yEnc \x01\0p@x\0" "12"s));
  }
}

TEST(ArchiveRowClassTest, RowsClassifiedWhileReadLinkAsRowsClassifiedWhenLinked) {
  std::vector<std::string> lines;
  std::int64_t number = 8192;
  // Two sets of three files of four parts, their posts interleaved, a description, a
  // repeated part, a text post and a whole post.
  for (int part = 1; part <= 4; ++part) {
    for (const char* set : {"Alpha", "Beta"}) {
      for (int file = 1; file <= 3; ++file) {
        lines.push_back(line(number++, std::string(set) + " [" + std::to_string(file) + "/3] - \"" + set +
                                           std::to_string(file) + ".rar\" yEnc (" + std::to_string(part) + "/4)"));
      }
    }
  }
  lines.push_back(line(number++, "Alpha [0/3] - \"alpha.nfo\" yEnc (0/1)"));
  lines.push_back(line(number++, "Alpha [2/3] - \"Alpha2.rar\" yEnc (3/4)"));
  lines.push_back(line(number++, "A question"));
  lines.push_back(line(number++, "single.jpg yEnc (1/1)"));

  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), "0123456789abcdef0123456789abcdef", 1, false);
  ArchiveIngest whenLinked(store, "alt.binaries.test", 1, 1'000'000);
  ArchiveIngest whileRead(store, "alt.binaries.test", 1, 1'000'000);
  std::vector<std::int64_t> filesWhenLinked, filesWhileRead;
  whenLinked.onFile = [&](std::int64_t, std::int64_t lead) { filesWhenLinked.push_back(lead); };
  whileRead.onFile = [&](std::int64_t, std::int64_t lead) { filesWhileRead.push_back(lead); };
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    ArchiveRow plain = *ArchiveLine::fields(text).row;
    whenLinked.link(plain, whenLinked.lane(0));
    ArchiveLine read = ArchiveLine::read(text);
    whileRead.link(*read.row, whileRead.lane(0), read.facts);
    EXPECT_EQ(*read.row, plain);
  }
  EXPECT_EQ(whileRead.counts(), whenLinked.counts());
  EXPECT_EQ(filesWhileRead, filesWhenLinked);
  EXPECT_EQ(whileRead.dirtyLeads(), whenLinked.dirtyLeads());
  for (const std::int64_t lead : whenLinked.dirtyLeads()) EXPECT_EQ(whileRead.runningSet(lead), whenLinked.runningSet(lead));
  // The sets were assembled, not left as single posts; the part repeated after its file was
  // whole starts a set of its own (a repost).
  EXPECT_EQ(whenLinked.dirtyLeads().size(), 3u);
  EXPECT_EQ(whenLinked.counts().parts, 26);
}

}  // namespace
}  // namespace plimsa
