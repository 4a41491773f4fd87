/*
 * One thread accepts connections and starts a handler thread for each; stop() ends the accepting
 * first and then joins the handlers, so a handler that ignores stopping() would block it.
 */
#include "support/LoopbackAcceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace plimsa::test {

LoopbackAcceptor::LoopbackAcceptor(std::function<void(int, int)> handle) : handle_(std::move(handle)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("LoopbackAcceptor: no socket");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 128) != 0) {
    ::close(listener_);
    throw std::runtime_error("LoopbackAcceptor: cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms limit lets the loop see stop_ when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = ++accepted_;
      std::lock_guard hold(lock_);
      threads_.emplace_back([this, fd, n] { handle_(fd, n); });
    }
  });
}

void LoopbackAcceptor::stop() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard hold(lock_);
    // The acceptor has ended, so no handler can be added any more, and the joins run without the
    // lock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (listener_ >= 0) ::close(listener_);
  // Lets the destructor call stop() again after the owner did.
  listener_ = -1;
}

LoopbackAcceptor::~LoopbackAcceptor() { stop(); }

}  // namespace plimsa::test
