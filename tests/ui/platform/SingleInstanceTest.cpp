// One program per user: a later launch hands its files and a raise request to the running
// one over a local socket; the message reader is bounded and keeps only absolute paths; a
// socket left by a program that died is taken over, a live one is not.
#include <gtest/gtest.h>

#include <QLocalServer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/ScratchFolder.h"
#include "ui/platform/QtLoop.h"
#include "ui/platform/SingleInstance.h"

namespace plimsa::ui::test {
namespace {

TEST(InstanceMessageTest, MessagesReadBackAndStayBounded) {
  InstanceMessage message;
  message.paths = {"/home/ann/a.nzb", "/tmp/with\nnewline.nzb"};
  message.raise = true;
  const auto read = InstanceMessage::decode(message.encode());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->paths, message.paths);
  EXPECT_TRUE(read->raise);

  using namespace std::string_literals;
  const auto mixed = InstanceMessage::decode("open relative.nzb\0open /ok.nzb\0shout\0open \0raise"s);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->paths, std::vector<std::string>{"/ok.nzb"}) << "relative, empty and unknown records are left out";
  EXPECT_FALSE(mixed->raise) << "a record cut off is left out";

  EXPECT_EQ(InstanceMessage::decode(std::string(InstanceMessage::maxBytes + 1, 'x')), std::nullopt);
  std::string many;
  for (std::size_t i = 0; i < InstanceMessage::maxPaths + 5; ++i) many += "open /f\0"s;
  EXPECT_EQ(InstanceMessage::decode(many)->paths.size(), InstanceMessage::maxPaths);
}

TEST(InstanceMessageTest, FilesOfALaunch) {
  const std::vector<std::string> arguments = {"veldrian", "--demo-server", "refused", "a.nzb", "--demo", "/abs/b.nzb",
                                              "file:///c%20d.nzb", "https://example.org/e.nzb", "--make-icon",
                                              "-style", "--snapshots"};
  EXPECT_EQ(InstanceMessage::filesOf(arguments, "/launched/from"),
            (std::vector<std::string>{"/launched/from/a.nzb", "/abs/b.nzb", "/c d.nzb"}));
}

TEST(SingleInstanceTest, ALaterLaunchHandsItsFilesOver) {
  qtApplication();
  plimsa::test::ScratchFolder scratch;
  const QString path = QString::fromStdString(scratch.file("instance.socket"));
  SingleInstance running;
  std::vector<InstanceMessage> received;
  ASSERT_TRUE(running.listen(path, [&](InstanceMessage message) { received.push_back(std::move(message)); }));

  InstanceMessage message;
  message.paths = {"/home/ann/a.nzb"};
  message.raise = true;
  ASSERT_TRUE(SingleInstance::handOver(path, message));
  ASSERT_TRUE(processUntil([&] { return !received.empty(); })) << "the running program never read the message";
  EXPECT_EQ(received.front().paths, message.paths);
  EXPECT_TRUE(received.front().raise);

  // A second program cannot take the socket of a live one.
  SingleInstance second;
  EXPECT_FALSE(second.listen(path, [](InstanceMessage) {}));
  EXPECT_FALSE(SingleInstance::handOver(QString::fromStdString(scratch.file("nobody.socket")), message));
}

TEST(SingleInstanceTest, ASocketLeftByADeadProgramIsTakenOver) {
  qtApplication();
  plimsa::test::ScratchFolder scratch;
  const std::string path = scratch.file("left.socket");
  // A socket file nobody listens on any more.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  SingleInstance running;
  EXPECT_TRUE(running.listen(QString::fromStdString(path), [](InstanceMessage) {}));
}

}  // namespace
}  // namespace plimsa::ui::test
