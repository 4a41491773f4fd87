// One program per library: the launch that takes the library's lock runs, a later launch
// hands its files and a raise request to it over a local socket, a long list in pieces; the
// message reader is bounded and keeps only absolute paths; a lock or a socket left by a
// program that died is taken over, a live one is not.
#include <gtest/gtest.h>

#include <QLocalServer>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/FileText.h"
#include "support/ScratchFolder.h"
#include "ui/platform/QtLoop.h"
#include "ui/platform/InstanceLock.h"
#include "ui/platform/SingleInstance.h"

namespace plimsa::ui::test {
namespace {

// Follows a launch from the bottom up: the message that carries its files, the socket that
// delivers it, the lock that decides who runs, and the claim that joins these. Messages are plain
// values and are tested without a socket. The listening side reads in this thread's Qt loop, so a
// test has to run processUntil before it looks at what was received. Where the sender waits for a
// reader, it gets a thread of its own. The lock tests work across objects and across a forked
// process.
TEST(InstanceMessageTest, MessagesReadBackAndStayBounded) {
  InstanceMessage message;
  // The newline inside the second path must survive the round trip, so a newline cannot be what
  // ends a record.
  message.paths = {"/home/ann/a.nzb", "/tmp/with\nnewline.nzb"};
  message.raise = true;
  const auto read = InstanceMessage::decode(message.encode());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->paths, message.paths);
  EXPECT_TRUE(read->raise);

  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; as a plain C string the text would stop after the first
  // record. The literal's own closing NUL is not part of the string, so the final "raise" has no
  // terminator and counts as cut off.
  const auto mixed = InstanceMessage::decode("open relative.nzb\0open /ok.nzb\0shout\0open \0raise"s);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->paths, std::vector<std::string>{"/ok.nzb"}) << "relative, empty and unknown records are left out";
  EXPECT_FALSE(mixed->raise) << "a record cut off is left out";

  // A single byte over the limit refuses the whole message, whereas too many paths, as below, only
  // drop the surplus.
  EXPECT_EQ(InstanceMessage::decode(std::string(InstanceMessage::maxBytes + 1, 'x')), std::nullopt);
  std::string many;
  for (std::size_t i = 0; i < InstanceMessage::maxPaths + 5; ++i) many += "open /f\0"s;
  // The result is dereferenced unchecked, which relies on the text staying within maxBytes: each
  // record takes 8 bytes, for maxPaths + 5 records.
  EXPECT_EQ(InstanceMessage::decode(many)->paths.size(), InstanceMessage::maxPaths);
}

TEST(InstanceMessageTest, FilesOfALaunch) {
  // A command line's file arguments, also those given after "--" that start with "-".
  const std::vector<std::string> files = {"a.nzb", "/abs/b.nzb", "file:///c%20d.nzb", "https://example.org/e.nzb",
                                          "", "-f.nzb", "sub/g.nzb"};
  // Seven arguments give five paths: relative names are joined to the launch folder, the absolute
  // one stays, the file URL loses its scheme and has %20 decoded, and the web address and the
  // empty argument are dropped.
  EXPECT_EQ(InstanceMessage::filesOf(files, "/launched/from"),
            (std::vector<std::string>{"/launched/from/a.nzb", "/abs/b.nzb", "/c d.nzb", "/launched/from/-f.nzb",
                                      "/launched/from/sub/g.nzb"}));
  // A launch folder of "/" already ends in a slash, and joining must not add a second one.
  EXPECT_EQ(InstanceMessage::filesOf(files, "/"), (std::vector<std::string>{"/a.nzb", "/abs/b.nzb", "/c d.nzb",
                                                                              "/-f.nzb", "/sub/g.nzb"}));
}

// A running program listening in a scratch folder, and the messages it took.
struct Listening {
  // Members are initialised in this order: the Qt application has to exist before the others are
  // used, and path is built from scratch.
  QCoreApplication& application = qtApplication();
  plimsa::test::ScratchFolder scratch;
  QString path = QString::fromStdString(scratch.file("instance.socket"));
  SingleInstance running;
  std::vector<InstanceMessage> received;

  bool listen() {
    // The callback holds this, so a Listening object must stay at its address while it listens.
    return running.listen(path, [this](InstanceMessage message) { received.push_back(std::move(message)); });
  }
};

TEST(SingleInstanceTest, ALaterLaunchHandsItsFilesOver) {
  Listening program;
  auto& scratch = program.scratch;
  const auto& path = program.path;
  const auto& received = program.received;
  ASSERT_TRUE(program.listen());

  InstanceMessage message;
  message.paths = {"/home/ann/a.nzb"};
  message.raise = true;
  ASSERT_EQ(SingleInstance::handOver(path, message), SingleInstance::HandOver::delivered);
  // Delivery does not show that the callback has run; this thread has to turn the loop for that.
  ASSERT_TRUE(processUntil([&] { return !received.empty(); })) << "the running program never read the message";
  EXPECT_EQ(received.front().paths, message.paths);
  EXPECT_TRUE(received.front().raise);

  // A second program cannot take the socket of a live one.
  SingleInstance second;
  EXPECT_FALSE(second.listen(path, [](InstanceMessage) {}));
  EXPECT_EQ(SingleInstance::handOver(QString::fromStdString(scratch.file("nobody.socket")), message),
            SingleInstance::HandOver::noAnswer);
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
  // The structure starts zeroed and the last byte is never written, so the copied path always ends
  // in a NUL.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. What stays
  // behind is a name that exists but refuses connections, as after a crash.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  SingleInstance running;
  EXPECT_TRUE(running.listen(QString::fromStdString(path), [](InstanceMessage) {}));
}

