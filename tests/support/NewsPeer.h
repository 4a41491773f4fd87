// NewsPeer: a news-server stand-in on 127.0.0.1 that serves many connections at once, each
// on its own thread. The greeting of every new connection is chosen by a rule the test can
// change at any time (a refusal such as "502 Too many connections" closes the connection
// after the greeting). Working connections answer DATE, QUIT, AUTHINFO, GROUP and LIST.
// Everything stops in the destructor; reads poll a stop flag, so nothing outlives the test.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/LoopbackAcceptor.h"
#include <vector>

namespace plimsa::test {

class NewsPeer {
 public:
  // The greeting line (without CR LF) for the n-th connection (1, 2, ...).
  using Greeting = std::function<std::string(int n)>;

  NewsPeer();
  ~NewsPeer();
  NewsPeer(const NewsPeer&) = delete;
  NewsPeer& operator=(const NewsPeer&) = delete;

  int port() const noexcept { return acceptor_.port(); }
  void setGreeting(Greeting greeting);
  void setPassword(std::string password);  // the one AUTHINFO PASS accepts

  int accepted() const noexcept { return acceptor_.accepted(); }
  int open() const noexcept { return open_; }
  int dates() const noexcept { return dates_; }
  int quits() const noexcept { return quits_; }
  int logins() const noexcept { return logins_; }

 private:
  void serve(int fd, int n);

  std::atomic<int> open_{0}, dates_{0}, quits_{0}, logins_{0};
  mutable std::mutex lock_;
  Greeting greeting_;
  std::string password_ = "secret";
  LoopbackAcceptor acceptor_;  // last: its handlers end before the members they read
};

}  // namespace plimsa::test
