// ListPaging: the window of a long list that the interface keeps loaded (`count` rows from
// list row `start` of `total`), and the arithmetic of when it moves, where it lands and how
// the scroller maps to rows. A plain value; every operation is pure. The figures may come
// from anywhere (a list of any length, a scroller of any position): nothing here overflows.
#pragma once

#include <cstdint>
#include <optional>

namespace plimsa::ui {

struct ListPaging {
  // Window starts lie on multiples of this many rows.
  static constexpr std::int64_t step = 200;
  // The window moves once fewer loaded rows than this remain above or below the visible ones.
  static constexpr std::int64_t edge = 16384;

  std::int64_t total = 0;
  std::int64_t start = 0;
  std::int64_t count = 0;

  ListPaging() = default;
  // Each figure below zero is raised to zero.
  ListPaging(std::int64_t total, std::int64_t start, std::int64_t count);

  // The window does not hold the whole list.
  bool isPaged() const noexcept { return count < total; }

  // After a scroll that shows `visible` rows from window row `first`: the list row a new
  // window of `size` rows should start at, or none while this window may stay (never the
  // start it already has).
  std::optional<std::int64_t> moved(std::int64_t first, std::int64_t visible, std::int64_t size) const noexcept;

  // The start, on the grid, of a window of `size` rows around list row `around`; never past
  // the last grid start from which such a window still reaches the end of the list.
  static std::int64_t pageStart(std::int64_t around, std::int64_t total, std::int64_t size) noexcept;

  // The scroller position, 0 to 1, of a view whose first visible row is window row `first`.
  double share(std::int64_t first, std::int64_t visible) const noexcept;
  // The scroller knob's length as a share of its track, 0 to 1.
  double knobProportion(std::int64_t visible) const noexcept;
  // The list row a scroller position stands for; the inverse of share(). A position below
  // zero, infinite or NaN is the top.
  static std::int64_t row(double share, std::int64_t total, std::int64_t visible) noexcept;

  bool operator==(const ListPaging&) const = default;
};

}  // namespace plimsa::ui
