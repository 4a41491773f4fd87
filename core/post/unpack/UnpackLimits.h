// The safety limits of unpacking, and the errors with which the unpack step stops an
// extraction (Trip) or a run (Halt).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/base/Error.h"

namespace plimsa {

struct UnpackLimits {
  std::int64_t freeFloor = 268435456;   // bytes that must stay free while an extraction writes
  std::int64_t bombRatio = 200;         // how many times its own size an archive may unpack to
  std::int64_t bombFloor = 1073741824;  // the allowed size never falls below this
  double stallSeconds = 120.0;          // looks without any movement, counted in ticks
  double tick = 1.0;                    // seconds between two looks of the watcher

  // The largest size the volumes of `archiveBytes` bytes may unpack to.
  std::int64_t allowedSize(std::int64_t archiveBytes) const noexcept {
    std::int64_t base = 0;
    if (archiveBytes >= 0) {
      if (bombRatio >= 1) {
        if (__builtin_mul_overflow(archiveBytes, bombRatio, &base)) base = std::numeric_limits<std::int64_t>::max();
      } else {
        base = archiveBytes;
      }
    }
    return base > bombFloor ? base : bombFloor;
  }
};

// What a download's whole unpack may write: every set and every archive found inside, at
// every level, together. One budget, so that archives inside an archive cannot each claim
// the floor of their own. Extractions run one after another and each charges what it wrote.
struct UnpackBudget {
  std::int64_t allowed = 0;
  std::int64_t spent = 0;

  std::int64_t left() const noexcept { return allowed > spent ? allowed - spent : 0; }
  void charge(std::int64_t bytes) noexcept {
    if (bytes > 0) spent = __builtin_add_overflow(spent, bytes, &spent) ? std::numeric_limits<std::int64_t>::max() : spent;
  }
};

// What the watcher of an extraction stops it for.
class UnpackTrip final : public Error {
 public:
  enum class Kind { tooLarge, diskFull, stalled };
  explicit UnpackTrip(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Ends an unpack run with a sentence of its own.
class UnpackHalt final : public Error {
 public:
  explicit UnpackHalt(std::string sentence) : Error(std::move(sentence)) {}
};

// a + b, the largest signed 64-bit value when that overflows.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

}  // namespace plimsa
