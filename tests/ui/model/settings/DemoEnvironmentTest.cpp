// The demo and sample environments on the built-in news server: their doors, their groups,
// their folders and settings, and what cleaning up removes and what it leaves alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/EnvironmentScope.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SampleContent.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/SampleServer.h"

namespace plimsa::ui {
namespace {

namespace fs = std::filesystem;
using Door = DemoEnvironment::Door;

// A plain NNTP conversation on 127.0.0.1: the greeting, then one line per command. Reads
// give up after 30 seconds, so a silent server fails the test instead of hanging it.
class Conversation {
 public:
  // The socket is opened before the body runs, so the read limit is set before connect. A failed
  // connect doesn't throw: it leaves connected() false and the reason in error(), which the
  // offline test needs.
  explicit Conversation(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Ports and addresses go into the structure in network byte order, hence htons and htonl.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // errno is copied at once, since a later system call could overwrite it.
    error_ = connected_ ? 0 : errno;
  }
  ~Conversation() { ::close(fd_); }

  bool connected() const { return connected_; }
  int error() const { return error_; }

  // Reads one byte at a time, so nothing past the newline is taken and the next call starts at the
  // next reply. Every carriage return is dropped. A closed connection, an error or the time limit
  // ends the loop too, and the text read so far, perhaps none, is returned.
  std::string line() {
    std::string out;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') break;
      if (c != '\r') out += c;
    }
    return out;
  }
  // Returns only the first line of the answer. The greeting must have been read with line() before
  // the first call, or the greeting would come back as the answer to that command.
  std::string ask(const std::string& command) {
    const std::string sent = command + "\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole test program. A failed or partial send gives an empty string, which
    // matches none of the expected replies.
    if (::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) return "";
    return line();
  }

 private:
  int fd_;
  bool connected_ = false;
  int error_ = 0;
};

// Each test gets its own scratch folder and a list of the environments it built. Tests that build
// one without demo() must add it to the list themselves to have it cleaned up.
class DemoEnvironmentTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, and before the members are destroyed, so the
  // scratch folder is still there. An environment the test already cleaned up is cleaned again
  // here, so cleanUp() has to bear repeating.
  void TearDown() override {
    for (const auto& environment : made) environment->cleanUp();
  }
  std::shared_ptr<DemoEnvironment> demo(Door door, std::string_view name = "demo") {
    made.push_back(DemoEnvironment::make(door, name, scratch.path()));
    return made.back();
  }

  test::ScratchFolder scratch;
  // Declared after the scratch folder and so destroyed before it: the environments are let go
  // while their parent folder still exists.
  std::vector<std::shared_ptr<DemoEnvironment>> made;
};

TEST_F(DemoEnvironmentTest, DoorsByTheirWords) {
  EXPECT_EQ(DemoEnvironment::doorFromRaw("ready"), Door::ready);
  EXPECT_EQ(DemoEnvironment::doorFromRaw("refused"), Door::refused);
  EXPECT_EQ(DemoEnvironment::doorFromRaw("offline"), Door::offline);
  // The match is exact: another case, an empty text or a trailing space gives no door at all, not
  // a default one.
  for (const char* word : {"Ready", "Refused", "Offline", "", "ready "}) {
    EXPECT_EQ(DemoEnvironment::doorFromRaw(word), std::nullopt) << word;
  }
  // The round trip catches a word changed in one direction only.
  for (const Door door : {Door::ready, Door::refused, Door::offline}) {
    EXPECT_EQ(DemoEnvironment::doorFromRaw(DemoEnvironment::rawValue(door)), door);
  }
}

