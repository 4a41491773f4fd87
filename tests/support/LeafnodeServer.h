// LeafnodeServer: Debian's leafnode 1.12 for tests, a caching news server for small sites
// that serves from its own spool what its fetchnews took from an upstream server. The
// program is not installed: it runs from the Debian package unpacked into the build folder
// (leafnode conflicts with inn2 as an installed package). Its spool and configuration
// folders are compiled in (/var/spool/news, /etc/news/leafnode): every leafnode and
// fetchnews runs in a mount namespace of its own with the test's folders put over those
// paths, which takes root. leafnode serves one connection on its standard input and output,
// as inetd starts it; the test's own listener does inetd's part.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/BindMount.h"
#include "support/InetdListener.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

class LeafnodeServer {
 public:
  struct Options {
    int upstreamPort = 0;  // the news server on 127.0.0.1 that fetchnews fetches from
    int idleSeconds = 900;  // leafnode drops a reader silent this long, without a word
    // fetchnews takes only the headers of new articles; a body is fetched by the next
    // fetchnews once a reader asked for it, and the article then gets a new number.
    bool delayBody = false;
  };

  // leafnode caching these groups of the upstream server (none fetched yet); on failure
  // gives nothing and says why in `whyNot`.
  static std::unique_ptr<LeafnodeServer> start(const std::vector<std::string>& groups, const Options& options,
                                               std::string& whyNot);
  ~LeafnodeServer();
  LeafnodeServer(const LeafnodeServer&) = delete;
  LeafnodeServer& operator=(const LeafnodeServer&) = delete;

  int port() const noexcept { return listener_->port(); }
  // Runs fetchnews to its end (the first run also learns the upstream's groups); throws
  // std::runtime_error when it fails.
  void fetch();
  // Connections accepted so far, and those whose leafnode still runs.
  int connections() const { return listener_->connections(); }
  int connectionsOpen() { return listener_->connectionsOpen(); }

 private:
  LeafnodeServer() = default;

  ScratchFolder folder_;
  std::string bin_;
  std::vector<BindMount> mounts_;
  std::optional<Identity> inside_;  // what the programs are in their user namespace, for an ordinary user
  std::time_t listStamp_ = 0;  // the group list's time after the last fetch
  std::unique_ptr<InetdListener> listener_;
};

}  // namespace plimsa::test
