// ActivityCenter: where the connection pools, NNTP clients and header fetches report what
// they do, so that the interface can show it. Writers push small updates under a lock;
// readers only ever see an ActivitySnapshot, computed on demand (rates, rounding and
// sorting happen there). All times are readings of the injected monotonic clock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Broadcast.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/base/Clock.h"
#include "core/base/RateMeter.h"
#include "core/net/activity/ActivityRecords.h"
#include "core/net/pool/ConnectionSlot.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

class ActivityCenter : public std::enable_shared_from_this<ActivityCenter> {
 public:
  static constexpr double eventShownSeconds = 20;
  static constexpr double defaultStallAfter = 15;

  explicit ActivityCenter(double stallAfter = defaultStallAfter, std::shared_ptr<Clock> clock = {});

  double stallAfter() const noexcept { return stallAfter_; }
  const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

  void addServer(const ServerConfig& server);
  std::shared_ptr<ConnectionSlot> addSlot(const std::string& serverID);
  void dropSlot(const std::shared_ptr<ConnectionSlot>& slot);
  // Absent seconds: nothing waits to open.
  void setOpening(const std::string& serverID, std::optional<double> opensIn, std::int64_t newPerMinute);
  void setLoginProblem(const std::string& serverID, std::optional<std::string> sentence);
  void setServerCounts(const std::string& serverID, std::int64_t inUse, std::optional<std::int64_t> sharedLimit,
                       std::optional<std::int64_t> downloadsInUse, std::optional<std::int64_t> headersInUse,
                       bool headersWaiting);

  std::int64_t beginJob(std::string group, std::int64_t total);
  // `left`: lower and upper estimate in seconds.
  void updateJob(std::int64_t id, std::int64_t scanned, std::int64_t total, std::int64_t rows,
                 std::optional<std::pair<double, double>> left, std::optional<std::string> note);
  void endJob(std::int64_t id);

  void post(std::string text);
  // Removes the event line only while it still holds exactly `text`.
  void clearEvent(const std::string& text);

  ActivitySnapshot snapshot();

  // Noted by every report that can change a snapshot at rest (see ActivitySnapshot::atRest):
  // a follower waits on it then, instead of taking snapshots that cannot differ.
  ChangeSignal& changes() noexcept { return *changes_; }

  // A live feed of snapshots taken every `interval` seconds on `executor` (and, at rest, once
  // a report changed something) until `token` is cancelled or the centre (held by a
  // shared_ptr) is gone; the reader keeps only the newest and passes the same token to next().
  Broadcast<ActivitySnapshot>::Subscription follow(asio::any_io_executor executor, CancelToken token,
                                                   double interval = 0.5);

 private:
  struct ServerState {
    ServerConfig config;
    std::int64_t inUse = 0;
    std::optional<std::int64_t> sharedLimit;
    std::optional<std::string> loginProblem;
    std::optional<Clock::TimePoint> opensAt;
    std::int64_t newPerMinute = 0;
    std::optional<std::int64_t> downloadsInUse;
    std::optional<std::int64_t> headersInUse;
    bool headersWaiting = false;
  };
  struct Job {
    std::string group;
    std::int64_t scanned = 0, total = 0, rows = 0;
    std::optional<std::pair<double, double>> left;
    std::optional<std::string> note;
  };
  struct SlotEntry {
    std::shared_ptr<ConnectionSlot> slot;
    // bytes, article bytes, lines, header lines, group lines
    std::array<RateMeter, 5> meters;
  };

  const double stallAfter_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<ChangeSignal> changes_ = std::make_shared<ChangeSignal>();
  std::mutex lock_;
  std::vector<std::string> order_;
  std::map<std::string, ServerState> servers_;
  std::map<std::int64_t, SlotEntry> slots_;
  std::int64_t nextSlot_ = 0;
  std::map<std::int64_t, Job> jobs_;
  std::int64_t nextJob_ = 0;
  std::optional<std::string> eventText_;
  std::optional<Clock::TimePoint> eventAt_;
};

}  // namespace plimsa
