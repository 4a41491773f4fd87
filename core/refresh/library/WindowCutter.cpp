#include "core/refresh/library/WindowCutter.h"

#include <algorithm>

#include "core/refresh/ArticleNumbers.h"
#include "core/refresh/Coverage.h"

namespace plimsa {

WindowCutter::WindowCutter(std::span<const RefreshSpan> spans, std::int64_t size)
    : spans_(newestFirst(spans)), size_(std::max<std::int64_t>(size, 1)) {}

std::optional<RefreshSpan> WindowCutter::next() {
  while (spanAt_ < spans_.size()) {
    const RefreshSpan& span = spans_[spanAt_];
    const std::int64_t top = top_.value_or(span.hi);
    // The last window of a span takes what is left; otherwise top - size + 1 lies above the
    // span's lo and so cannot wrap.
    const bool last =
        static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(span.lo) < static_cast<std::uint64_t>(size_);
    const std::int64_t lo = last ? span.lo : top - size_ + 1;
    if (last) {
      ++spanAt_;
      top_.reset();
    } else {
      top_ = lo - 1;
    }
    return RefreshSpan{lo, top, span.record};
  }
  return std::nullopt;
}

std::int64_t WindowCutter::remaining() const noexcept {
  std::int64_t total = 0;
  for (std::size_t i = spanAt_; i < spans_.size(); ++i) {
    const std::int64_t top = i == spanAt_ ? top_.value_or(spans_[i].hi) : spans_[i].hi;
    // With d = top - lo (numbers d + 1), the windows are d / size + 1, exact even for a span
    // of all 2^64 numbers.
    const std::uint64_t d = static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(spans_[i].lo);
    const std::uint64_t windows = d / static_cast<std::uint64_t>(size_) + 1;
    total = ArticleNumbers::add(total, windows > static_cast<std::uint64_t>(ArticleNumbers::largest)
                                          ? ArticleNumbers::largest
                                          : static_cast<std::int64_t>(windows));
  }
  return total;
}

}  // namespace plimsa
