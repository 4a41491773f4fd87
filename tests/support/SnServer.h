// SnServer: Debian's small news server sn (its snntpd) for tests, on 127.0.0.1 with its
// spool in a temporary folder. The program is not installed: it runs from the Debian package
// unpacked into the build folder (apt-get download, dpkg -x; sn conflicts with inn2 as an
// installed package). snntpd serves one connection on its standard input and output, as
// inetd starts it; the test's own listener does inetd's part. Articles are stored with
// snstore.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/InetdListener.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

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

  int port() const noexcept { return listener_->port(); }
  // Stores one article; throws std::runtime_error when sn does not take it.
  void post(const Article& article);
  // Connections accepted so far, and those whose snntpd still runs.
  int connections() const { return listener_->connections(); }
  int connectionsOpen() { return listener_->connectionsOpen(); }

 private:
  SnServer() = default;
  std::vector<std::string> environment() const;

  ScratchFolder folder_;
  std::string bin_;
  std::string root_;
  std::unique_ptr<InetdListener> listener_;
};

}  // namespace plimsa::test
