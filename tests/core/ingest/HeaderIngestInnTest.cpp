// Overview lines as a real news server writes them: a small multi-part yEnc set posted to a
// private INN, read back with XOVER, ingested into the library.
#include <gtest/gtest.h>

#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/NNTPClient.h"
#include "support/ClientKit.h"
#include "support/InnServer.h"
#include "support/ScratchFolder.h"
#include "testsupport/YEncEncoder.h"

namespace plimsa {
namespace {

using test::InnServer;
using test::runTask;

constexpr const char* kGroup = "alt.binaries.veldrian";

// One entry for each posted article, so that its stored row can be looked up later. part and
// fileNo count from 1, although the loops that fill them count from 0.
struct Posted {
  std::string name;
  std::string messageID;
  int part;
  int parts;
  int fileNo;
};

TEST(HeaderIngestInnTest, YEncSetReadWithXOVERIngestsIntoItsFilesAndSet) {
  std::string whyNot;
  auto inn = InnServer::start({kGroup}, whyNot);
  // A machine where INN cannot run reports a skip with the reason, not a failure.
  if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;

  // Two volumes of an archive in two parts each and its PAR2 file in one part.
  std::vector<Posted> posted;
  const struct {
    const char* name;
    std::size_t size;
  } files[] = {{"holiday.part1.rar", 3000}, {"holiday.part2.rar", 2500}, {"holiday.par2", 400}};
  for (int f = 0; f < 3; ++f) {
    std::vector<std::uint8_t> data(files[f].size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131 + f * 7) & 0xff);
    // At 1600 bytes a part, 3000 bytes split into 1600 + 1400, 2500 into 1600 + 900, and 400 fit
    // in one part.
    const auto bodies = testsupport::YEncEncoder::encode(data, files[f].name, 1600, 128);
    for (std::size_t p = 0; p < bodies.size(); ++p) {
      const std::string id = "<" + std::to_string(f) + "." + std::to_string(p) + "@holiday.invalid>";
      const std::string subject = "Holiday [" + std::to_string(f + 1) + "/3] - \"" + files[f].name + "\" yEnc (" +
                                  std::to_string(p + 1) + "/" + std::to_string(bodies.size()) + ")";
      inn->post({id, kGroup, subject, "Poster <poster@holiday.invalid>",
                 std::string(bodies[p].begin(), bodies[p].end())});
      posted.push_back({files[f].name, id, static_cast<int>(p + 1), static_cast<int>(bodies.size()), f + 1});
    }
  }
  // 2 + 2 + 1 articles. The window 1 to 5 below relies on this count and on the group having been
  // empty before.
  ASSERT_EQ(posted.size(), 5u);

  asio::io_context context;
  NNTPOptions options;
  options.sendModeReader = true;
  auto client = NNTPClient::make(context.get_executor(), test::loopbackServer(inn->port()), false, options, {},
                                 NNTPClient::Shared{.traits = std::make_shared<ServerTraits>()});
  // The order matters: an overview range refers to the currently selected group, so GROUP has to
  // come before it.
  runTask(context, client->connect());
  runTask(context, client->group(kGroup));
  ASSERT_TRUE(runTask(context, client->startOverview(1, 5, false)));
  std::vector<LineBatch> batches;
  while (auto batch = runTask(context, client->nextBatch(2, 1 << 20))) batches.push_back(std::move(*batch));
  runTask(context, client->quit());

  test::ScratchFolder folder;
  Database db(folder.file("plimsa.sqlite"));
  const std::int64_t group = db.addGroup(kGroup).id;
  // The tally is filled by hand here. Its row count is what ingestTotals must report at the end.
  WindowTally tally;
  tally.asked = 5;
  tally.rows = 5;
  const auto counts = LibraryIngest::of(db).ingestBatch(group, batches, 1, 5, false, tally, true);
  EXPECT_EQ(counts.lines, 5);
  EXPECT_EQ(counts.stored, 5);
  EXPECT_EQ(counts.newFiles, 3);
  EXPECT_EQ(counts.newSets, 1);
  // One sum covers all four counters, so a single rejected or undated line fails the check.
  EXPECT_EQ(counts.malformed + counts.undated + counts.badParts + counts.badIDs, 0);

  // The id is compared with the set_id of each file below. The next check makes sure that there is
  // only one set it could come from.
  const auto set = db.intValue("SELECT id FROM sets");
  EXPECT_EQ(db.intValue("SELECT count(*) FROM sets"), 1);
  EXPECT_EQ(db.intValue("SELECT kind FROM sets"), 2);
  EXPECT_EQ(db.intValue("SELECT files_seen FROM sets"), 3);
  EXPECT_EQ(db.intValue("SELECT files_complete FROM sets"), 3);
  EXPECT_EQ(db.intValue("SELECT archive_files FROM sets"), 2);
  EXPECT_EQ(db.intValue("SELECT par2_files FROM sets"), 1);
  // The same 3 that each subject carries as its total, as in [1/3].
  EXPECT_EQ(db.intValue("SELECT file_total FROM sets"), 3);
  for (const Posted& p : posted) {
    Statement& s = db.prepared(
        "SELECT f.set_id, f.total_parts, f.file_no, f.kind, s.bytes FROM segments s JOIN files f ON f.id = s.file_id "
        "WHERE s.message_id=? AND s.part_no=? AND f.name=?");
    s.bind({p.messageID.substr(1, p.messageID.size() - 2), std::int64_t{p.part}, p.name});
    ASSERT_TRUE(s.step()) << p.messageID;
    EXPECT_EQ(s.columnInt(0), set);
    EXPECT_EQ(s.columnInt(1), p.parts);
    EXPECT_EQ(s.columnInt(2), p.fileNo);
    EXPECT_EQ(s.columnInt(3), p.name == "holiday.par2" ? 3 : 2);
    EXPECT_GT(s.columnInt(4), 0);  // INN's own byte count of the article
    // SQLite refuses new bindings on a statement that is still being stepped, so each round ends
    // with a reset.
    s.reset();
  }
  // The posts carry INN's Date header.
  EXPECT_EQ(db.storedRanges(group), (std::vector<StoredRange>{StoredRange(1, 5, 1797220800, 1797220800)}));
  EXPECT_EQ(db.ingestTotals(group).rows, 5);
  // With rank 1, FTS5 also compares the index with its content table, and the statement fails if
  // the two disagree.
  db.execute("INSERT INTO search3(search3, rank) VALUES('integrity-check', 1)");
  // One search row for each file, not one for each of the five articles.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM search3 WHERE search3 MATCH 'holiday'"), 3);
}

}  // namespace
}  // namespace plimsa
