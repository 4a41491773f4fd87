#include "core/net/door/DoorConnection.h"

#include <algorithm>

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

using asio::ip::tcp;
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kWatchdogTick = std::chrono::milliseconds(100);

Clock::Duration seconds(double s) { return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s)); }

// Maps a failure of the network stack (not TLS) to a DoorError.
DoorError mapNetworkError(const asio::error_code& ec) {
  if (ec == asio::error::connection_refused) return DoorError::notRunning();
  if (ec == asio::error::timed_out) return DoorError::timeout("connection");
  return DoorError::closed();
}

bool isResolverError(const asio::error_code& ec) {
  return ec.category() == asio::error::get_netdb_category() ||
         ec.category() == asio::error::get_addrinfo_category() || ec == asio::error::host_not_found ||
         ec == asio::error::host_not_found_try_again || ec == asio::error::no_data;
}

}  // namespace

std::shared_ptr<DoorConnection> DoorConnection::make(asio::any_io_executor executor, ConnectionTicket ticket,
                                                     std::vector<std::vector<std::uint8_t>> anchors,
                                                     std::shared_ptr<Clock> clock) {
  return std::shared_ptr<DoorConnection>(
      new DoorConnection(std::move(executor), std::move(ticket), std::move(anchors), std::move(clock)));
}

DoorConnection::DoorConnection(asio::any_io_executor executor, ConnectionTicket ticket,
                               std::vector<std::vector<std::uint8_t>> anchors, std::shared_ptr<Clock> clock)
    : executor_(executor),
      ticket_(std::move(ticket)),
      anchors_(std::move(anchors)),
      clock_(clock ? std::move(clock) : Clock::system()),
      resolver_(executor),
      socket_(executor),
      watchdog_(executor) {
  if (auto* named = std::get_if<ConnectionTicket::Named>(&ticket_.target)) namedHost_ = named->host;
}

DoorConnection::~DoorConnection() {
  asio::error_code ignored;
  socket_.close(ignored);
}

// On the executor. The watchdog is started with the deadline and stops at the first tick
// that finds none, so only connections with an operation under way tick.
void DoorConnection::arm(double timeout) {
  {
    std::lock_guard g(lock_);
    deadline_ = clock_->now() + seconds(std::max(timeout, 0.05));
  }
  startWatchdog();
}

bool DoorConnection::disarm() {
  std::lock_guard g(lock_);
  deadline_.reset();
  return timedOut_;
}

void DoorConnection::shortenDeadline(double s) {
  std::lock_guard g(lock_);
  if (!deadline_) return;
  deadline_ = std::min(*deadline_, clock_->now() + seconds(std::max(s, 0.05)));
}

bool DoorConnection::ended() const {
  std::lock_guard g(lock_);
  return ended_;
}

void DoorConnection::startWatchdog() {
  {
    std::lock_guard g(lock_);
    if (watching_ || closed_) return;
    watching_ = true;
  }
  scheduleTick();
}

// A tick every 100 ms while armed, not one timer at the deadline: a shortened deadline and
// an injected clock that a test moves on must both be seen within a tick.
void DoorConnection::scheduleTick() {
  watchdog_.expires_after(kWatchdogTick);
  watchdog_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    if (ec) {
      std::lock_guard g(self->lock_);
      self->watching_ = false;
      return;
    }
    self->watchdogTick();
  });
}

void DoorConnection::watchdogTick() {
  bool fire = false;
  {
    std::lock_guard g(lock_);
    if (closed_ || !deadline_) {
      watching_ = false;
      return;
    }
    if (*deadline_ < clock_->now()) {
      timedOut_ = true;
      ended_ = true;
      deadline_.reset();
      fire = true;
      watching_ = false;
    }
  }
  if (fire) {
    shutSocket();
    return;
  }
  scheduleTick();
}

DoorConnection::Quiet DoorConnection::quietState() {
  if (ended() || !socket_.is_open()) return Quiet::gone;
  pollfd p{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
  const int n = ::poll(&p, 1, 0);
  if (n < 0) return Quiet::gone;
  if (n == 0) return Quiet::quiet;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return Quiet::gone;
  std::uint8_t byte = 0;
  const auto got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return Quiet::gone;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Quiet::quiet : Quiet::gone;
  // Over TLS the bytes may be the protocol's own (a session ticket); over plain TCP nothing
  // comes unasked from a server that means to go on, and its place in the talk is lost.
  return tls_ ? Quiet::spoke : Quiet::gone;
}

void DoorConnection::watchWhileIdle(std::function<void()> heard) {
  if (ended()) return;
  const auto watch = ++idleWatch_;
  socket_.async_wait(tcp::socket::wait_read, [weak = weak_from_this(), watch, heard = std::move(heard)](
                                                  const asio::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec || self->idleWatch_ != watch) return;
    self->idleWatch_ = 0;
    heard();
  });
}

void DoorConnection::stopWatching() {
  if (idleWatch_ == 0) return;
  idleWatch_ = 0;
  // Nothing else is pending on an idle connection: this ends only the watch.
  asio::error_code ignored;
  socket_.cancel(ignored);
}

