// HeldDownloads: downloads held back while their files are being moved; the download
// engine does not start them until the hold ends (whoever holds one starts it again).
// Shared by the engine facade, post-processing and the download engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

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
  std::set<std::int64_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::int64_t> ids_;
};

}  // namespace plimsa
