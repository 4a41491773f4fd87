// Header fetches into an archive with compressed overview on: the built-in news server
// answers XZVER with the compressed overview of every asked range. The archive a compressed
// fetch makes equals the one a plain fetch makes of the same group.
#include <gtest/gtest.h>

#include "support/SyntheticRows.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

using Outcome = ArchiveFetch::Outcome;
using testsupport::FakeNNTPServer;

class ArchiveFetchCompressedTest : public test::ArchiveFetchFixture {
 protected:
  void SetUp() override { server.setXZVER(FakeNNTPServer::XZVERReply::compressed()); }

  // The overview verbs the server was sent, counted.
  std::map<std::string, int> verbs() const {
    std::map<std::string, int> counts;
    for (const auto& line : server.commandLog()) {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "XZVER" || verb == "OVER" || verb == "XOVER") ++counts[verb];
    }
    return counts;
  }
};

// One answer's stream is cut off in the middle: that window is asked again (compressed:
// a lost connection says nothing against the form) and nothing is stored short.
TEST_F(ArchiveFetchCompressedTest, ACompressedFetchStoresWhatAPlainFetchStores) {
  const std::int64_t count = test::kFetchSanitized ? 20'000 : 60'000;
  const auto s = stream(count);
  server.addGroup(s.group());
  makePool(8);
  server.cutOverview(1, 3'000);

  const auto compressed = fetchAll();
  EXPECT_EQ(compressed.outcome, Outcome::finished());
  EXPECT_EQ(compressed.received, count);
  EXPECT_EQ(compressed.shortVerified, 0);
  EXPECT_EQ(compressed.leftForLater, 0);
  EXPECT_EQ(compressed.compressedAnswers, compressed.windows);
  EXPECT_EQ(compressed.plainAnswers, 0);
  const auto asked = verbs();
  EXPECT_EQ(asked.count("OVER") + asked.count("XOVER"), 0u) << "every ask was compressed";
  EXPECT_GE(asked.count("XZVER") ? asked.at("XZVER") : 0, compressed.windows);
  // Overview lines shrink several times over on the wire.
  EXPECT_LT(compressed.wireBytes * 3, compressed.lineBytes);
  const auto rows = storedRows();
  const auto sealed = sealedBlocks();
  const auto covered = openStore(true)->covered(true);

  // The same group fetched plain into a second archive.
  archiveFolder = std::filesystem::path(scratch.path()) / "archive-plain";
  server.setXZVER(FakeNNTPServer::XZVERReply::refused(500));
  server.resetLog();
  const auto plain = fetchAll();
  EXPECT_EQ(plain.outcome, Outcome::finished());
  EXPECT_EQ(plain.compressedAnswers, 0);
  EXPECT_EQ(plain.plainAnswers, plain.windows);

  EXPECT_EQ(sealedBlocks(), sealed);
  EXPECT_EQ(openStore(true)->covered(true), covered);
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), count);
  // What each overview line carries is stored alike; how posts were linked into files and
  // sets may follow the order the windows happened to land in, so it is not compared.
  const auto plainRows = storedRows();
  ASSERT_EQ(plainRows.size(), rows.size());
  std::int64_t differ = 0;
  for (const auto& [number, row] : rows) {
    const ArchiveRow& other = plainRows.at(number);
    const bool same = row.subject == other.subject && row.from == other.from && row.date == other.date &&
                      row.messageID == other.messageID && row.references == other.references &&
                      row.bytes == other.bytes && row.lines == other.lines && row.crossposts == other.crossposts &&
                      row.part == other.part && row.partTotal == other.partTotal;
    if (!same && ++differ <= 3) ADD_FAILURE() << "article " << number << " differs from the plain fetch's";
  }
  EXPECT_EQ(differ, 0);
  for (const std::int64_t number : {std::int64_t{1}, count / 2, count}) {
    const ArchiveRow want = test::syntheticRow(s, number);
    const ArchiveRow& got = rows.at(number);
    EXPECT_EQ(got.subject, want.subject) << number;
    EXPECT_EQ(got.from, want.from) << number;
    EXPECT_EQ(got.messageID, want.messageID) << number;
    EXPECT_EQ(got.date, want.date) << number;
    EXPECT_EQ(got.bytes, want.bytes) << number;
  }
}

}  // namespace
}  // namespace plimsa
