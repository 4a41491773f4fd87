/*
 * Runs scripted conversations over loopback sockets and hands out ports for tests that need no
 * server there. ScriptedPeer listens before its constructor returns, so port() is usable at once;
 * a single thread then accepts connections and runs the script on each in turn. PeerConnection
 * keeps received bytes in pending_ and appends each line it hands out to the peer's log_, under
 * logLock_ because lines() copies that log from the test's thread.
 */
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace plimsa::test {
namespace {

int listenOn(int port, int& boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  // For port 0 the kernel picks the number, so the one really bound has to be asked for.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int freeLoopbackPort() {
  int port = 0;
  ::close(listenOn(0, port));
  return port;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

PeerConnection::~PeerConnection() { close(); }

void PeerConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close(), such as the destructor's after a script's own, harmless: the number
  // may by then belong to another descriptor.
  fd_ = -1;
}

std::optional<std::string> PeerConnection::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines come first, before the descriptor or the deadline is checked, so a complete
    // line can still be read after close(). A last line without LF is never returned.
    const auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard g(logLock_);
      log_.push_back(line);
      return line;
    }
    if (fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool PeerConnection::quietFor(std::chrono::milliseconds wait) {
  // Bytes an earlier readLine() took from the socket no longer show in poll(), yet they have
  // arrived.
  if (!pending_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char c;
  // The end of the stream also wakes poll(), but brings no byte and so counts as quiet. MSG_PEEK
  // leaves a real byte for the next readLine().
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

void PeerConnection::write(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PeerConnection::writeByByte(std::string_view bytes) {
  // Without TCP_NODELAY the kernel may gather the single bytes into larger segments.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (char c : bytes) {
    write(std::string_view(&c, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

ScriptedPeer::ScriptedPeer(Script script, int connections) : connections_(connections) {
  listener_ = listenOn(0, port_);
  thread_ = std::thread([this, script = std::move(script)] {
    for (int served = 0; served < connections_ && !stop_;) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ while nobody connects. A running script is not
      // interrupted, so the destructor waits for it to return.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++served;
      PeerConnection connection(fd, log_, logLock_);
      try {
        script(connection);
      } catch (...) {
        // A script that fails ends its connection; the test's own checks tell what went wrong.
      }
      // Failed scripts count too, or join() would wait out its whole limit for them.
      ++finished_;
    }
  });
}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  // The thread polls listener_, so it must have ended before the descriptor is closed.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedPeer::join(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // With connections_ at 2 and only one client, this lasts the full limit and then returns without
  // an error.
  while (finished_ < connections_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> ScriptedPeer::lines() const {
  std::lock_guard g(logLock_);
  return log_;
}

}  // namespace plimsa::test
