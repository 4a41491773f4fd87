// LogindDouble: a stand-in for systemd-logind's Inhibit method on a test's private bus.
// Each Inhibit call is recorded and answered with the write end of a fresh pipe; the double
// keeps the read end, so a test can tell whether the caller still holds the lock (the
// caller's descriptor is the same pipe) and see it closed (the read end hangs up).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>


namespace plimsa::test {

class LogindDouble {
 public:
  struct Call {
    std::string what, who, why, mode;
    bool operator==(const Call&) const = default;
  };

  // Connects to the bus at `address` and takes logind's name there.
  explicit LogindDouble(const std::string& address);
  ~LogindDouble();
  LogindDouble(const LogindDouble&) = delete;
  LogindDouble& operator=(const LogindDouble&) = delete;

  bool ready() const noexcept { return ready_; }
  std::vector<Call> calls() const;
  // Whether `descriptor` (in this process) is the lock handed out by call `index`.
  bool isLockOf(std::size_t index, int descriptor) const;
  // Waits (bounded) until every holder of call `index`'s lock has closed it.
  bool released(std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  static int inhibit(sd_bus_message* message, void* self, sd_bus_error* error);
  void serve();

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  std::vector<int> readEnds_;
  std::thread server_;
};

}  // namespace plimsa::test
