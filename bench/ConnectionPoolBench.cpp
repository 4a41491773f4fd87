// Connection pool: lending an idle connection and taking it back, the round trip every
// fetch makes, measured against a loopback listener that only greets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/concurrency/BlockOn.h"
#include "core/net/pool/ConnectionPool.h"

namespace {

// Accepts connections on 127.0.0.1 and greets each; keeps them open until it ends.
class Greeter {
 public:
  // The address leaves its port at zero, so the system picks a free one at bind and getsockname
  // reads it back for port().
  Greeter() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Waiting at most 20 ms in poll lets the loop see stop_ soon; a bare accept could block
      // forever and hang the destructor's join.
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        static const char greeting[] = "200 ready\r\n";
        // Sends 11 bytes, leaving out the terminating zero. MSG_NOSIGNAL turns a peer that has
        // already gone into an error return instead of a SIGPIPE that would end the process.
        if (::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL) < 0) {
          ::close(fd);
          continue;
        }
        open_.push_back(fd);
      }
    });
  }
  // The join comes before the closing, so the thread can no longer poll listener_ or add to open_,
  // which therefore needs no lock.
  ~Greeter() {
    stop_ = true;
    thread_.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> open_;
  std::thread thread_;
};

void ConnectionPoolLendAndReturnIdle(benchmark::State& state) {
  Greeter greeter;
  asio::thread_pool threads(2);
  plimsa::ConnectionPool::Settings settings;
  settings.executor = threads.get_executor();
  const auto server = plimsa::ServerConfig::direct("Bench", "127.0.0.1", greeter.port(), false, "", 4, "bench");
  auto pool = plimsa::ConnectionPool::make(server, settings);
  auto exec = threads.get_executor();
  // Connecting and greeting happen here, outside the timed loop, so that the loop finds a
  // connection already returned to the pool.
  auto first = plimsa::blockOn(exec, pool->acquire(std::nullopt, plimsa::ConnectionPool::Priority::normal));
  plimsa::blockOn(exec, pool->release(first));
  for (auto _ : state) {
    auto client = plimsa::blockOn(exec, pool->acquire(std::nullopt, plimsa::ConnectionPool::Priority::normal));
    plimsa::blockOn(exec, pool->release(client));
  }
  // Runs on the executor of `threads`, so it has to finish before they are stopped.
  plimsa::blockOn(exec, pool->closeAll(true));
  threads.stop();
  threads.join();
}
// Real time is used because the main thread mostly waits in blockOn while the pool's threads work,
// which its own processor time would miss.
BENCHMARK(ConnectionPoolLendAndReturnIdle)->UseRealTime();

}  // namespace
