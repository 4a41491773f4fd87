/*
 * Converts refresh modes and article spans to and from their stored text, decides whether a fetch
 * job is held by another process, and estimates the space and time a fetch needs. The text readers
 * share one splitter and return nothing, or skip a piece, where input is malformed. In the
 * estimate, fits and fitsHeaders use the same reserve and log room, so the second can propose a
 * smaller fetch when the first says no.
 */
#include "core/db/RefreshRecords.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// The pieces are views into `text`, which must outlive them. Dropping empty pieces lets repeated
// separators count as one.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// fromStored reads these words back, so the two must change together.
std::string RefreshMode::stored() const {
  const std::string a = decimal(first);
  const std::string b = decimal(second);
  switch (kind) {
    case Kind::days: return "days " + a;
    case Kind::fetch: return "fetch " + amount.stored();
    case Kind::olderBy: return "olderBy " + amount.stored();
    case Kind::dateRange: return "dateRange " + a + " " + b;
    case Kind::articleRange: return "articleRange " + a + " " + b;
    case Kind::olderFrom: return "olderFrom " + a + " " + amount.stored();
    case Kind::fillGap: return "fillGap " + a + " " + b;
    case Kind::goToDate: return "goToDate " + a;
    case Kind::newerFrom: return "newerFrom " + a + " " + amount.stored();
    case Kind::newest: return "newest";
    case Kind::update: return "update";
    case Kind::older: return "older";
  }
  return "update";
}

std::optional<RefreshMode> RefreshMode::fromStored(std::string_view text) {
  const auto pieces = splitDroppingEmpty(text, ' ');
  if (pieces.empty()) return std::nullopt;
  const std::string_view word = pieces[0];
  auto number = [&](std::size_t i) -> std::optional<std::int64_t> {
    return i < pieces.size() ? parseSignedDecimal(pieces[i]) : std::nullopt;
  };
  if (word == "newest") return newest();
  if (word == "update") return update();
  if (word == "older") return older();
  if (word == "days" || word == "goToDate") {
    const auto n = number(1);
    if (!n) return std::nullopt;
    return word == "days" ? days(*n) : goToDate(*n);
  }
  if (word == "dateRange" || word == "articleRange" || word == "fillGap") {
    const auto a = number(1);
    const auto b = number(2);
    if (!a || !b) return std::nullopt;
    if (word == "dateRange") return dateRange(*a, *b);
    return word == "articleRange" ? articleRange(*a, *b) : fillGap(*a, *b);
  }
  if (word == "fetch" || word == "olderBy") {
    // Modes with an amount need the exact number of words, while the purely numeric ones ignore
    // any extra words.
    if (pieces.size() != 2) return std::nullopt;
    const auto a = FetchAmount::fromStored(pieces[1]);
    if (!a) return std::nullopt;
    return word == "fetch" ? fetch(*a) : olderBy(*a);
  }
  if (word == "olderFrom" || word == "newerFrom") {
    if (pieces.size() != 3) return std::nullopt;
    const auto anchor = number(1);
    const auto a = FetchAmount::fromStored(pieces[2]);
    if (!anchor || !a) return std::nullopt;
    return word == "olderFrom" ? olderFrom(*anchor, *a) : newerFrom(*anchor, *a);
  }
  return std::nullopt;
}

std::int64_t RefreshPlan::newHeaders() const {
  std::int64_t total = 0;
  for (const auto& span : spans) {
    if (!span.record) continue;
    if (__builtin_add_overflow(total, StoredRange(span.lo, span.hi).count(), &total)) {
      throw PlimsaError::invalid("The planned article ranges are too large to count.");
    }
  }
  return total;
}

std::optional<FetchJobState> FetchJobStates::fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<FetchJobState>(raw);
}