// Paths of `length` characters, numbered, for lists longer than one message.
std::vector<std::string> longPaths(std::size_t count, std::size_t length) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = "/home/ann/" + std::to_string(i) + "/";
    // Pads to the exact length: for i = 0 and length 1000 the prefix has 12 characters, so 984 are
    // added and ".nzb" makes 1000. The length must cover the prefix and the 4 of the ending, or
    // the unsigned subtraction wraps round.
    path += std::string(length - path.size() - 4, 'n');
    paths.push_back(path + ".nzb");
  }
  return paths;
}

TEST(InstanceMessageTest, ALongListGoesInPiecesThatEachFit) {
  InstanceMessage message;
  // Each path takes 1006 bytes as a record, so 260 fit in 256 KiB and 2100 paths need at least 9
  // pieces.
  message.paths = longPaths(2100, 1000);
  // This path is longer than a message by itself and has to be left out; the short one after it
  // shows that the list goes on past it.
  message.paths.push_back("/" + std::string(InstanceMessage::maxBytes, 'x'));
  message.paths.push_back("/last.nzb");
  message.raise = true;
  const auto pieces = message.pieces();
  ASSERT_GE(pieces.size(), 9u) << "over 2 MiB in pieces of at most 256 KiB";
  std::vector<std::string> joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].encode().size(), InstanceMessage::maxBytes);
    EXPECT_LE(pieces[i].paths.size(), InstanceMessage::maxPaths);
    EXPECT_EQ(pieces[i].raise, i + 1 == pieces.size()) << "the window comes to the front once, at the end";
    const auto read = InstanceMessage::decode(pieces[i].encode());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->paths, pieces[i].paths);
    joined.insert(joined.end(), pieces[i].paths.begin(), pieces[i].paths.end());
  }
  std::vector<std::string> expected = longPaths(2100, 1000);
  expected.push_back("/last.nzb");
  EXPECT_EQ(joined, expected) << "every path that can name a file, in order; the one longer than a message cannot";

  InstanceMessage many;
  // The short paths make the count the limit here: two full pieces and one with the single path
  // left over.
  many.paths = std::vector<std::string>(InstanceMessage::maxPaths * 2 + 1, "/f.nzb");
  EXPECT_EQ(many.pieces().size(), 3u) << "no piece holds more paths than a message may";
  // Even an empty message yields one piece, so there is always a last piece to carry the raise
  // request.
  EXPECT_EQ(InstanceMessage{}.pieces().size(), 1u);

  // A path that fills a message alone is its own piece; the raise request follows it.
  InstanceMessage full;
  // The path has maxBytes - 6 characters; "open " and the closing NUL add the other 6, which fills
  // the message exactly.
  full.paths = {"/" + std::string(InstanceMessage::maxBytes - 7, 'f')};
  ASSERT_EQ(full.encode().size(), InstanceMessage::maxBytes);
  EXPECT_EQ(full.pieces().size(), 1u);
  full.raise = true;
  const auto split = full.pieces();
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].paths, full.paths);
  EXPECT_FALSE(split[0].raise);
  EXPECT_TRUE(split[1].paths.empty());
  EXPECT_TRUE(split[1].raise);
}

TEST(SingleInstanceTest, AListOfTwoMebibytesIsHandedOverWhole) {
  Listening program;
  const auto& path = program.path;
  const auto& received = program.received;
  ASSERT_TRUE(program.listen());

  InstanceMessage message;
  // The paths alone come to 2048 × 1024 bytes, exactly 2 MiB, and the record overhead puts the
  // encoded size above it.
  message.paths = longPaths(2048, 1024);
  message.raise = true;
  ASSERT_GE(message.encode().size(), std::size_t{2} << 20);
  // The later launch is another program: it writes while this one reads.
  std::atomic<int> outcome{-1};
  std::thread later([&] { outcome = static_cast<int>(SingleInstance::handOver(path, message)); });
  const auto pieces = message.pieces().size();
  // Waits for both sides, since the last piece may arrive before the sender has stored its
  // outcome; -1 means it has not finished.
  const bool all = processUntil([&] { return received.size() == pieces && outcome >= 0; });
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  later.join();
  ASSERT_TRUE(all) << received.size() << " of " << pieces << " pieces";
  EXPECT_EQ(outcome, static_cast<int>(SingleInstance::HandOver::delivered));
  std::vector<std::string> paths;
  int raises = 0;
  for (const auto& piece : received) {
    paths.insert(paths.end(), piece.paths.begin(), piece.paths.end());
    raises += piece.raise ? 1 : 0;
  }
  EXPECT_EQ(paths, message.paths);
  EXPECT_EQ(raises, 1);
  EXPECT_TRUE(received.back().raise);
}