TEST_F(DemoEnvironmentTest, AReadyDoorServesTheThreeGroups) {
  const auto environment = demo(Door::ready);
  EXPECT_EQ(environment->kind(), DemoEnvironment::Kind::demo);
  EXPECT_FALSE(environment->isSample());
  EXPECT_EQ(environment->startGroups(),
            (std::vector<std::string>{"alt.binaries.veldrian.demo", "alt.binaries.veldrian.big",
                                      "alt.binaries.veldrian.empty"}));
  EXPECT_EQ(environment->sample(), nullptr);
  EXPECT_EQ(environment->sampleNZB(), std::nullopt);

  Conversation news(environment->port());
  ASSERT_TRUE(news.connected()) << std::strerror(news.error());
  // Both 200 and 201 let a client in, with or without posting, so only the first two digits are
  // compared.
  EXPECT_EQ(news.line().substr(0, 2), "20") << "a greeting that lets the client in";
  // The reply is the code, the count, the lowest and highest article number, and the name.
  // 7000099999 - 7000000000 + 1 = 100000, so the count and range agree. Both numbers are beyond 32
  // bits, so a client that keeps them in a narrower type would fail on this group.
  EXPECT_EQ(news.ask("GROUP alt.binaries.veldrian.big"), "211 100000 7000000000 7000099999 alt.binaries.veldrian.big");
  // An empty group has a highest number one below its lowest, here 0 and 1, so a loop from low to
  // high runs zero times.
  EXPECT_EQ(news.ask("GROUP alt.binaries.veldrian.empty"), "211 0 1 0 alt.binaries.veldrian.empty");
  EXPECT_EQ(news.ask("GROUP alt.binaries.veldrian.demo").substr(0, 4), "211 ");
  EXPECT_EQ(news.ask("GROUP alt.binaries.veldrian.other").substr(0, 4), "411 ");
  EXPECT_EQ(DemoEnvironment::bigStream(1'700'000'000).sets(), DemoEnvironment::bigGroupSets);
  // The start follows from the time passed in, not from the clock: 1700000000 gives 1699780000.
  EXPECT_EQ(DemoEnvironment::bigStream(1'700'000'000).startDate, 1'700'000'000 - 220'000);
}

TEST_F(DemoEnvironmentTest, ARefusedDoorGreetsWithARefusal) {
  const auto environment = demo(Door::refused);
  // Asked twice, because the refusal has to meet every new connection and not just the first. Each
  // conversation closes at the end of its round.
  for (int n = 0; n < 2; ++n) {
    Conversation news(environment->port());
    ASSERT_TRUE(news.connected()) << std::strerror(news.error());
    // The connection itself succeeds; the refusal is the greeting line, so a client learns of it
    // before sending a command.
    EXPECT_EQ(news.line(), "502 stand-in news server: the login was refused") << "connection " << n + 1;
  }
}

TEST_F(DemoEnvironmentTest, AnOfflineDoorKeepsItsPortAndAnswersNothing) {
  const auto environment = demo(Door::offline);
  EXPECT_GT(environment->port(), 0);
  Conversation news(environment->port());
  EXPECT_FALSE(news.connected());
  // The exact error matters: a refused connection fails at once, while a timeout or an unreachable
  // address would be a different failure to show.
  EXPECT_EQ(news.error(), ECONNREFUSED);
}

TEST_F(DemoEnvironmentTest, TheDemoRootIsNewAndTheOwnersAlone) {
  const auto one = demo(Door::ready, "check");
  const auto two = demo(Door::ready, "check");
  EXPECT_NE(one->root(), two->root());
  const std::string name = fs::path(one->root()).filename();
  // rfind with position 0 can match only at the very start, so this is a "begins with" check.
  EXPECT_EQ(name.rfind("plimsa-check-", 0), 0u) << name;
  // 36 is 32 hex digits and 4 dashes; with the 13 characters of the prefix the name is 49 long.
  EXPECT_EQ(name.size(), std::string("plimsa-check-").size() + 36) << "a UUID in its standard form";
  EXPECT_EQ(fs::path(one->root()).parent_path(), scratch.path());
  struct stat info {};
  ASSERT_EQ(::stat(one->root().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: all for the owner, none for
  // group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(one->dataFolder(), one->root() + "/data");
  EXPECT_EQ(one->downloadFolder(), one->root() + "/Veldrian");
  EXPECT_TRUE(fs::is_directory(one->dataFolder()));
  EXPECT_TRUE(fs::is_directory(one->downloadFolder()));

  // A temporary folder that is not there: the error names the folder and says why.
  try {
    DemoEnvironment::make(Door::ready, "demo", scratch.file("missing"));
    ADD_FAILURE() << "built in a folder that is not there";
  } catch (const Error& failure) {
    EXPECT_NE(std::string(failure.what()).find(scratch.file("missing") + "/plimsa-demo-"), std::string::npos)
        << failure.what();
  }
  // The failed attempt must not have created the missing parent on its way.
  EXPECT_FALSE(fs::exists(scratch.file("missing")));
}

TEST_F(DemoEnvironmentTest, TheTemporaryFolderIsTMPDIRElseTmp) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string folder;
  };
  // Only an absolute path is taken from the variable. A relative one, an empty one and none at all
  // each lead to /tmp.
  for (const auto& c : {Case{scratch.path(), scratch.path()}, Case{"relative/folder", "/tmp"}, Case{"", "/tmp"},
                        Case{std::nullopt, "/tmp"}}) {
    test::EnvironmentScope scope("TMPDIR", c.tmpdir);
    EXPECT_EQ(DemoEnvironment::temporaryFolder(), c.folder) << c.tmpdir.value_or("(not set)");
  }
}

TEST_F(DemoEnvironmentTest, TheSettingsPointAtTheEnvironment) {
  const auto environment = demo(Door::ready);
  const auto settings = environment->makeSettings();
  ASSERT_EQ(settings->servers.get().size(), 1u);
  const ServerConfig& server = settings->servers.get()[0];
  EXPECT_EQ(server.name, "Stand-in News");
  EXPECT_EQ(server.id, "demo");
  EXPECT_EQ(server.host, "127.0.0.1");
  // Compared with the running environment and not a fixed number, since the settings have to reach
  // this very server.
  EXPECT_EQ(server.port, environment->port());
  EXPECT_FALSE(server.useTLS);
  EXPECT_EQ(server.user, "");
  EXPECT_EQ(server.connections, 4);
  EXPECT_TRUE(settings->doorLocked());
  EXPECT_FALSE(settings->remembersWindow());
  EXPECT_FALSE(settings->needsServerSetup());
  EXPECT_EQ(settings->firstView.get(), GroupViewMode::cards);
  EXPECT_TRUE(settings->fetchCardPictures.get());
  EXPECT_EQ(settings->dataFolder.get(), environment->dataFolder());
  EXPECT_EQ(settings->downloadFolder.get(), environment->downloadFolder());
}

TEST_F(DemoEnvironmentTest, TheSampleKindWritesItsNZBAndOpensGroupsAsLists) {
  // The last part of the path has to be exactly "Sample Server"; other names are refused, as the
  // next test shows.
  const std::string folder = scratch.file("caches/Sample Server");
  fs::create_directories(folder + "/old/inner");
  // The leftover lies two folders deep, so removing only top-level files would not pass.
  std::ofstream(folder + "/old/inner/left.txt") << "from an earlier sample";
  asio::io_context context;
  const auto environment = test::runTask(context, DemoEnvironment::sample(folder));
  made.push_back(environment);
  EXPECT_TRUE(environment->isSample());
  EXPECT_EQ(environment->root(), folder);
  EXPECT_FALSE(fs::exists(folder + "/old")) << "an earlier sample's files are gone";
  EXPECT_EQ(environment->dataFolder(), folder + "/Sample header list");
  EXPECT_EQ(environment->downloadFolder(), folder + "/Sample downloads");
  EXPECT_EQ(environment->startGroups(), testsupport::SampleContent::groups());
  ASSERT_NE(environment->sample(), nullptr);
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_EQ(environment->sampleNZB(), folder + "/Kitchen recipes.nzb");
  std::ifstream nzb(*environment->sampleNZB());
  // Stream buffer iterators keep white space and line ends, so the file is compared byte for byte
  // with the sample's text.
  const std::string written{std::istreambuf_iterator<char>(nzb), {}};
  EXPECT_EQ(written, environment->sample()->nzb);

  const auto settings = environment->makeSettings();
  ASSERT_EQ(settings->servers.get().size(), 1u);
  EXPECT_EQ(settings->servers.get()[0].name, "Sample server");
  EXPECT_EQ(settings->servers.get()[0].id, "sample");
  // The demo kind opens its groups as cards instead.
  EXPECT_EQ(settings->firstView.get(), GroupViewMode::list);
  EXPECT_TRUE(settings->fetchCardPictures.get());

  Conversation news(environment->port());
  ASSERT_TRUE(news.connected()) << std::strerror(news.error());
  EXPECT_EQ(news.line().substr(0, 2), "20") << "a greeting that lets the client in";
  // Ten characters take in the space after the count, so 200001 would not pass for 20000.
  EXPECT_EQ(news.ask("GROUP " + testsupport::SampleContent::archiveGroup()).substr(0, 10), "211 20000 ");
}

TEST_F(DemoEnvironmentTest, ASampleFolderOfAnotherNameFailsAndTouchesNothing) {
  // Wrong case, something added and something missing: none is close enough, because this folder's
  // contents would be deleted.
  for (const char* name : {"sample server", "Sample Server 2", "Sample"}) {
    SCOPED_TRACE(name);
    const std::string folder = scratch.file(name);
    fs::create_directories(folder);
    std::ofstream(folder + "/mine.txt") << "the user's";
    EXPECT_THROW(DemoEnvironment::makeSample(folder), SampleServer::NotTheSampleFolder);
    EXPECT_TRUE(fs::exists(folder + "/mine.txt"));
    // One entry means nothing was written beside the user's file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  EXPECT_THROW(DemoEnvironment::makeSample(scratch.file("never made")), SampleServer::NotTheSampleFolder);
  EXPECT_FALSE(fs::exists(scratch.file("never made")));
}

TEST_F(DemoEnvironmentTest, CleaningUpRemovesTheRootButFollowsNoLink) {
  const std::string outside = scratch.file("outside");
  fs::create_directories(outside + "/kept");
  std::ofstream(outside + "/kept/file.txt") << "not the environment's";
  const auto environment = demo(Door::ready);
  // One link to a folder and one to a file, in different subfolders: removal has to delete the
  // links themselves and leave their targets.
  fs::create_directory_symlink(outside, environment->downloadFolder() + "/link to a folder");
  fs::create_symlink(outside + "/kept/file.txt", environment->dataFolder() + "/link to a file");
  // Taken before the clean-up, so the connection below tries the port the server really had.
  const int port = environment->port();

  environment->cleanUp();
  // symlink_status looks at the path itself, so even a dangling link left in the root's place
  // would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(environment->root())));
  EXPECT_TRUE(fs::exists(outside + "/kept/file.txt"));
  Conversation news(port);
  EXPECT_FALSE(news.connected()) << "the server was stopped";
  environment->cleanUp();  // gone already: nothing to do, nothing reported
}

}  // namespace
}  // namespace plimsa::ui
