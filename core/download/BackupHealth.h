// BackupHealth: which backup servers count as down. A backup whose connection request
// failed is left alone for a while; its parts move on to the next server at once.
#pragma once

#include "core/base/Clock.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plimsa {

class BackupHealth {
 public:
  explicit BackupHealth(std::shared_ptr<Clock> clock, double pauseSeconds = 60)
      : clock_(std::move(clock)), pause_(std::chrono::duration_cast<Clock::Duration>(
                                          std::chrono::duration<double>(pauseSeconds))) {}

  // True while the server's mark lies in the future; an expired mark is removed.
  bool isDown(const std::string& serverID) {
    std::lock_guard lock(mutex_);
    const auto it = downUntil_.find(serverID);
    if (it == downUntil_.end()) return false;
    if (it->second > clock_->now()) return true;
    downUntil_.erase(it);
    return false;
  }

  void markDown(const std::string& serverID) {
    std::lock_guard lock(mutex_);
    downUntil_[serverID] = clock_->now() + pause_;
  }

 private:
  std::shared_ptr<Clock> clock_;
  Clock::Duration pause_;
  std::mutex mutex_;
  std::map<std::string, Clock::TimePoint> downUntil_;
};

}  // namespace plimsa
