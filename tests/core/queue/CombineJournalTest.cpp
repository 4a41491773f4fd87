/*
 * Checks that a combine journal survives being written as text and read back, and that damaged or
 * mistyped text is refused. The round-trip tests start from one fixed sample and compare whole
 * journals, so a field lost in either direction shows as an inequality. Refused text gives a
 * decode result that tests false. The last test follows the moves onward to the values that are to
 * be written into the store.
 */
#include "core/queue/CombineJournal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimsa {
namespace {

using Move = CombineJournal::Move;

// The three moves differ on purpose: file 7 changes place, file 8 has equal from and to, and the
// last has no file number because it is the unpack folder. File 9 appears only in absent. Later
// tests count on these numbers and on the unpack folder being last.
CombineJournal sample() {
  return CombineJournal{.download = 42,
                        .created = 1700000000,
                        .destination = "/home/u/Films",
                        .folder = "Both",
                        .moves = {Move{.file = 7, .from = "/d/Show/a.mkv", .to = "/home/u/Films/Both/a.mkv"},
                                  Move{.file = 8, .from = "/home/u/Films/Both/b.mkv", .to = "/home/u/Films/Both/b.mkv"},
                                  Move{.file = std::nullopt, .from = "/d/Show/Unpacked", .to = "/home/u/Films/Both/Unpacked"}},
                        .absent = {9}};
}

TEST(CombineJournalTest, EncodesAndDecodesEveryField) {
  const auto journal = sample();
  EXPECT_EQ(CombineJournal::decode(journal.encode()), journal);
  auto bare = journal;
  bare.created.reset();
  bare.moves[0].file.reset();
  const auto text = bare.encode();
  // An unset created leaves its key out altogether; it is not written as null.
  EXPECT_EQ(text.find("\"created\""), std::string::npos);
  EXPECT_EQ(CombineJournal::decode(text), bare);
}

TEST(CombineJournalTest, PathsThatAreNotUtf8RoundTripByteForByte) {
  // Folder names in Latin-1, a lone continuation byte, a sequence cut short, an overlong
  // form and an encoded surrogate, beside valid UTF-8.
  const std::vector<std::string> paths = {
      "/d/Caf\xE9/a.mkv", "/d/\x80", "/d/\xC3", "/d/\xC3(\xE9\xE9)", "/d/\xC0\xAF", "/d/\xED\xA0\x80",
      "\xF4\x90\x80\x80", "/d/caf\xC3\xA9/\xFF", "\xE9"};
  for (const auto& path : paths) {
    CombineJournal journal = sample();
    journal.destination = path;
    // The folder takes the path's last byte, so "/d/\x80" gives "Both \x80" while
    // "/d/Caf\xE9/a.mkv" gives plain "Both v". Every listed path must be non-empty for size() - 1
    // to be valid.
    journal.folder = "Both " + path.substr(path.size() - 1);
    journal.moves[0].from = path;
    journal.moves[1].to = path + "/\xE9";
    std::string text;
    ASSERT_NO_THROW(text = journal.encode()) << path;
    EXPECT_EQ(CombineJournal::decode(text), journal) << text;
  }
  // A valid path is still written as the one string it always was.
  auto plain = sample();
  // A hex escape in a C++ literal runs on through every following hex digit, so the byte A9 has to
  // be followed by a character such as the dot.
  plain.moves[0].from = "/d/caf\xC3\xA9.mkv";
  EXPECT_NE(plain.encode().find("\"from\":\"/d/caf\xC3\xA9.mkv\""), std::string::npos) << plain.encode();
}

TEST(CombineJournalTest, AJournalInTheEarlierFormStillReads) {
  // The text is fixed by hand and not produced by encode(), so a change of the written form cannot
  // alter both sides of the comparison at once.
  const auto read = CombineJournal::decode(
      R"({"absent":[9],"created":1700000000,"destination":"/home/u/Films","download":42,"folder":"Both",)"
      R"("moves":[{"file":7,"from":"/d/Show/a.mkv","to":"/home/u/Films/Both/a.mkv"},)"
      R"({"file":8,"from":"/home/u/Films/Both/b.mkv","to":"/home/u/Films/Both/b.mkv"},)"
      R"({"from":"/d/Show/Unpacked","to":"/home/u/Films/Both/Unpacked"}]})");
  EXPECT_EQ(read, sample());
}

TEST(CombineJournalTest, DecodingAcceptsUnknownKeysAndRefusesMissingOrWrongOnes) {
  // The created key is missing here too, and that is accepted because it is optional.
  EXPECT_TRUE(CombineJournal::decode(
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":"/a","to":"/b","extra":1}],"absent":[],"more":true})"));
  // An optional key must still have the right type when present, hence "today" and the file "7"
  // are refused. The number 18446744073709551615 is 2^64 - 1, which does not fit a signed 64-bit
  // id.
  const char* refused[] = {
      "",
      "[]",
      "{not json",
      R"({"destination":"/x","folder":"F","moves":[],"absent":[]})",
      R"({"download":"1","destination":"/x","folder":"F","moves":[],"absent":[]})",
      R"({"download":1.5,"destination":"/x","folder":"F","moves":[],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":"/a"}],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":"/a","to":2}],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"file":"7","from":"/a","to":"/b"}],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[],"absent":["9"]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":{},"absent":[]})",
      R"({"download":1,"created":"today","destination":"/x","folder":"F","moves":[],"absent":[]})",
      R"({"download":18446744073709551615,"destination":"/x","folder":"F","moves":[],"absent":[]})",
      // Paths written as pieces take strings and byte values only.
      R"({"download":1,"destination":["/x",256],"folder":"F","moves":[],"absent":[]})",
      R"({"download":1,"destination":["/x",-1],"folder":"F","moves":[],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":[1.5],"moves":[],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":["/a",[233]],"to":"/b"}],"absent":[]})",
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":"/a","to":{"bytes":"e9"}}],"absent":[]})",
  };
  for (const char* text : refused) EXPECT_FALSE(CombineJournal::decode(text)) << "[" << text << "]";
}

TEST(CombineJournalTest, StoreValuesClearAbsentFilesAndTakeEveryMovesDestination) {
  // File 8 gets its path even though it does not move, and file 9 maps to an empty value, which
  // clears its path.
  const auto values = sample().storeValues();
  const std::map<std::int64_t, std::optional<std::string>> paths{
      {7, "/home/u/Films/Both/a.mkv"}, {8, "/home/u/Films/Both/b.mkv"}, {9, std::nullopt}};
  EXPECT_EQ(values.finalPaths, paths);
  ASSERT_TRUE(values.unpackFolder);
  EXPECT_EQ(*values.unpackFolder, "/home/u/Films/Both/Unpacked");
  auto noFolder = sample();
  // The last move is the one without a file number, so removing it leaves no unpack folder to
  // store.
  noFolder.moves.pop_back();
  EXPECT_FALSE(noFolder.storeValues().unpackFolder) << "the unpack folder stays as it is";
  // Three moves less the one whose from equals its to leaves two.
  EXPECT_EQ(sample().realMoves().size(), 2u);
}

}  // namespace
}  // namespace plimsa
