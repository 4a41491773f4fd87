// A blocking loopback NNTP peer for the server's tests: raw bytes in and out, every read
// bounded by a timeout so a wrong server ends the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plimsa::testsupport::test {

class RawClient {
 public:
  // With `receiveBuffer`, the socket holds at most about that many bytes it has not read
  // (set before connecting, so the window it offers stays that small): a server writing more
  // waits for this peer to read.
  explicit RawClient(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Ends the sending side (SHUT_WR); reading goes on.
  void endSending() { ::shutdown(fd_, SHUT_WR); }

  // One line without its CR LF; none at the end of the stream or after the timeout.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string result = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return result;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Exactly `count` bytes, or fewer when the stream ends or the time runs out.
  std::string bytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.size() < count && fill(deadline)) {
    }
    const std::size_t take = std::min(count, buffer_.size());
    std::string result = buffer_.substr(0, take);
    buffer_.erase(0, take);
    return result;
  }

  // The lines of a multi-line answer up to (not including) the "." line, joined by "\n";
  // none when the answer does not end.
  std::optional<std::string> block(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string result;
    for (;;) {
      auto next = line(timeout);
      if (!next) return std::nullopt;
      if (*next == ".") return result;
      result += *next;
      result += '\n';
    }
  }

  // Everything until the peer ends the stream (true) or the time runs out (false).
  bool readToEnd(std::string& out, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    out += buffer_;
    buffer_.clear();
    return ended_;
  }

  // True when the peer ends the stream within the timeout without sending anything more.
  bool closedWithoutBytes(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string rest;
    return readToEnd(rest, timeout) && rest.empty();
  }

  // What arrived so far beyond the consumed lines (after waiting `wait`).
  std::string pending(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (fill(deadline)) {
    }
    std::string result;
    result.swap(buffer_);
    return result;
  }

  bool ended() const { return ended_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (ended_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace plimsa::testsupport::test
