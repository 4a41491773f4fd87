/*
 * Checks that a combine journal comes back equal after encoding and decoding as JSON text, that
 * unusable text gives no journal, and which values the store receives from its moves. The tests
 * share one sample, and those that need a variation change their own copy of it.
 */
#include "core/downloads/CombineJournal.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

using Move = CombineJournal::Move;

CombineJournal sample() {
  // The three moves differ on purpose: file 7 changes place, file 8 has the same source and
  // destination, and the last has no file id because it moves a folder. File 9 is absent, so it
  // has no move at all.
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
  // An unset time is left out of the text altogether, and the missing key decodes back to an unset
  // one.
  bare.created.reset();
  bare.moves[0].file.reset();
  const auto text = bare.encode();
  EXPECT_EQ(text.find("\"created\""), std::string::npos);
  EXPECT_EQ(CombineJournal::decode(text), bare);
}

TEST(CombineJournalTest, DecodingAcceptsUnknownKeysAndRefusesMissingOrWrongOnes) {
  EXPECT_TRUE(CombineJournal::decode(
      R"({"download":1,"destination":"/x","folder":"F","moves":[{"from":"/a","to":"/b","extra":1}],"absent":[],"more":true})"));
  // The keys "file" and "created" may be missing, but a value of the wrong type there still
  // refuses the whole journal. The last text holds 2^64 - 1, which does not fit a signed 64-bit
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
  };
  for (const char* text : refused) EXPECT_FALSE(CombineJournal::decode(text)) << "[" << text << "]";
}

TEST(CombineJournalTest, StoreValuesClearAbsentFilesAndTakeEveryMovesDestination) {
  const auto values = sample().storeValues();
  const std::map<std::int64_t, std::optional<std::string>> paths{
      {7, "/home/u/Films/Both/a.mkv"}, {8, "/home/u/Films/Both/b.mkv"}, {9, std::nullopt}};
  EXPECT_EQ(values.finalPaths, paths);
  ASSERT_TRUE(values.unpackFolder);
  EXPECT_EQ(*values.unpackFolder, "/home/u/Films/Both/Unpacked");
  // Relies on the folder move being the last one in the sample.
  auto noFolder = sample();
  noFolder.moves.pop_back();
  EXPECT_FALSE(noFolder.storeValues().unpackFolder) << "the unpack folder stays as it is";
  // File 8 is already in place, so two of three moves are real, although its path is still among
  // the stored values above.
  EXPECT_EQ(sample().realMoves().size(), 2u);
}

}  // namespace
}  // namespace plimsa
