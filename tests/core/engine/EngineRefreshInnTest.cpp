// Header refreshes through the engine from INN on loopback, on both roads: a group kept in
// the library and a group kept in its own header archive, each planned, estimated, trimmed
// and then brought up to date.
#include <gtest/gtest.h>

#include "RefreshEngineKit.h"
#include "support/InnServer.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

constexpr const char* kLibraryGroup = "alt.binaries.veldrian.library";
constexpr const char* kArchiveGroup = "alt.binaries.veldrian.archived";
constexpr int kFiles = 4, kParts = 3;

class EngineRefreshInnTest : public test::RefreshEngineTest {
 protected:
  void SetUp() override {
    test::RefreshEngineTest::SetUp();
    std::string whyNot;
    // The engine never sends MODE READER: its connections go to nnrpd at once.
    inn = test::InnServer::start({kLibraryGroup, kArchiveGroup}, whyNot, test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (const char* group : {kLibraryGroup, kArchiveGroup}) post(group, 1, kFiles);
  }

  // Files first...last of three parts each, posted part by part.
  void post(const std::string& group, int first, int last) {
    for (int f = first; f <= last; ++f) {
      for (int p = 1; p <= kParts; ++p) {
        const std::string name = "trip.part" + std::to_string(f) + ".rar";
        inn->post({"<" + std::to_string(f) + "." + std::to_string(p) + "." + group + "@trip.invalid>", group,
                   "Trip [" + std::to_string(f) + "/9] - \"" + name + "\" yEnc (" + std::to_string(p) + "/3)",
                   "Poster <poster@trip.invalid>", "part " + std::to_string(p) + " of " + name + "\r\n"});
      }
    }
  }

  std::int64_t subscribe(const std::string& name) {
    const auto row = run(engine->addGroup(name, true));
    run(engine->setSubscribed(row.id, true));
    return row.id;
  }

  std::unique_ptr<test::InnServer> inn;
};

TEST_F(EngineRefreshInnTest, BothRoadsArePlannedFetchedAndUpdated) {
  auto c = refreshConfig(false);
  c.servers = {test::newsServer("inn", inn->port())};
  c.overviewWindow = 5;  // several windows even for a small group
  start(std::move(c));

  // The library road.
  const auto library = subscribe(kLibraryGroup);
  const RefreshPlan plan = run(engine->planRefresh(library, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(plan.total, kFiles * kParts);
  EXPECT_EQ(run(engine->estimate(plan)).headers, kFiles * kParts);
  // Trimmed to the newest six, the rest fetched by the next plan.
  const auto trimmed = engine->trim(plan, 6);
  EXPECT_EQ(trimmed.total, 6);
  auto records = drain(engine->refreshHeaders(library, trimmed));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 6);
  EXPECT_EQ(run(engine->coverage(library)).older, 6);
  const auto rest = run(engine->planRefresh(library, RefreshMode::olderBy(FetchAmount::everything())));
  EXPECT_EQ(rest.total, 6);
  records = drain(engine->refreshHeaders(library, rest));
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kFiles * kParts);
  EXPECT_EQ(count("SELECT count(DISTINCT message_id) FROM segments"), kFiles * kParts);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE parts_seen = 3"), kFiles);

  // The archive road, for a group that has an archive once it was placed.
  const auto archived = subscribe(kArchiveGroup);
  run(engine->db()->perform([archived, folder = data](Database& d) {
    ArchiveGroupRow row;
    row.groupID = archived;
    row.path = folder + "/archives/group-" + std::to_string(archived);
    row.libraryID = d.libraryID();
    row.state = "ready";
    std::filesystem::create_directories(row.path);
    d.transaction([&] { d.saveArchiveGroup(row); });
  }));
  EXPECT_TRUE(run(engine->fetchesIntoArchive(archived)));
  const RefreshPlan archivePlan = run(engine->planRefresh(archived, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(archivePlan.total, kFiles * kParts);
  EXPECT_EQ(run(engine->estimate(archivePlan)).bytes, kFiles * kParts * 62);
  records = drain(engine->refreshHeaders(archived, archivePlan));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(archivedRows(archived), kFiles * kParts);
  EXPECT_EQ(count("SELECT segments FROM groups WHERE id=" + std::to_string(archived)), kFiles * kParts);

  // New posts in both groups: an update of each fetches only them.
  for (const char* group : {kLibraryGroup, kArchiveGroup}) post(group, kFiles + 1, kFiles + 2);
  EXPECT_EQ(run(engine->refreshHeadersAndWait(library, RefreshMode::update())).phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), (kFiles + 2) * kParts);
  const auto update = run(engine->refreshHeadersAndWait(archived, RefreshMode::update()));
  EXPECT_EQ(update.phase, Phase::finished());
  EXPECT_EQ(update.rows, 2 * kParts);
  EXPECT_EQ(archivedRows(archived), (kFiles + 2) * kParts);
  // Neither road left the other's headers behind.
  EXPECT_EQ(count("SELECT count(*) FROM segments s JOIN files f ON f.id = s.file_id WHERE f.group_id=" +
                  std::to_string(archived)),
            0);
}

}  // namespace
}  // namespace plimsa
