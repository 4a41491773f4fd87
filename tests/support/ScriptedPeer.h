// ScriptedPeer: a tiny news-server stand-in on 127.0.0.1 whose every connection runs a
// script written in the test (blocking reads with a time limit), for faults a real server
// will not produce on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plimsa::test {

class PeerConnection {
 public:
  explicit PeerConnection(int fd, std::vector<std::string>& log, std::mutex& logLock)
      : fd_(fd), log_(log), logLock_(logLock) {}
  ~PeerConnection();
  // The next line without CR LF; nothing on end of stream or after the time limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when no byte arrives within `wait`.
  bool quietFor(std::chrono::milliseconds wait);
  void write(std::string_view bytes);
  // Sends one byte at a time, with a flush of the socket between them.
  void writeByByte(std::string_view bytes);
  void close();

 private:
  int fd_;
  std::string pending_;
  std::vector<std::string>& log_;
  std::mutex& logLock_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;
  // Accepts up to `connections` connections one after the other, each running `script`.
  explicit ScriptedPeer(Script script, int connections = 1);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const noexcept { return port_; }
  // Every line the scripts read, in order.
  std::vector<std::string> lines() const;
  // Waits until the scripts have ended (at most `limit`).
  void join(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> finished_{0};
  int connections_;
  mutable std::mutex logLock_;
  std::vector<std::string> log_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
int freeLoopbackPort();

// A port on 127.0.0.1 held bound without listening for this object's life: connecting to it
// is refused, and no server of a test running beside can take it meanwhile, as it can take
// a port that was merely free at one moment.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace plimsa::test
