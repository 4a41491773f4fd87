// CommandRelay: a loopback stand between a client and a news server (INN, sn) that passes
// every byte both ways and keeps each command line the client sent, so that a test can read
// what reached a server that keeps no log of its readers' commands. Each connection is
// relayed on its own thread; reads poll a stop flag, so nothing outlives the relay.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackAcceptor.h"

namespace plimsa::test {

class CommandRelay {
 public:
  // Listens on 127.0.0.1 (a port of its own) and relays each connection to `serverPort`.
  explicit CommandRelay(int serverPort);
  ~CommandRelay();
  CommandRelay(const CommandRelay&) = delete;
  CommandRelay& operator=(const CommandRelay&) = delete;

  int port() const noexcept { return acceptor_.port(); }
  // Every line the clients sent so far (without CR LF), in the order each connection sent
  // them: a reader's commands (a client that posts through the relay sends its article's
  // lines too).
  std::vector<std::string> commands() const;
  // The same lines, each with the number of the connection that sent it (from 1, in the
  // order the relay accepted them).
  std::vector<std::pair<int, std::string>> connectionCommands() const;
  void clear();

 private:
  void relay(int client);

  int serverPort_;
  mutable std::mutex lock_;
  std::vector<std::string> commands_;
  std::vector<std::pair<int, std::string>> numbered_;
  int accepted_ = 0;
  LoopbackAcceptor acceptor_;  // last: its handlers end before the members they read
};

}  // namespace plimsa::test