TEST(InstanceLockTest, OneHolderAtATimeAndNoneAfterItEnds) {
  plimsa::test::ScratchFolder scratch;
  const std::string path = scratch.file("settings/veldrian.lock");
  {
    // The inner block sets how long the lock lives: its holders are destroyed at the closing
    // brace, and the check after it finds the lock free.
    InstanceLock first(path);
    EXPECT_EQ(first.state(), InstanceLock::State::taken);
    EXPECT_EQ(std::filesystem::status(scratch.file("settings")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "the folder it makes is the owner's only";
    InstanceLock second(path);
    EXPECT_EQ(second.state(), InstanceLock::State::held);
    InstanceLock moved(std::move(first));
    EXPECT_TRUE(moved.taken());
    EXPECT_EQ(InstanceLock(path).state(), InstanceLock::State::held) << "the moved lock is still held";
  }
  EXPECT_TRUE(InstanceLock(path).taken()) << "the file stays, the lock went with its holder";
  plimsa::test::putFile(scratch.file("a-file"), "x");
  // A regular file stands where the folder should be, so no lock file can be made. That must read
  // as unavailable, not as held by another program.
  EXPECT_EQ(InstanceLock(scratch.file("a-file/veldrian.lock")).state(), InstanceLock::State::unavailable);
}

TEST(InstanceLockTest, ALockLeftByAKilledProgramIsFree) {
  plimsa::test::ScratchFolder scratch;
  const std::string path = scratch.file("veldrian.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child stays in pause until it is killed, so this object's destructor never runs and the
    // system itself has to free the lock.
    InstanceLock held(path);
    const char taken = held.taken() ? 'y' : 'n';
    (void)::write(ready[1], &taken, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char taken = 0;
  // Blocks until the child has tried the lock, so the check below cannot run too early. With the
  // parent's write end closed, a child that dies first gives end of file, not an endless wait.
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(taken, 'y');
  EXPECT_EQ(InstanceLock(path).state(), InstanceLock::State::held) << "a live program holds it";
  ::kill(child, SIGKILL);
  int status = 0;
  // kill only sends the signal; waiting for the child makes sure the process is gone before the
  // lock is tried again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(InstanceLock(path).taken()) << "the killed program's lock went with it";
}

TEST(SingleInstanceTest, ALaunchRunsWithTheLockOrHandsItsFilesToItsHolder) {
  Listening program;
  auto& scratch = program.scratch;
  const std::string lock = scratch.file("veldrian.lock");
  const QString& socket = program.path;
  InstanceMessage message;
  message.paths = {"/home/ann/a.nzb"};
  message.raise = true;

  // With the lock free, the claim runs though nobody listens on the socket. The result owns the
  // lock, so first must outlive the later claims that count on it being held.
  auto first = SingleInstance::claim(lock, socket, message, std::chrono::seconds(5));
  ASSERT_EQ(first.outcome, SingleInstance::Claim::Outcome::run);
  EXPECT_TRUE(first.lock.taken());

  // The holder does not listen: the later launch gives up after its patience.
  const auto refused = SingleInstance::claim(lock, socket, message, std::chrono::milliseconds(50));
  EXPECT_EQ(refused.outcome, SingleInstance::Claim::Outcome::refused);
  EXPECT_FALSE(refused.lock.taken());

  ASSERT_TRUE(program.listen());
  const auto& received = program.received;
  std::atomic<int> outcome{-1};
  // The claim waits for an answer that this thread gives from its loop, so it cannot be called
  // here directly.
  std::thread later([&] {
    outcome = static_cast<int>(SingleInstance::claim(lock, socket, message, std::chrono::seconds(30)).outcome);
  });
  const bool taken = processUntil([&] { return !received.empty() && outcome >= 0; });
  later.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(outcome, static_cast<int>(SingleInstance::Claim::Outcome::handedOver));
  EXPECT_EQ(received.front().paths, message.paths);

  // Where no lock can be made, a launch nobody answers runs on its own, as without one.
  plimsa::test::putFile(scratch.file("a-file"), "x");
  const auto alone = SingleInstance::claim(scratch.file("a-file/veldrian.lock"),
                                           QString::fromStdString(scratch.file("nobody.socket")), message,
                                           std::chrono::seconds(5));
  // Running does not imply holding the lock: a caller has to look at the lock's state to tell the
  // two cases apart.
  EXPECT_EQ(alone.outcome, SingleInstance::Claim::Outcome::run);
  EXPECT_EQ(alone.lock.state(), InstanceLock::State::unavailable);
}

}  // namespace
}  // namespace plimsa::ui::test