// Writes recorded spans only, for example "10-20,30-40"; spansFromText can therefore mark each
// span it reads as recorded.
std::string FetchJob::spansText(const std::vector<RefreshSpan>& spans) {
  std::string text;
  for (const auto& span : spans) {
    if (!span.record) continue;
    if (!text.empty()) text += ',';
    text += decimal(span.lo);
    text += '-';
    text += decimal(span.hi);
  }
  return text;
}

std::vector<RefreshSpan> FetchJob::spansFromText(std::string_view text) {
  std::vector<RefreshSpan> spans;
  for (const auto piece : splitDroppingEmpty(text, ',')) {
    const auto parts = splitDroppingEmpty(piece, '-');
    if (parts.size() != 2) continue;
    const auto lo = parseSignedDecimal(parts[0]);
    const auto hi = parseSignedDecimal(parts[1]);
    if (!lo || !hi || *hi < *lo) continue;
    spans.push_back({*lo, *hi, true});
  }
  return spans;
}

// A job is held while its last update is within the lease and its owner may still be running. An
// owner that is missing or cannot be read as a process number counts as running until the lease
// ends.
bool FetchJob::heldElsewhere(const FetchJob& job, std::int64_t now) {
  if (job.updatedAt == 0) return false;
  std::int64_t age;
  if (__builtin_sub_overflow(now, job.updatedAt, &age) || age > lease) return false;
  if (!job.owner || job.owner->empty()) return true;
  const auto pid = parseSignedDecimal(*job.owner);
  if (!pid || *pid < std::numeric_limits<std::int32_t>::min() || *pid > std::numeric_limits<std::int32_t>::max()) {
    return true;
  }
  if (*pid == ::getpid()) return false;
  // kill(0 or below) would signal process groups; such owners cannot be probed.
  if (*pid <= 0) return true;
  // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
  // exists but may not be signalled by this user.
  if (::kill(static_cast<pid_t>(*pid), 0) == 0) return true;
  return errno == EPERM;
}

// A fiftieth of the size plus the log room: 5000000 bytes add 100000.
std::int64_t FetchEstimate::margin() const noexcept { return saturatingAdd(bytes / 50, logRoom); }

bool FetchEstimate::fits() const noexcept {
  // In wider arithmetic: the sum of three 64-bit values cannot overflow 128 bits.
  const __int128 need = static_cast<__int128>(bytes) + reserve + margin();
  return static_cast<__int128>(free) >= need;
}

std::int64_t FetchEstimate::fitsHeaders() const noexcept {
  if (fits()) return headers;
  const __int128 room128 = static_cast<__int128>(free) - reserve - logRoom;
  const double room = room128 > 0 ? static_cast<double>(room128) : 0.0;
  // Undoes the 2 percent margin and allows 10 percent more per header: a room of 1122000 at 100
  // bytes per header gives 1100000 / 110 = 10000 headers.
  const double x = room / 1.02 / std::max(bytesPerHeader * 1.1, 1.0);
  // The negated test also catches a NaN, and it lets only values below `headers` reach the
  // conversion to an integer.
  if (!(x < static_cast<double>(headers))) return std::max<std::int64_t>(headers, 0);
  return std::max<std::int64_t>(static_cast<std::int64_t>(x), 0);
}

double FetchEstimate::storeSecondsFor(std::int64_t headers, std::int64_t stored, double rate) noexcept {
  if (headers <= 0) return 0;
  const double h = static_cast<double>(headers);
  const double b = stored > 1000000 ? static_cast<double>(stored) : 1000000.0;
  const double r = std::max(rate, 1.0);
  // Sums the time per header, 1/r at the start and growing as the store fills, over all new
  // headers. Were slowdown 0, this would be h / r: 50000 headers at 1000 a second take 50 seconds.
  // The floors on b and r keep the divisor above zero.
  return (std::pow(h + b, 1.0 + slowdown) - std::pow(b, 1.0 + slowdown)) / (r * (1.0 + slowdown) * std::pow(b, slowdown));
}

}  // namespace plimsa
