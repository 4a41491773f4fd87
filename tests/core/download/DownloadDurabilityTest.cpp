// What survives: a process killed in the middle of a download resumes and re-fetches only
// what was not recorded, and a full disk stops the download with a sentence while keeping
// everything already stored.
#include "EngineFixture.h"

#include "core/db/DBError.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "support/ChildProcess.h"
#include "support/MountRights.h"
#include "support/TmpfsMount.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace plimsa {
namespace {

using test::EngineFixture;
using test::postFile;
using test::PostedFile;
using testsupport::Bytes;
using testsupport::FakeNNTPServer;
using testsupport::Synthetic::bytes;

std::vector<PostedFile> durableFiles() {
  return {postFile("one.bin", bytes(1200000, 11), 100000, "k1"), postFile("two.bin", bytes(900000, 12), 100000, "k2")};
}

// Every part recorded as fetched has its bytes in the file (final or part file).
void expectRecordedPartsOnDisk(Database& db, const std::string& destination, const std::vector<PostedFile>& files) {
  Statement s(db.connection(),
              "SELECT f.name, s.part_no FROM download_segments s JOIN download_files f ON f.id=s.download_file_id "
              "WHERE s.state=1");
  int checked = 0;
  while (s.step()) {
    const auto name = s.columnText(0);
    const auto part = s.columnInt(1);
    const auto& file = *std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == name; });
    const std::string base = destination + "/Set/" + name;
    const auto got = test::readBytes(std::filesystem::exists(base) ? base : base + ".plimsa-part");
    const std::size_t begin = static_cast<std::size_t>(part - 1) * 100000;
    const std::size_t end = std::min(file.data.size(), begin + 100000);
    ASSERT_GE(got.size(), end) << name << " part " << part;
    EXPECT_TRUE(std::equal(got.begin() + begin, got.begin() + end, file.data.begin() + begin)) << name << " " << part;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

const char* const kChildFolder = "PLIMSA_DOWNLOAD_KILL_FOLDER";
const char* const kChildPort = "PLIMSA_DOWNLOAD_KILL_PORT";

class DownloadKillChild : public EngineFixture {};

// Runs only as the child of the test below: downloads until it is killed.
TEST_F(DownloadKillChild, DownloadUntilKilled) {
  const char* dir = std::getenv(kChildFolder);
  const char* port = std::getenv(kChildPort);
  if (!dir || !port) GTEST_SKIP() << "runs only as the child of DownloadDurabilityTest.AKilledDownloadResumes";
  db = std::make_shared<Database>(std::string(dir) + "/plimsa.sqlite");
  destination = std::string(dir) + "/Downloads";
  const int serverPort = std::atoi(port);
  ServerConfig config("server-0", "Server", ServerKind::direct, "127.0.0.1", serverPort, false, "", 4, true,
                      std::nullopt, 0);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 1000;
  settings.executor = executors.network();
  lanes.push_back({config, ConnectionPool::make(config, settings)});
  makeEngine();
  wait(engine->start(1));
  for (;;) ::pause();
}

// The parts the child has recorded so far. The child writes all the while (and switches
// the library to its log mode when it opens it), so this reader waits for its locks as
// long as the library itself does; a lock still held then counts as nothing recorded yet
// and the caller polls again.
std::int64_t recordedParts(const std::string& path) {
  try {
    auto reader = openConnection(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(reader.get(), Database::kBusyTimeoutMs);
    Statement s(reader.get(), "SELECT count(*) FROM download_segments WHERE state=1");
    return s.step() ? s.columnInt(0) : 0;
  } catch (const DBError& error) {
    if (error.code() != SQLITE_BUSY && error.code() != SQLITE_LOCKED) throw;
    return 0;
  }
}

class DownloadDurabilityTest : public EngineFixture {};

TEST_F(DownloadDurabilityTest, AKilledDownloadResumesAndRefetchesOnlyWhatWasNotRecorded) {
  const auto files = durableFiles();
  auto& server = addServer(files);
  // Slow enough that the parts come one by one; see the hold below.
  server.setBodyRate(150000);
  const auto id = enqueue(files);
  ASSERT_EQ(id, 1);
  db.reset();  // the child owns the library now

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildFolder) + "=" + folder.path());
  env.push_back(std::string(kChildPort) + "=" + std::to_string(server.port()));
  const pid_t child = test::spawnProcess({test::ownProgram(), "--gtest_filter=DownloadKillChild.DownloadUntilKilled"}, env,
                                         folder.file("child.log"));
  ASSERT_GT(child, 0);
  // Bounded wait for the outside process to record a few parts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recordedParts(folder.file("plimsa.sqlite")) < 4 && std::chrono::steady_clock::now() < deadline) {
    if (test::waitForExit(child, std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Every part asked for from now on waits an hour, so only those already under way can
  // still be recorded however late the kill comes on a busy machine; the waits end with
  // the child's connections.
  server.setBodyDelay(3600);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(test::waitForExit(child, std::chrono::seconds(30), &status));
  EXPECT_TRUE(WIFSIGNALED(status)) << test::readWholeFile(folder.file("child.log"));

  db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
  const auto recorded = count("SELECT count(*) FROM download_segments WHERE state=1");
  ASSERT_GE(recorded, 4);
  ASSERT_LT(recorded, 21) << "the download ended before it was killed";
  expectRecordedPartsOnDisk(*db, destination, files);
  std::set<std::string> done;
  {
    Statement s(db->connection(), "SELECT message_id FROM download_segments WHERE state=1");
    while (s.step()) done.insert(s.columnText(0));
  }

  server.setBodyDelay(0);
  server.setBodyRate(std::nullopt);
  std::map<std::string, int> asked;
  for (const auto& file : files)
    for (const auto& messageID : file.ids) asked[messageID] = server.bodyRequests(messageID);
  const auto before = server.totalBodyRequests();
  addLane(server, 4);
  makeEngine();
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  for (const auto& file : files)
    for (const auto& messageID : file.ids)
      if (done.count("<" + messageID + ">")) EXPECT_EQ(server.bodyRequests(messageID), asked[messageID]) << messageID;
  EXPECT_EQ(server.totalBodyRequests() - before, 21 - recorded);
}

// A small disk of its own, a tmpfs. (A file-size limit is no stand-in: the download gives each
// file its whole size before its first part, and that fails first, at once.)
TEST_F(DownloadDurabilityTest, AFullDiskStopsTheDownloadWithASentenceAndKeepsWhatIsStored) {
  PLIMSA_CASE_MOUNTS();
  const auto files = durableFiles();
  auto& server = addServer(files);
  destination = folder.file("small");
  test::TmpfsMount disk(destination, 1000000);
  if (!disk.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  const auto r = row(id);
  EXPECT_EQ(r.state, DownloadState::failed);
  ASSERT_TRUE(r.message);
  EXPECT_EQ(*r.message, "The file could not be written (No space left on device).");
  EXPECT_TRUE(closed.empty());
  const auto recorded = count("SELECT count(*) FROM download_segments WHERE state=1");
  EXPECT_GT(recorded, 0);
  EXPECT_LT(recorded, 21);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=4"), 0);
  expectRecordedPartsOnDisk(*db, destination, files);
  EXPECT_EQ(count("SELECT sum(bytes_done) FROM download_files"), recorded * 100000);
}

}  // namespace
}  // namespace plimsa