// On the connection's executor: stops every pending operation.
void DoorConnection::shutSocket() {
  asio::error_code ignored;
  resolver_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void DoorConnection::close() {
  {
    std::lock_guard g(lock_);
    ended_ = true;
    if (closed_) return;
    closed_ = true;
  }
  asio::dispatch(executor_, [self = shared_from_this()] {
    self->idleWatch_ = 0;
    self->watchdog_.cancel();
    self->shutSocket();
  });
}

void DoorConnection::setUpTLS() {
  tlsContext_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = tlsContext_->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // OpenSSL trusts nothing until told to: the system roots, then the configured anchors.
  tlsContext_->set_default_verify_paths();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& der : anchors_) {
    const unsigned char* p = der.data();
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
  }
  tlsContext_->set_verify_mode(asio::ssl::verify_peer);
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
  SSL* ssl = tls_->native_handle();
  const std::string& host = *namedHost_;
  // An address is checked against the certificate's IP entries, and names no server for SNI.
  if (const auto address = DoorPolicy::addressLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address->c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
}

asio::awaitable<void> DoorConnection::start(double timeout) {
  arm(timeout);
  std::vector<tcp::endpoint> endpoints;
  bool tls = false;
  if (const auto* loop = std::get_if<DoorEndpoint>(&ticket_.target)) {
    endpoints.emplace_back(asio::ip::address_v4(loop->octets), loop->port);
  } else {
    const auto& named = std::get<ConnectionTicket::Named>(ticket_.target);
    tls = named.tls;
    auto [ec, results] = co_await resolver_.async_resolve(named.host, decimal(named.port),
                                                          tcp::resolver::numeric_service, tuple);
    if (ec) {
      if (disarm()) throw DoorError::timeout("connecting");
      if (isResolverError(ec)) throw DoorError::hostNotFound(named.host);
      throw mapNetworkError(ec);
    }
    for (const auto& r : results) endpoints.push_back(r.endpoint());
    // IPv4 first: an unreachable IPv6 address must not use up the whole connect time.
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
  }
  asio::error_code last = asio::error::host_not_found;
  bool connected = false;
  for (const auto& endpoint : endpoints) {
    if (ended()) break;
    asio::error_code ignored;
    socket_.close(ignored);
    auto [ec] = co_await socket_.async_connect(endpoint, tuple);
    if (!ec) {
      connected = true;
      break;
    }
    last = ec;
  }
  if (!connected) {
    if (disarm()) throw DoorError::timeout("connecting");
    if (endpoints.empty()) throw DoorError::hostNotFound(namedHost_.value_or(""));
    throw mapNetworkError(last);
  }
  {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    int idle = 60;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  }
  if (tls) {
    setUpTLS();
    auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, tuple);
    if (ec) {
      if (disarm()) throw DoorError::timeout("connecting");
      if (ec == asio::error::operation_aborted || ended()) throw DoorError::closed();
      const long verify = SSL_get_verify_result(tls_->native_handle());
      if (verify != X509_V_OK) throw DoorError::certificateNotAccepted(*namedHost_);
      throw DoorError::tlsFailed(*namedHost_);
    }
  }
  if (disarm()) throw DoorError::timeout("connecting");
  if (ended()) throw DoorError::closed();
}

asio::awaitable<void> DoorConnection::send(ByteView bytes, double timeout) {
  if (ended()) throw DoorError::closed();
  arm(timeout);
  asio::error_code ec;
  if (tls_) {
    std::tie(ec, std::ignore) = co_await asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), tuple);
  } else {
    std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), tuple);
  }
  const bool fired = disarm();
  if (!ec) co_return;
  if (fired) throw DoorError::timeout("sending");
  throw mapNetworkError(ec);
}

asio::awaitable<std::size_t> DoorConnection::receive(std::span<std::uint8_t> into, double timeout) {
  if (ended()) throw DoorError::closed();
  arm(timeout);
  const std::size_t asked = std::min(into.size(), mostPerReceive);
  const auto room = asio::buffer(into.data(), asked);
  asio::error_code ec;
  std::size_t n = 0;
  if (tls_) {
    std::tie(ec, n) = co_await tls_->async_read_some(room, tuple);
  } else {
    std::tie(ec, n) = co_await socket_.async_read_some(room, tuple);
  }
  const bool fired = disarm();
  if (n > 0) {
    // Acknowledge at once (Linux drops back to delayed acknowledgements after a while): a
    // server that batches small writes (Nagle) would otherwise hold the tail of every answer
    // until our delayed acknowledgement, which halves the body rate with pipelining. Only a
    // short receive has emptied the socket and may be waiting on such a tail; a full one has
    // more behind it, and a system call per receive would be spent for nothing.
    if (n < asked) {
      int one = 1;
      ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    co_return n;
  }
  if (fired) throw DoorError::timeout("reading");
  if (!ec || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) throw DoorError::closed();
  throw mapNetworkError(ec);
}

asio::awaitable<std::vector<std::uint8_t>> DoorConnection::receive(double timeout) {
  std::vector<std::uint8_t> buffer(mostPerReceive);
  const std::size_t n = co_await receive(buffer, timeout);
  buffer.resize(n);
  co_return buffer;
}

}  // namespace plimsa
