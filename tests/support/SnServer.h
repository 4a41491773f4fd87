// SnServer: Debian's small news server sn (its snntpd) for tests, on 127.0.0.1 with its
// spool in a temporary folder. The program is not installed: it runs from the Debian package
// unpacked into the build folder (apt-get download, dpkg -x; sn conflicts with inn2 as an
// installed package). snntpd serves one connection on its standard input and output, as
// inetd starts it; the test's own listener does inetd's part. Articles are stored with
// snstore.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchFolder.h"

namespace plimsa::test {

// The folder of a Debian package unpacked into the build folder, fetched and unpacked on
// first use; empty with the reason in `whyNot` when that cannot be done here.
std::string unpackedDebianPackage(const std::string& package, const std::string& needed, std::string& whyNot);

class SnServer {
 public:
  struct Article {
    std::string messageID;  // with angle brackets
    std::string group;
    std::string subject;
    std::string from;
    std::string date;  // an RFC 5322 date
    std::string body;  // lines ended by CR LF or LF
  };

  // sn with these local groups, dropping a reader idle for `idleSeconds` (it says "205 bye"
  // first); on failure gives nothing and says why in `whyNot`.
  static std::unique_ptr<SnServer> start(const std::vector<std::string>& groups, int idleSeconds, std::string& whyNot);
  ~SnServer();
  SnServer(const SnServer&) = delete;
  SnServer& operator=(const SnServer&) = delete;

  int port() const noexcept { return port_; }
  // Stores one article; throws std::runtime_error when sn does not take it.
  void post(const Article& article);
  // Connections accepted so far, and those whose snntpd still runs.
  int connections() const;
  int connectionsOpen();

 private:
  SnServer() = default;
  void accept();
  std::vector<std::string> environment() const;

  ScratchFolder folder_;
  std::string bin_;
  std::string root_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  int idleSeconds_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<pid_t> children_;
  int accepted_ = 0;
};

}  // namespace plimsa::test
