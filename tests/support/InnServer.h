// InnServer: a private INN news server (inn2) for tests, on 127.0.0.1 (and ::1) with a
// throw-away configuration and spool in a temporary folder. Articles are fed to it with IHAVE.
// innd runs as news: started by root it becomes news, and an ordinary user is news in a user
// namespace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

class InnServer {
 public:
  struct Article {
    std::string messageID;  // with angle brackets
    std::string group;
    std::string subject;
    std::string from;
    std::string body;  // lines ended by CR LF, not dot-stuffed
    std::string headers = {};  // further header lines, each ended by CR LF (References, ...)
    std::string date = "Mon, 14 Dec 2026 04:00:00 +0000";  // the Date header's value
  };

  // Who speaks to nnrpd: by default a client sends MODE READER first (127.0.0.1 is a feed
  // peer of innd); with `direct` every client of 127.0.0.1 is handed to nnrpd at once, and
  // articles are fed from 127.0.0.2, the only peer then.
  enum class Readers { afterModeReader, direct };

  struct Options {
    Readers readers = Readers::afterModeReader;
    // Seconds nnrpd waits for a reader's first command (inn.conf initialtimeout) and for each
    // later one (clienttimeout) before it drops the connection. Long by default, since a pool
    // may keep a connection unused for a while; INN's own defaults are 10 and 1800.
    int initialTimeout = 600;
    int clientTimeout = 1800;
    // Listens on ::1 as well, where every reader is handed to nnrpd at once.
    bool ipv6 = false;
  };

  // Starts innd with these groups; on failure gives nothing and says why in `whyNot`.
  static std::unique_ptr<InnServer> start(const std::vector<std::string>& groups, std::string& whyNot,
                                          Readers readers = Readers::afterModeReader);
  static std::unique_ptr<InnServer> start(const std::vector<std::string>& groups, std::string& whyNot,
                                          const Options& options);
  ~InnServer();
  InnServer(const InnServer&) = delete;
  InnServer& operator=(const InnServer&) = delete;

  int port() const noexcept { return port_; }
  // Feeds one article; throws std::runtime_error when the server does not take it.
  void post(const Article& article);
  // Feeds the articles in order over one connection, which is much faster than one each.
  void postAll(const std::vector<Article>& articles);

 private:
  InnServer() = default;
  ScratchFolder folder_;
  std::string dir_ = folder_.path();
  int port_ = 0;
  pid_t pid_ = -1;
  std::optional<Identity> as_;
  // The command that makes an ordinary user news for innd (see start); empty otherwise.
  std::vector<std::string> asNews_;
  // The command line of one of INN's programs.
  std::vector<std::string> tool(const std::string& name, std::vector<std::string> arguments) const;
  Readers readers_ = Readers::afterModeReader;
};

}  // namespace plimsa::test
