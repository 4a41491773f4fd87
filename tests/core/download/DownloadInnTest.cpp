// The download road against a real news server: a private INN on loopback with the parts
// posted as articles.
#include "EngineFixture.h"

#include "support/InnServer.h"

namespace plimsa {
namespace {

using test::EngineFixture;
using test::InnServer;
using test::postFile;
using test::PostedFile;
using testsupport::Synthetic::bytes;

// Adds a real INN to the shared fixture. The derived part is destroyed before the base, so the
// server is already gone when ~EngineFixture closes the pools; TearDown has shut the engine down
// before that.
class DownloadInnTest : public EngineFixture {
 protected:
  void SetUp() override {
    std::string whyNot;
    inn = InnServer::start({"veldrian.binaries"}, whyNot);
    // A skip raised in SetUp also keeps the test body from running, so the body may use inn
    // without a null check.
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
  }
  std::unique_ptr<InnServer> inn;
};

TEST_F(DownloadInnTest, PostedFilesComeBackByteForByte) {
  // 450000 bytes in parts of 60000 make 8 articles, the last with 30000 bytes; 130001 bytes make
  // 3, the last with 10001.
  const std::vector<PostedFile> files = {postFile("inn-one.bin", bytes(450000, 21), 60000, "i1"),
                                         postFile("inn-two.bin", bytes(130001, 22), 60000, "i2")};
  for (const auto& file : files) {
    for (std::size_t i = 0; i < file.ids.size(); ++i) {
      inn->post({"<" + file.ids[i] + ">", "veldrian.binaries",
                 file.name + " yEnc (" + std::to_string(i + 1) + "/" + std::to_string(file.ids.size()) + ")",
                 "Poster <poster@test.invalid>", std::string(file.bodies[i].begin(), file.bodies[i].end())});
    }
  }
  ServerConfig config("inn", "INN", ServerKind::direct, "127.0.0.1", inn->port(), false, "", 4, true, 2, 0);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 1000;
  settings.executor = executors.network();
  settings.options.sendModeReader = true;
  settings.activity = activity;
  // The lane is put together by hand because addLane takes a FakeNNTPServer.
  lanes.push_back({config, ConnectionPool::make(config, settings)});
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state<>1"), 0);
}

}  // namespace
}  // namespace plimsa
