// InetdListener: inetd's part for a news server that serves one connection on its standard
// input and output. It listens on 127.0.0.1 and starts the program afresh for each
// connection it accepts, with that connection as the program's standard input and output.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/BindMount.h"

namespace plimsa::test {

class InetdListener {
 public:
  // `argv` (argv[0] a full path) with exactly `env` for each connection, its standard error
  // appended to the file `log`, inside `mounts` when there are any (as `inside`, see
  // spawnWithMounts). Gives nothing and says why in `whyNot` when it cannot listen.
  static std::unique_ptr<InetdListener> start(std::vector<std::string> argv, std::vector<std::string> env,
                                              const std::string& log, std::vector<BindMount> mounts,
                                              std::string& whyNot, std::optional<Identity> inside = std::nullopt);
  ~InetdListener();
  InetdListener(const InetdListener&) = delete;
  InetdListener& operator=(const InetdListener&) = delete;

  int port() const noexcept { return port_; }
  // Connections accepted so far, and those whose program still runs.
  int connections() const;
  int connectionsOpen();

 private:
  InetdListener() = default;
  void accept();

  std::vector<std::string> argv_, env_;
  std::vector<BindMount> mounts_;
  std::optional<Identity> inside_;
  int log_ = -1;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<pid_t> children_;
  int accepted_ = 0;
  int starting_ = 0;  // accepted, its program not started yet
};

}  // namespace plimsa::test
