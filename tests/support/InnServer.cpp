#include "support/InnServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/ChildProcess.h"
#include "support/ScriptedPeer.h"


namespace plimsa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBin = "/usr/lib/news/bin";
constexpr const char* kUnshare = "/usr/bin/unshare";

std::vector<std::string> innEnvironment(const std::string& innconf) {
  return {"INNCONF=" + innconf, "PATH=/usr/lib/news/bin:/usr/sbin:/usr/bin:/bin", "HOME=/tmp", "LANG=C"};
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

int connectTo(int port, std::uint32_t from = INADDR_ANY) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != INADDR_ANY) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port for innd on 127.0.0.1, below the range the kernel hands out to bind(0) and to
// outgoing connections: the port is free when chosen but innd binds it only later, and in
// the ephemeral range any test's server or client socket running meanwhile may take it.
// Below that range only another test's innd may choose the same port, and then one of the
// two fails to bind and tries another.
int innPort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  if (low < 2048) return freeLoopbackPort();
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(1024 + (low - 1024) / 2, low - 1);
  for (int tries = 0; tries < 50; ++tries) {
    const int port = ports(pick);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return freeLoopbackPort();
}

// The first line a server at the port says, or nothing when it says none within `limit`.
std::string greetingAt(int port, std::chrono::milliseconds limit) {
  const int fd = connectTo(port);
  if (fd < 0) return {};
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return line.substr(0, line.find('\n'));
}

}  // namespace

std::unique_ptr<InnServer> InnServer::start(const std::vector<std::string>& groups, std::string& whyNot,
                                             Readers readers) {
  Options options;
  options.readers = readers;
  return start(groups, whyNot, options);
}

