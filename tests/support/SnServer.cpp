#include "support/SnServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/BuildPaths.h"
#include "support/ChildProcess.h"

namespace plimsa::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPlainEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/tmp", "LANG=C"};

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string lastLines(const std::string& path) {
  const std::string text = readWholeFile(path);
  return text.size() > 400 ? text.substr(text.size() - 400) : text;
}

}  // namespace

std::string unpackedDebianPackage(const std::string& package, const std::string& needed, std::string& whyNot) {
  const fs::path peers = fs::path(binaryDir()) / "peers";
  const fs::path folder = peers / package;
  if (fs::exists(folder / needed)) return folder.string();
  std::error_code error;
  fs::create_directories(peers, error);
  // Unpacked beside and renamed into place, so that two tests unpacking at once never see
  // half a package.
  const fs::path work = peers / (package + ".unpacking." + std::to_string(::getpid()));
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  const std::string log = (work.string() + ".log");
  const std::string script = "cd " + shellQuoted(work.string()) + " && apt-get download -q " + shellQuoted(package) +
                             " && dpkg -x " + shellQuoted(package) + "_*.deb root";
  const int status =
      runProcess({"/bin/sh", "-c", script}, kPlainEnvironment, log, std::nullopt, std::chrono::seconds(120));
  if (status != 0 || !fs::exists(work / "root" / needed)) {
    whyNot = "the Debian package " + package + " could not be fetched and unpacked (apt-get download, dpkg -x): " +
             lastLines(log);
    fs::remove_all(work, error);
    return {};
  }
  fs::rename(work / "root", folder, error);
  fs::remove_all(work, error);
  fs::remove(log, error);
  if (!fs::exists(folder / needed)) {
    whyNot = "the unpacked package " + package + " has no " + needed;
    return {};
  }
  return folder.string();
}

std::vector<std::string> SnServer::environment() const {
  auto env = kPlainEnvironment;
  env.push_back("SNROOT=" + root_);
  return env;
}

std::unique_ptr<SnServer> SnServer::start(const std::vector<std::string>& groups, int idleSeconds,
                                          std::string& whyNot) {
  const std::string unpacked = unpackedDebianPackage("sn", "usr/sbin/snntpd.bin", whyNot);
  if (unpacked.empty()) return nullptr;
  std::unique_ptr<SnServer> sn(new SnServer());
  sn->bin_ = unpacked + "/usr/sbin";
  sn->root_ = sn->folder_.file("spool");
  sn->idleSeconds_ = idleSeconds;
  fs::create_directories(sn->root_);
  const std::string log = sn->folder_.file("sn.log");
  for (const auto& group : groups) {
    if (runProcess({sn->bin_ + "/snnewgroup", group}, sn->environment(), log) != 0) {
      whyNot = "snnewgroup " + group + " failed: " + lastLines(log);
      return nullptr;
    }
  }
  sn->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (sn->listener_ < 0 || ::bind(sn->listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(sn->listener_, 16) != 0 ||
      ::getsockname(sn->listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(sn->stopPipe_, O_CLOEXEC) != 0) {
    whyNot = "no listening socket on 127.0.0.1";
    return nullptr;
  }
  sn->port_ = ntohs(a.sin_port);
  sn->acceptor_ = std::thread([server = sn.get()] { server->accept(); });
  return sn;
}

void SnServer::accept() {
  const std::string program = bin_ + "/snntpd.bin", idle = std::to_string(idleSeconds_);
  const std::vector<std::string> env = environment();
  std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("-t"),
                             const_cast<char*>(idle.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int log = ::open(folder_.file("snntpd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // The connection becomes the program's standard input and output, as inetd hands it
    // over. Nothing else of the test process goes with it: a client's socket held open by
    // the server would keep that connection from ever ending.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(connection, 0);
      ::dup2(connection, 1);
      if (log >= 0) ::dup2(log, 2);
      ::close_range(3, ~0U, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(connection);
    std::lock_guard guard(lock_);
    ++accepted_;
    if (pid > 0) children_.push_back(pid);
  }
  if (log >= 0) ::close(log);
}

int SnServer::connections() const {
  std::lock_guard guard(lock_);
  return accepted_;
}

int SnServer::connectionsOpen() {
  std::lock_guard guard(lock_);
  std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  return static_cast<int>(children_.size());
}

void SnServer::post(const Article& article) {
  std::string text = "Path: test\nFrom: " + article.from + "\nNewsgroups: " + article.group +
                     "\nSubject: " + article.subject + "\nMessage-ID: " + article.messageID + "\nDate: " + article.date +
                     "\n\n";
  // A batch holds articles with plain line ends.
  for (std::size_t i = 0; i < article.body.size(); ++i) {
    if (article.body[i] == '\r' && i + 1 < article.body.size() && article.body[i + 1] == '\n') continue;
    text += article.body[i];
  }
  const std::string batch = "#! rnews " + std::to_string(text.size()) + "\n" + text;
  const std::string input = folder_.file("article.batch");
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out << batch;
  }
  const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string log = folder_.file("snstore.log");
  const pid_t pid = spawnProcess({bin_ + "/snstore", "-r", "-c"}, environment(), log, in);
  ::close(in);
  int status = 0;
  if (pid < 0 || !waitForExit(pid, std::chrono::seconds(30), &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sn did not store " + article.messageID + ": " + lastLines(log));
  }
}

SnServer::~SnServer() {
  if (acceptor_.joinable()) {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    acceptor_.join();
  }
  for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  std::lock_guard guard(lock_);
  for (const pid_t pid : children_) stopProcess(pid, std::chrono::milliseconds(500));
}

}  // namespace plimsa::test
