// AwakeHold: one hold that keeps the computer from going to sleep when idle while a long
// header refresh runs. It is an "idle" inhibitor lock of systemd-logind, taken over D-Bus
// (org.freedesktop.login1.Manager.Inhibit): logind answers a file descriptor, and the lock
// lasts while that descriptor stays open. Without a system bus or without logind (CI,
// containers) the hold is quietly not taken: keeping awake is a comfort, never a condition
// of a fetch.
//
// LockedFlag and LockedCounter: the user's keep-awake switch and the number of refreshes
// holding the computer awake, read and written from several tasks.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/base/concurrency/Locked.h"

namespace plimsa {

using LockedFlag = Locked<bool>;
using LockedCounter = Locked<long>;

class AwakeHold {
 public:
  static constexpr const char* who = "Veldrian";
  static constexpr const char* what = "idle";
  static constexpr const char* mode = "block";
  static constexpr double callSeconds = 5;  // longest wait for logind's answer

  // `busAddress`: the D-Bus address where logind is asked; none for the system bus.
  explicit AwakeHold(std::optional<std::string> busAddress = std::nullopt);
  ~AwakeHold();
  AwakeHold(const AwakeHold&) = delete;
  AwakeHold& operator=(const AwakeHold&) = delete;

  // Takes the hold (on) with `reason` shown by the system, or gives it up. Taking twice or
  // giving up twice does nothing; a failed take leaves the hold not held and is not
  // reported. Blocks for at most callSeconds while the bus answers. True when `held`
  // changed.
  bool set(bool on, const std::string& reason);

  bool held() const;
  // The inhibitor descriptor while held, else -1.
  int descriptor() const;

 private:
  int inhibit(const std::string& reason) const;

  const std::optional<std::string> busAddress_;
  mutable std::mutex lock_;
  int descriptor_ = -1;
  bool held_ = false;
};

}  // namespace plimsa
