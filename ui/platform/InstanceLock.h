// InstanceLock: what makes one program the library's. The program that holds an exclusive
// lock (flock) on a file beside the library's settings is the library's program for as long
// as it runs; another launch cannot take it and hands its files over instead. The lock is
// held by a descriptor that no child process inherits, and the system lets it go when the
// program ends however it ends: a lock left by a program that was killed is no lock.
#pragma once

#include <string>

namespace plimsa::ui {

class InstanceLock {
 public:
  enum class State {
    // This program holds the lock.
    taken,
    // Another program holds it.
    held,
    // No lock can be made there (no such folder can be made, no file can be opened).
    unavailable,
  };

  // Tries the lock on `path` once, without waiting; its folder and the file are made with
  // owner access only.
  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;

  State state() const noexcept { return state_; }
  bool taken() const noexcept { return state_ == State::taken; }

 private:
  int fd_ = -1;
  State state_ = State::unavailable;
};

}  // namespace plimsa::ui
