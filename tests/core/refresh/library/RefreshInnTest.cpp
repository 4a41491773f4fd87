// A refresh into the library from INN on loopback: a small group of posted multi-part files.
#include <gtest/gtest.h>

#include "core/refresh/RefreshKit.h"
#include "support/InnServer.h"

namespace plimsa {
namespace {

constexpr const char* kRefreshInnGroup = "alt.binaries.veldrian.refresh";

class RefreshInnTest : public test::RefreshFixture {};

TEST_F(RefreshInnTest, APostedGroupIsRefreshedIntoTheLibrary) {
  std::string whyNot;
  auto inn = test::InnServer::start({kRefreshInnGroup}, whyNot);
  if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;

  // Four files of three parts each, posted part by part.
  constexpr int kFiles = 4, kParts = 3;
  for (int f = 1; f <= kFiles; ++f) {
    for (int p = 1; p <= kParts; ++p) {
      const std::string name = "trip.part" + std::to_string(f) + ".rar";
      inn->post({"<" + std::to_string(f) + "." + std::to_string(p) + "@trip.invalid>", kRefreshInnGroup,
                 "Trip [" + std::to_string(f) + "/4] - \"" + name + "\" yEnc (" + std::to_string(p) + "/3)",
                 "Poster <poster@trip.invalid>", "part " + std::to_string(p) + " of " + name + "\r\n"});
    }
  }
  const std::int64_t group = db->addGroup(kRefreshInnGroup).id;
  ServerConfig server("inn", "INN", ServerKind::direct, "127.0.0.1", inn->port(), false, "", 4, true, std::nullopt, 0);
  ConnectionPool::Settings s;
  s.executor = threads.get_executor();
  s.clock = clock;
  s.activity = activity;
  s.options.sendModeReader = true;
  pool = ConnectionPool::make(server, std::move(s));
  config.overviewWindow = 5;  // several windows even for a small group

  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(done.counts.lines, kFiles * kParts);
  EXPECT_EQ(done.counts.stored, kFiles * kParts);
  EXPECT_EQ(done.counts.newFiles, kFiles);
  EXPECT_EQ(done.counts.newSets, 1);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kFiles * kParts);
  EXPECT_EQ(count("SELECT count(DISTINCT message_id) FROM segments"), kFiles * kParts);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE parts_seen = 3"), kFiles);
  EXPECT_EQ(fetched(group), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, kFiles * kParts}}));
  EXPECT_EQ(count("SELECT state FROM fetch_jobs"), FetchJobStates::rawValue(FetchJobState::done));

  // Nothing new: an update asks only the rescan of the stored numbers and stores nothing twice.
  auto update = start(RefreshMode::update(), group);
  const HeaderProgress again = finish(update);
  EXPECT_EQ(again.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(again.counts.stored, 0);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kFiles * kParts);
}

}  // namespace
}  // namespace plimsa
