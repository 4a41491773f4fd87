// cutWindows: the windows of a plan, cut from the top of each span downwards, newest span
// first. The windows are cut one at a time as they are asked for, so a span of 2^62
// numbers (a hostile GROUP answer) costs nothing until it is walked, and its window count
// is known without cutting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/db/RefreshRecords.h"

namespace plimsa {

class WindowCutter {
 public:
  // Spans whose hi is below their lo are left out; a size below 1 is taken as 1.
  WindowCutter(std::span<const RefreshSpan> spans, std::int64_t size);

  // The next window (lo...hi of at most `size` numbers, with its span's record flag), or
  // none when every span is cut.
  std::optional<RefreshSpan> next();
  // How many windows are left to cut (saturating at the largest Int64).
  std::int64_t remaining() const noexcept;
  std::int64_t size() const noexcept { return size_; }

 private:
  std::vector<RefreshSpan> spans_;  // highest hi first
  std::int64_t size_;
  std::size_t spanAt_ = 0;
  std::optional<std::int64_t> top_;  // the top of the next window in spans_[spanAt_]
};

inline WindowCutter cutWindows(std::span<const RefreshSpan> spans, std::int64_t size) { return {spans, size}; }

}  // namespace plimsa
