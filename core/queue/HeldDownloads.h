// HeldDownloads: downloads held back while their files are being moved; the download
// engine does not start them until the hold ends (whoever holds one starts it again).
// Shared by the queue's moves (combine, relocate, remove), the engine facade,
// post-processing and the download engine.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <set>
#include <span>

namespace plimsa {

class HeldDownloads {
 public:
  // Releases one held download when it goes out of scope.
  class Release {
   public:
    Release(HeldDownloads& held, std::int64_t id) : held_(held), id_(id) {}
    ~Release() { held_.release(id_); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

   private:
    HeldDownloads& held_;
    std::int64_t id_;
  };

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
  // All or nothing: false, holding none of them, when any is held already.
  bool claim(std::span<const std::int64_t> downloads) {
    std::lock_guard lock(mutex_);
    for (const auto id : downloads) {
      if (ids_.count(id) > 0) return false;
    }
    ids_.insert(downloads.begin(), downloads.end());
    return true;
  }
  bool claim(std::initializer_list<std::int64_t> downloads) { return claim(std::span(downloads.begin(), downloads.size())); }
  void release(std::span<const std::int64_t> downloads) {
    std::lock_guard lock(mutex_);
    for (const auto id : downloads) ids_.erase(id);
  }
  // One combine or combine-journal recovery at a time: false when one runs already.
  bool beginMoving() {
    std::lock_guard lock(mutex_);
    if (moving_) return false;
    moving_ = true;
    return true;
  }
  void endMoving() {
    std::lock_guard lock(mutex_);
    moving_ = false;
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
