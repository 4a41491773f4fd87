// RecordingDisk: the disk calls of the settings file's saves, each with the thread it ran
// on; the next write can be held in the writer thread until the test lets it go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/platform/FileSettingsStore.h"

namespace plimsa::ui::test {

class RecordingDisk final : public FileSettingsStore::Disk {
 public:
  struct Call {
    std::string what;  // "write" or "sync"
    std::thread::id thread;
  };

  int write(int fd, std::string_view bytes) override {
    note("write");
    {
      std::unique_lock lock(mutex_);
      if (holding_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
      }
    }
    return Disk::write(fd, bytes);
  }
  int sync(int fd) override {
    note("sync");
    return Disk::sync(fd);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The next write waits in the writer thread until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

 private:
  void note(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{what, std::this_thread::get_id()});
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  bool holding_ = false;
  bool held_ = false;
};

}  // namespace plimsa::ui::test
