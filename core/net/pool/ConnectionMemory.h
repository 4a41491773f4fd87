// ConnectionMemory: what the news servers taught the engine about new connections (their
// pace, holds, and how many connections work while a server says it is full). One memory
// serves every pool of an engine and outlives engine rebuilds; it is never written to disk.
// Times are monotonic clock readings supplied by the pools.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

class ConnectionMemory {
 public:
  using TimePoint = Clock::TimePoint;
  static constexpr TimePoint distantPast() { return TimePoint::min(); }

  struct Entry {
    std::vector<TimePoint> opened;  // oldest first
    std::optional<std::int64_t> pace;
    TimePoint holdUntil = distantPast();
    std::optional<std::int64_t> works;
    TimePoint fullUntil = distantPast();
    std::int64_t fullTimes = 0;
    bool operator==(const Entry&) const = default;
  };

  // The settings of the pool making a change.
  struct PoolSettings {
    std::chrono::duration<double> window{60};
    std::int64_t newPerWindow = 24;
    std::chrono::duration<double> slowDown{60};
    std::chrono::duration<double> fullWait{30};
  };

  // id "|" host "|" port.
  static std::string key(const ServerConfig& server);

  // A copy of the entry, or a fresh one (nothing is stored for an unknown key).
  Entry entry(const std::string& key) const;
  std::optional<std::int64_t> workingConnections(const ServerConfig& server) const;
  std::optional<std::int64_t> slowerPace(const ServerConfig& server) const;
  bool knows(const std::string& key) const;

  // Drops every opening a window old or older; returns the entry.
  Entry prune(const std::string& key, TimePoint now, const PoolSettings& pool);
  void noteOpening(const std::string& key, TimePoint at);
  // Takes back an opening the server never counted.
  void forgetOpening(const std::string& key, TimePoint at);
  // Halves the pace (floor 2, never above newPerWindow) and holds new connections for
  // slowDown; nothing while an earlier hold runs. Returns the new pace when it changed.
  std::optional<std::int64_t> slowDown(const std::string& key, TimePoint now, const PoolSettings& pool);
  void holdAtLeast(const std::string& key, TimePoint now, const PoolSettings& pool);
  std::int64_t countFull(const std::string& key);
  void setWorks(const std::string& key, std::int64_t works, TimePoint fullUntil);
  void raiseWorks(const std::string& key, std::int64_t works);
  void forgetFull(const std::string& key);

 private:
  template <class F>
  auto change(const std::string& key, F f);

  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace plimsa
