// HeldDownloads: downloads held back while their files are being moved; the download
// engine does not start them until the hold ends (whoever holds one starts it again).
// Shared by the engine facade, post-processing and the download engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace plimsa {

class HeldDownloads {
 public:
  bool contains(std::int64_t download) const {
    std::lock_guard lock(mutex_);
    return ids_.count(download) > 0;
  }
  void hold(std::int64_t download) {
    std::lock_guard lock(mutex_);
    ids_.insert(download);
  }
  void release(std::int64_t download) {
    std::lock_guard lock(mutex_);
    ids_.erase(download);
  }
  // All of them, or none when any is held already (an empty list always succeeds).
  bool claim(const std::vector<std::int64_t>& downloads) {
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : downloads) {
      if (ids_.count(id) > 0) return false;
    }
    ids_.insert(downloads.begin(), downloads.end());
    return true;
  }
  void release(const std::vector<std::int64_t>& downloads) {
    std::lock_guard lock(mutex_);
    for (const std::int64_t id : downloads) ids_.erase(id);
  }
  // Set by the download bookkeeping while it moves files.
  void setMoving(bool on) {
    std::lock_guard lock(mutex_);
    moving_ = on;
  }
  bool moving() const {
    std::lock_guard lock(mutex_);
    return moving_;
  }
  std::set<std::int64_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::int64_t> ids_;
  bool moving_ = false;
};

}  // namespace plimsa
