// DoorConnection: the one transport of the system, a single TCP connection (plain or TLS) to
// one news server, opened from a ConnectionTicket. Open, send and receive are each bounded by
// a deadline that a watchdog enforces by closing the socket; every failure of the network
// stack arrives as a DoorError. The operations are called one at a time on the executor the
// connection was made with (the owning client's strand); close() and shortenDeadline() may
// be called from anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>

#include "core/base/Clock.h"
#include "core/base/text/Utf8.h"
#include "core/net/door/DoorPolicy.h"

namespace plimsa {

class DoorConnection : public std::enable_shared_from_this<DoorConnection> {
 public:
  static constexpr std::size_t mostPerReceive = 131072;

  // `anchors`: extra trusted certificates (DER), added to the system roots. `clock` tells
  // the time the deadlines are measured in (the system clock when absent).
  static std::shared_ptr<DoorConnection> make(asio::any_io_executor executor, ConnectionTicket ticket,
                                              std::vector<std::vector<std::uint8_t>> anchors = {},
                                              std::shared_ptr<Clock> clock = {});
  ~DoorConnection();

  // Resolves, connects and (for TLS) shakes hands within `timeout` seconds.
  asio::awaitable<void> start(double timeout);
  // Writes all bytes.
  asio::awaitable<void> send(ByteView bytes, double timeout);
  // Reads the next 1 to into.size() (at most 131072) bytes into `into`; never 0.
  asio::awaitable<std::size_t> receive(std::span<std::uint8_t> into, double timeout);
  // Returns the next 1 to mostPerReceive bytes.
  asio::awaitable<std::vector<std::uint8_t>> receive(double timeout);

  // Moves an armed deadline earlier to now + seconds (at least 0.05), never later.
  void shortenDeadline(double seconds);

  // What an idle connection (no operation pending) shows without waiting: nothing, bytes the
  // server sent unasked (over TLS that may be the protocol's own records), or its end (EOF,
  // reset, hang-up). On the connection's executor.
  enum class Quiet { quiet, spoke, gone };
  Quiet quietState();
  // While idle: calls `heard` once, on the executor, when the server sends anything or ends
  // the connection. Ended by stopWatching() or by any close. On the connection's executor.
  void watchWhileIdle(std::function<void()> heard);
  void stopWatching();
  void close();
  // Closed, timed out or cancelled: not to be used again.
  bool ended() const;
  bool isTLS() const noexcept { return tls_ != nullptr; }
  const asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  DoorConnection(asio::any_io_executor executor, ConnectionTicket ticket,
                 std::vector<std::vector<std::uint8_t>> anchors, std::shared_ptr<Clock> clock);
  void arm(double timeout);
  bool disarm();  // returns whether the watchdog fired
  void startWatchdog();
  void scheduleTick();
  void watchdogTick();
  void shutSocket();
  void setUpTLS();

  asio::any_io_executor executor_;
  ConnectionTicket ticket_;
  std::vector<std::vector<std::uint8_t>> anchors_;
  std::optional<std::string> namedHost_;
  std::shared_ptr<Clock> clock_;

  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> tlsContext_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  asio::steady_timer watchdog_;

  mutable std::mutex lock_;
  std::optional<Clock::TimePoint> deadline_;
  bool timedOut_ = false;
  bool closed_ = false;
  bool ended_ = false;
  bool watching_ = false;
  std::uint64_t idleWatch_ = 0;  // the current idle watch; a stale completion finds another
};

}  // namespace plimsa