std::unique_ptr<InnServer> InnServer::start(const std::vector<std::string>& groups, std::string& whyNot,
                                             const Options& options) {
  const Readers readers = options.readers;
  if (!fs::exists(fs::path(kBin) / "innd")) {
    whyNot = "inn2 is not installed (scripts/deps.sh installs it)";
    return nullptr;
  }
  const passwd* news = ::getpwnam("news");
  if (!news) {
    whyNot = "there is no user news for innd";
    return nullptr;
  }
  std::unique_ptr<InnServer> s(new InnServer());
  // innd starts only as root or as news. Anyone else runs it and its tools in a user
  // namespace of their own where they are news: the spool, theirs outside, is news's there.
  const bool mapped = ::getuid() != 0 && ::getuid() != news->pw_uid;
  if (mapped) {
    if (!fs::exists(kUnshare)) {
      whyNot = "innd must be started as root or as news, or through unshare (util-linux), which is missing";
      return nullptr;
    }
    s->asNews_ = {kUnshare, "--map-user=" + std::to_string(news->pw_uid), "--map-group=" + std::to_string(news->pw_gid)};
  }
  const fs::path d = s->dir_;
  for (const char* sub : {"etc", "db", "spool/articles", "spool/overview", "spool/incoming/tmp", "spool/outgoing",
                          "spool/archive", "log", "run", "http"})
    fs::create_directories(d / sub);
  const std::string root = d.string();
  // nnrpd takes the reader connections (after MODE READER): no refusal for the machine's
  // load (a loaded build machine is the normal case here) and the waits for a client's
  // commands that the options give.
  const auto writeConf = [&](int port) {
    writeFile(d / "etc/inn.conf",
              "domain: localdomain\npathhost: test.invalid\npathnews: /usr/lib/news\npathbin: /usr/lib/news/bin\n"
              "pathcontrol: /usr/lib/news/bin/control\npathfilter: /etc/news/filter\n"
              "pathetc: " + root + "/etc\npathdb: " + root + "/db\npathspool: " + root + "/spool\n"
              "patharticles: " + root + "/spool/articles\npathoverview: " + root + "/spool/overview\n"
              "pathincoming: " + root + "/spool/incoming\npathoutgoing: " + root + "/spool/outgoing\n"
              "patharchive: " + root + "/spool/archive\npathtmp: " + root + "/spool/incoming/tmp\n"
              "pathlog: " + root + "/log\npathrun: " + root + "/run\npathhttp: " + root + "/http\n"
              "ovmethod: tradindexed\nhismethod: hisv6\nport: " + std::to_string(port) + "\n"
              "bindaddress: 127.0.0.1\n" + (options.ipv6 ? "bindaddress6: \"::1\"\n" : "") +
              "enableoverview: true\nwireformat: true\nstoreonxref: true\n"
              "docancels: none\npgpverify: false\ndoinnwatch: false\nartcutoff: 0\nmta: \"/bin/true %s\"\n"
              "mailcmd: /bin/true\nmaxartsize: 0\nlocalmaxartsize: 0\nnnrpdloadlimit: 0\n"
              "initialtimeout: " + std::to_string(options.initialTimeout) + "\nclienttimeout: " +
              std::to_string(options.clientTimeout) + "\nstatus: 0\ntimer: 0\n");
  };
  s->port_ = innPort();
  writeConf(s->port_);
  writeFile(d / "etc/storage.conf", "method tradspool {\n    newsgroups: *\n    class: 0\n}\n");
  writeFile(d / "etc/readers.conf",
            "auth \"local\" {\n    hosts: \"127.0.0.1, ::1, localhost, stdin\"\n    default: \"<local>\"\n}\n"
            "access \"local\" {\n    users: \"<local>\"\n    newsgroups: \"*\"\n    access: RPA\n}\n");
  s->readers_ = readers;
  writeFile(d / "etc/incoming.conf", readers == Readers::direct
                                         ? "peer ME {\n  hostname: \"127.0.0.2\"\n}\n"
                                         : "peer ME {\n  hostname: \"localhost, 127.0.0.1\"\n}\n");
  writeFile(d / "etc/newsfeeds", "ME:*::\n");
  writeFile(d / "etc/expire.ctl", "*:A:never:never:never\n");
  for (const char* empty : {"moderators", "distrib.pats", "passwd.nntp", "innfeed.conf", "nnrpd.track", "subscriptions",
                            "distributions", "control.ctl"})
    writeFile(d / "etc" / empty, "");
  std::string active = "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
                       "junk 0000000000 0000000001 n\n";
  for (const auto& g : groups) active += g + " 0000000000 0000000001 y\n";
  writeFile(d / "db/active", active);
  writeFile(d / "db/active.times", "");
  writeFile(d / "db/newsgroups", "");
  writeFile(d / "db/history", "");
  // innd and its helpers work as news.
  for (const auto& entry : fs::recursive_directory_iterator(d)) {
    if (mapped) break;
    if (::lchown(entry.path().c_str(), news->pw_uid, news->pw_gid) != 0) break;
  }
  if (!mapped && ::chown(root.c_str(), news->pw_uid, news->pw_gid) != 0) {
    whyNot = "the spool cannot be given to news";
    return nullptr;
  }
  const std::string innconf = root + "/etc/inn.conf";
  const std::string output = root + "/log/test.out";
  // innd and its tools run as news; started that way they keep dying with the test.
  if (::getuid() == 0) s->as_ = Identity{news->pw_uid, news->pw_gid};
  if (runProcess(s->tool("makedbz", {"-i", "-o"}), innEnvironment(innconf), output, s->as_) != 0) {
    whyNot = "makedbz failed: " + readWholeFile(output);
    return nullptr;
  }
  // innd is ready once it answers its control channel (in this server's own folder, so
  // no other innd can answer it) and greets on its port. A port another process took first
  // makes innd exit; then it starts again on another.
  std::string lastWords;
  for (int attempt = 0; attempt < 5 && s->pid_ < 0; ++attempt) {
    if (attempt > 0) {
      s->port_ = innPort();
      writeConf(s->port_);
      // What the innd before left in its run folder (its control socket) goes with it.
      for (const auto& entry : fs::directory_iterator(d / "run")) fs::remove_all(entry.path());
    }
    const pid_t pid = spawnProcess(s->tool("innd", {"-d", "-f"}), innEnvironment(innconf), output, -1, s->as_);
    if (pid < 0) {
      whyNot = "innd could not be started";
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ready = false;
    while (!ready) {
      if (waitForExit(pid, 0ms)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        stopProcess(pid, 0ms);
        whyNot = "innd did not become ready: " + readWholeFile(output);
        return nullptr;
      }
      const std::string control = root + "/log/control.out";
      ready = runProcess(s->tool("ctlinnd", {"-t", "5", "mode"}), innEnvironment(innconf), control,
                         s->as_) == 0 &&
              greetingAt(s->port_, 10s).rfind("200", 0) == 0;
      if (!ready) std::this_thread::sleep_for(50ms);
    }
    if (ready) s->pid_ = pid;
    else lastWords = readWholeFile(output);
  }
  if (s->pid_ < 0) {
    whyNot = "innd did not start: " + lastWords;
    return nullptr;
  }
  return s;
}

std::vector<std::string> InnServer::tool(const std::string& name, std::vector<std::string> arguments) const {
  std::vector<std::string> command = asNews_;
  command.push_back(std::string(kBin) + "/" + name);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

InnServer::~InnServer() {
  if (pid_ > 0) {
    runProcess(tool("ctlinnd", {"-t", "5", "shutdown", "test done"}),
               innEnvironment(dir_ + "/etc/inn.conf"), dir_ + "/log/test.out", as_);
    if (!waitForExit(pid_, 5s)) stopProcess(pid_, 0ms);
  }
}

void InnServer::post(const Article& a) { postAll({a}); }

void InnServer::postAll(const std::vector<Article>& articles) {
  const int fd = connectTo(port_, readers_ == Readers::direct ? 0x7F000002u : INADDR_ANY);
  if (fd < 0) throw std::runtime_error("cannot reach innd");
  // innd answers at once when it is idle; a loaded machine may hold it up for a while.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string pending;
  auto readLine = [&] {
    for (;;) {
      if (auto lf = pending.find('\n'); lf != std::string::npos) {
        std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        return line;
      }
      char buf[4096];
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::string();
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  auto send = [&](const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); };
  std::string failure;
  if (const auto greeting = readLine(); greeting.rfind("200", 0) != 0) failure = "no greeting: \"" + greeting + "\"";
  for (const auto& a : articles) {
    if (!failure.empty()) break;
    send("IHAVE " + a.messageID + "\r\n");
    if (readLine().rfind("335", 0) != 0) {
      failure = "IHAVE refused for " + a.messageID;
      break;
    }
    std::string text = "Path: test.invalid!not-for-mail\r\nFrom: " + a.from + "\r\nNewsgroups: " + a.group +
                       "\r\nSubject: " + a.subject + "\r\nDate: " + a.date + "\r\nMessage-ID: " + a.messageID +
                       "\r\n" + a.headers + "\r\n";
    std::size_t from = 0;
    while (from < a.body.size()) {
      const auto eol = a.body.find("\r\n", from);
      std::string line = a.body.substr(from, eol - from);
      if (!line.empty() && line[0] == '.') line.insert(0, ".");
      text += line + "\r\n";
      from = eol == std::string::npos ? a.body.size() : eol + 2;
    }
    send(text + ".\r\n");
    if (const auto answer = readLine(); answer.rfind("235", 0) != 0) failure = "article refused: " + answer;
  }
  send("QUIT\r\n");
  ::close(fd);
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace plimsa::test
