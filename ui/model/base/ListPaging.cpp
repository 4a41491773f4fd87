/*
 * Works out which stretch of a long list stays loaded and converts between scroller positions and
 * list rows. A scroll goes through moved(), which asks pageStart() for a grid-aligned start, while
 * share() and row() convert in opposite directions over the same span. Sums are taken in 128 bits
 * and clamped back on the way out.
 */
#include "ui/model/base/ListPaging.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/model/base/Figures.h"

namespace plimsa::ui {
namespace {

// Wide enough that sums and differences of two 64-bit figures are exact.
using Wide = __int128;

constexpr Wide kMost = std::numeric_limits<std::int64_t>::max();

std::int64_t narrow(Wide value) noexcept {
  return static_cast<std::int64_t>(std::clamp<Wide>(value, std::numeric_limits<std::int64_t>::min(), kMost));
}

}  // namespace

ListPaging::ListPaging(std::int64_t total, std::int64_t start, std::int64_t count)
    : total(std::max<std::int64_t>(total, 0)),
      start(std::max<std::int64_t>(start, 0)),
      count(std::max<std::int64_t>(count, 0)) {}

std::optional<std::int64_t> ListPaging::moved(std::int64_t first, std::int64_t visible,
                                              std::int64_t size) const noexcept {
  if (count >= total) return std::nullopt;
  const bool nearTop = first < edge && start > 0;
  const bool nearBottom = Wide(count) - (Wide(first) + visible) < edge && Wide(start) + count < total;
  if (!nearTop && !nearBottom) return std::nullopt;
  // `first` counts from the window's start, so adding `start` gives the list row to centre on.
  const auto newStart = pageStart(narrow(Wide(start) + first), total, size);
  // Rounding can land on the current start: with start 1000, first 10100, size 20000 and total
  // 100000, 11100 - 10000 = 1100 rounds down to 1000, so the answer is none.
  if (newStart == start) return std::nullopt;
  return newStart;
}

std::int64_t ListPaging::pageStart(std::int64_t around, std::int64_t total, std::int64_t size) noexcept {
  const Wide wanted = Wide(around) - size / 2;
  const Wide room = std::max<Wide>(Wide(total) - size, 0);
  // Rounded up, so that the last window still covers the end: total 2050 and size 1000 leave room
  // 1050, giving 1200, where rounding down to 1000 would miss the last 50 rows.
  const Wide last = (room + step - 1) / step * step;
  const Wide aligned = std::max<Wide>(wanted, 0) / step * step;
  // However far past the range the figures point, the start stays on the grid.
  return narrow(std::min({aligned, last, kMost / step * step}));
}

double ListPaging::share(std::int64_t first, std::int64_t visible) const noexcept {
  // The span is the last possible top row, so showing the final `visible` rows gives exactly 1. A
  // list that fits in view has no span and stays at 0, which also avoids dividing by zero.
  const Wide span = Wide(total) - std::max<std::int64_t>(visible, 1);
  if (span < 1) return 0;
  const double at = static_cast<double>(Wide(start) + std::max<std::int64_t>(first, 0));
  return std::clamp(at / static_cast<double>(span), 0.0, 1.0);
}

double ListPaging::knobProportion(std::int64_t visible) const noexcept {
  if (total <= 0) return 1;
  return std::min(static_cast<double>(std::max<std::int64_t>(visible, 1)) / static_cast<double>(total), 1.0);
}

std::int64_t ListPaging::row(double share, std::int64_t total, std::int64_t visible) noexcept {
  const std::int64_t span = narrow(std::max<Wide>(Wide(total) - std::max<std::int64_t>(visible, 1), 0));
  const double s = (std::isnan(share) || std::isinf(share) || share < 0) ? 0 : std::min(share, 1.0);
  return std::min(figures::rounded(s * static_cast<double>(span)), span);
}

}  // namespace plimsa::ui
