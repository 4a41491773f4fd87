#include "support/LeafnodeServer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/DebianPackage.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSpool = "/var/spool/news";
constexpr const char* kConfigParent = "/etc/news";

}  // namespace

std::unique_ptr<LeafnodeServer> LeafnodeServer::start(const std::vector<std::string>& groups, const Options& options,
                                                      std::string& whyNot) {
  const passwd* news = ::getpwnam("news");
  if (!news) {
    whyNot = "there is no user news for leafnode";
    return nullptr;
  }
  // leafnode's spool and configuration folders are compiled in: the test's own are put over
  // them in a mount namespace of the child's own. An ordinary user's child makes it in a user
  // namespace where it is news (the spool, this user's outside, is news's there); root's
  // spool is given to news.
  const bool mapped = ::getuid() != 0;
  const std::optional<Identity> inside =
      mapped ? std::optional<Identity>(Identity{news->pw_uid, news->pw_gid}) : std::nullopt;
  for (const char* path : {kSpool, kConfigParent}) {
    if (!fs::is_directory(path)) {
      whyNot = std::string("there is no ") + path + " to put the test's folder over";
      return nullptr;
    }
  }
  const std::string unpacked = unpackedDebianPackage("leafnode", "usr/sbin/leafnode", whyNot);
  if (unpacked.empty()) return nullptr;
  std::unique_ptr<LeafnodeServer> ln(new LeafnodeServer());
  ln->bin_ = unpacked + "/usr/sbin";
  const fs::path spool = ln->folder_.file("spool"), etc = ln->folder_.file("etc");
  fs::create_directories(spool / "interesting.groups");
  fs::create_directories(etc / "leafnode");
  // A group a reader has asked for is one fetchnews fetches.
  for (const auto& group : groups) std::ofstream(spool / "interesting.groups" / group);
  // leafnode makes Message-IDs of its own name and refuses names that are not unique
  // (localhost, .invalid, example domains); no article leaves this spool. Articles are
  // fetched whatever their age, and kept.
  std::ofstream(etc / "leafnode" / "config")
      << "server = 127.0.0.1\nport = " << options.upstreamPort << "\ntimeout = 10\nnodesc = 1\n"
      << "expire = 20000\nmaxage = 20000\nclamp_maxage = 0\nhostname = leafnode.veldrian.org\n"
      << "timeout_client = " << options.idleSeconds << "\ndelaybody = " << (options.delayBody ? 1 : 0) << "\n";
  for (const auto& entry : fs::recursive_directory_iterator(spool)) {
    if (mapped || ::lchown(entry.path().c_str(), news->pw_uid, news->pw_gid) != 0) break;
  }
  if (!mapped && ::chown(spool.c_str(), news->pw_uid, news->pw_gid) != 0) {
    whyNot = "the spool cannot be given to news";
    return nullptr;
  }
  ln->mounts_ = {{spool.string(), kSpool}, {etc.string(), kConfigParent}};
  // Whether this machine lets a child have mounts of its own (a container may not).
  ln->inside_ = inside;
  const pid_t probe = spawnWithMounts({"/bin/true"}, plainEnvironment(), ln->mounts_, -1, -1, -1, whyNot, inside);
  if (probe < 0) return nullptr;
  ::waitpid(probe, nullptr, 0);
  ln->listener_ = InetdListener::start({ln->bin_ + "/leafnode"}, plainEnvironment(), ln->folder_.file("leafnode.log"),
                                       ln->mounts_, whyNot, inside);
  if (!ln->listener_) return nullptr;
  return ln;
}

void LeafnodeServer::fetch() {
  const std::string log = folder_.file("fetchnews.log");
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::string whyNot;
  // -w: fetchnews ends only once its overview is written, rather than leaving that to a
  // process of its own; -n: no group is given up for being unread.
  const pid_t pid = spawnWithMounts({bin_ + "/fetchnews", "-w", "-n"}, plainEnvironment(), mounts_, -1, out, out, whyNot, inside_);
  if (out >= 0) ::close(out);
  if (pid < 0) throw std::runtime_error(whyNot);
  int status = 0;
  if (!waitForExit(pid, std::chrono::seconds(30), &status)) {
    stopProcess(pid, std::chrono::milliseconds(0));
    throw std::runtime_error("fetchnews did not end: " + endOfFile(log));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("fetchnews failed (status " + std::to_string(status) + "): " + endOfFile(log));
  }
  // A leafnode already serving a reader reads its group list again only when the file's
  // time (in whole seconds) has changed. Fetches a day apart always change it; those of a
  // test, a moment apart, may not: each fetch's list is dated a second after the last one's.
  const std::string list = folder_.file("spool/leaf.node/groupinfo");
  struct stat st {};
  if (::stat(list.c_str(), &st) == 0) {
    const time_t stamp = std::max<time_t>(st.st_mtime, listStamp_ + 1);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    if (stamp != st.st_mtime && ::utimensat(AT_FDCWD, list.c_str(), times, 0) != 0) {
      throw std::runtime_error("the group list's time cannot be set");
    }
    listStamp_ = stamp;
  }
}

LeafnodeServer::~LeafnodeServer() = default;

}  // namespace plimsa::test
