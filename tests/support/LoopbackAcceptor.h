// LoopbackAcceptor: a listening socket on 127.0.0.1 (a port of its own) whose connections are
// each handed, with their number from 1, to a handler on a thread of its own, for test
// servers and relays. The handler polls stopping() and returns when it is set; the acceptor's
// end waits for every handler, so nothing outlives its owner.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plimsa::test {

class LoopbackAcceptor {
 public:
  // `handle` closes the connection it is given. Throws std::runtime_error when no socket
  // listens.
  explicit LoopbackAcceptor(std::function<void(int fd, int number)> handle);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  int port() const noexcept { return port_; }
  int accepted() const noexcept { return accepted_; }
  bool stopping() const noexcept { return stop_; }
  // Stops accepting and waits for every handler (the owner calls it before its own members go).
  void stop();

 private:
  std::function<void(int, int)> handle_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace plimsa::test
