// ConnectionSlot: the counters through which an NNTP client reports its work to the activity
// centre; safe to read from any thread. What a connection is doing (ConnectionDoing) is one
// of the activity records.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/base/concurrency/ChangeSignal.h"
#include "core/base/Clock.h"
#include "core/net/activity/ActivityRecords.h"

namespace plimsa {

class ConnectionSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // `clock` times the arrivals of data (the system clock when absent; tests pass their own).
  // `started` is told each time the connection sets to work after being idle.
  ConnectionSlot(std::int64_t id, std::string serverID, std::shared_ptr<plimsa::Clock> clock = {},
                 std::shared_ptr<ChangeSignal> started = {})
      : id_(id), serverID_(std::move(serverID)), clock_(clock ? std::move(clock) : plimsa::Clock::system()),
        started_(std::move(started)), lastData_(clock_->now()) {}

  std::int64_t id() const noexcept { return id_; }
  const std::string& serverID() const noexcept { return serverID_; }

  void setDoing(ConnectionDoing doing);
  void addBytes(std::int64_t n);
  void addLines(std::int64_t n);

  ConnectionDoing doing() const;
  struct Counts {
    std::int64_t bytes = 0, articleBytes = 0, lines = 0, headerLines = 0, groupLines = 0;
    bool operator==(const Counts&) const = default;
  };
  Counts counts() const;
  Clock::time_point lastData() const;

 private:
  const std::int64_t id_;
  const std::string serverID_;
  const std::shared_ptr<plimsa::Clock> clock_;
  const std::shared_ptr<ChangeSignal> started_;
  mutable std::mutex lock_;
  ConnectionDoing doing_;
  Counts counts_;
  Clock::time_point lastData_;
};

}  // namespace plimsa
