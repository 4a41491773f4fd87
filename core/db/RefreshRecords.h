// The value records of a header refresh before and while it runs: what the user asked for
// (RefreshMode), the stretches to ask (RefreshSpan, RefreshPlan), the job kept in the
// library so that it can be paused, resumed and claimed by one process (FetchJob), and the
// time and disk estimate of a plan (FetchEstimate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/GroupRecords.h"

namespace plimsa {

struct RefreshMode {
  enum class Kind {
    days,
    fetch,
    olderBy,
    dateRange,
    articleRange,
    olderFrom,
    fillGap,
    goToDate,
    newerFrom,
    newest,
    update,
    older,
  };

  Kind kind = Kind::update;
  // days: n; dateRange: from, to; articleRange and fillGap: lo, hi; olderFrom and newerFrom:
  // the anchor in `first`; goToDate: the date.
  std::int64_t first = 0;
  std::int64_t second = 0;
  // fetch, olderBy, olderFrom, newerFrom.
  FetchAmount amount;

  static RefreshMode days(std::int64_t n) { return {Kind::days, n, 0, {}}; }
  static RefreshMode fetch(FetchAmount a) { return {Kind::fetch, 0, 0, a}; }
  static RefreshMode olderBy(FetchAmount a) { return {Kind::olderBy, 0, 0, a}; }
  static RefreshMode dateRange(std::int64_t from, std::int64_t to) { return {Kind::dateRange, from, to, {}}; }
  static RefreshMode articleRange(std::int64_t lo, std::int64_t hi) { return {Kind::articleRange, lo, hi, {}}; }
  static RefreshMode olderFrom(std::int64_t anchor, FetchAmount a) { return {Kind::olderFrom, anchor, 0, a}; }
  static RefreshMode fillGap(std::int64_t lo, std::int64_t hi) { return {Kind::fillGap, lo, hi, {}}; }
  static RefreshMode goToDate(std::int64_t date) { return {Kind::goToDate, date, 0, {}}; }
  static RefreshMode newerFrom(std::int64_t anchor, FetchAmount a) { return {Kind::newerFrom, anchor, 0, a}; }
  static RefreshMode newest() { return {Kind::newest, 0, 0, {}}; }
  static RefreshMode update() { return {Kind::update, 0, 0, {}}; }
  static RefreshMode older() { return {Kind::older, 0, 0, {}}; }

  // The text kept in fetch_jobs.mode: "days 7", "olderFrom 5000 newest:200000", "update".
  std::string stored() const;
  // The mode of a stored text; none for a text it cannot read.
  static std::optional<RefreshMode> fromStored(std::string_view text);

  friend bool operator==(const RefreshMode&, const RefreshMode&) = default;
};

// One closed stretch of article numbers; `record` spans count as new headers.
struct RefreshSpan {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool record = false;
  friend bool operator==(const RefreshSpan&, const RefreshSpan&) = default;
};

struct RefreshPlan {
  std::int64_t groupID = 0;
  RefreshMode mode;
  std::vector<RefreshSpan> spans;
  std::int64_t total = 0;
  std::int64_t leftForLater = 0;
  std::int64_t gapsLeft = 0;
  std::optional<std::int64_t> jobID;
  bool leftReachable = true;
  std::optional<std::int64_t> landedAt;

  RefreshPlan() = default;
  RefreshPlan(std::int64_t groupID, RefreshMode mode, std::vector<RefreshSpan> spans, std::int64_t total,
              std::int64_t leftForLater)
      : groupID(groupID), mode(mode), spans(std::move(spans)), total(total), leftForLater(leftForLater) {}

  // Article numbers in the record spans (checked: spans too large to count throw).
  std::int64_t newHeaders() const;

  friend bool operator==(const RefreshPlan&, const RefreshPlan&) = default;
};

// Stored in fetch_jobs.state; a job is unfinished while its state is below done.
enum class FetchJobState { running = 0, pausedByUser = 1, pausedDisk = 2, pausedNetwork = 3, done = 4, cancelled = 5 };

namespace FetchJobStates {
std::optional<FetchJobState> fromRaw(std::int64_t raw) noexcept;
// How a stored state reads: an unknown number is a cancelled job.
inline FetchJobState fromStored(std::int64_t raw) noexcept { return fromRaw(raw).value_or(FetchJobState::cancelled); }
constexpr std::int64_t rawValue(FetchJobState state) noexcept { return static_cast<std::int64_t>(state); }
}  // namespace FetchJobStates

struct FetchJob {
  static constexpr std::int64_t lease = 60;  // seconds a job stays held by its owner

  std::int64_t id = 0;
  std::int64_t groupID = 0;
  RefreshMode mode;
  std::vector<RefreshSpan> spans;
  std::int64_t total = 0;
  std::int64_t stored = 0;
  FetchJobState state = FetchJobState::running;
  std::optional<std::string> pausedReason;
  std::int64_t updatedAt = 0;
  std::optional<std::string> owner;

  // The record spans as "lo-hi,lo-hi" (fetch_jobs.spans).
  static std::string spansText(const std::vector<RefreshSpan>& spans);
  // The spans of a stored text; pieces that cannot be read are dropped.
  static std::vector<RefreshSpan> spansFromText(std::string_view text);
  // Whether another living process holds the job at `now` (seconds since 1970).
  static bool heldElsewhere(const FetchJob& job, std::int64_t now);

  friend bool operator==(const FetchJob&, const FetchJob&) = default;
};

struct FetchEstimate {
  static constexpr std::int64_t logRoom = 2147483648;  // 2^31 bytes
  static constexpr double slowdown = 0.12;

  std::int64_t headers = 0;
  std::int64_t bytes = 0;
  double fetchSeconds = 0;
  double storeSeconds = 0;
  std::int64_t free = 0;
  std::string volumeName;
  std::int64_t reserve = 0;
  double bytesPerHeader = 0;
  double fetchRate = 0;
  double storeRate = 0;
  bool measured = true;
  std::int64_t storedBefore = 0;

  double seconds() const noexcept { return fetchSeconds <= storeSeconds ? storeSeconds : fetchSeconds; }
  // bytes / 50 plus logRoom (saturating: sizes near the 64-bit limit cannot fit anyway).
  std::int64_t margin() const noexcept;
  // free >= bytes + reserve + margin, computed without overflow.
  bool fits() const noexcept;
  // How many of the headers fit on the disk.
  std::int64_t fitsHeaders() const noexcept;
  // Time to store `headers` at `rate` per second when the cost per header grows with the
  // library's size.
  static double storeSecondsFor(std::int64_t headers, std::int64_t stored, double rate) noexcept;

  friend bool operator==(const FetchEstimate&, const FetchEstimate&) = default;
};

}  // namespace plimsa
