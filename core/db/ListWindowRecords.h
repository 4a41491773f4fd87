// The small records that cross between the read store, the engine and the set list: the
// handle of an open list window, the band of a list over a header archive, the progress of
// a build, what changed for a window, how it grew and the size of a shelf search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plimsa {

struct ListBand {
  std::int64_t start = 0;
  std::int64_t total = 0;
  bool naturalOrder = false;
  std::optional<double> preparing;
  std::optional<std::string> notApplied;
  bool orderReady = false;
  bool orderFailed = false;
  std::int64_t size = 0;
  bool titles = false;
  std::optional<std::string> titleLine;
  bool titlesPending = false;

  friend bool operator==(const ListBand&, const ListBand&) = default;
};

struct RowWindowHandle {
  std::int64_t id = 0;
  std::int64_t count = 0;
  bool matchesCapped = false;
  std::optional<ListBand> band;

  friend bool operator==(const RowWindowHandle&, const RowWindowHandle&) = default;
};

struct ListBuild {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool byDateAtOnce = false;
  std::optional<double> searched;

  friend bool operator==(const ListBuild&, const ListBuild&) = default;
};

struct WindowNews {
  std::int64_t total = 0;
  bool beforeLastShown = false;
  bool allBeforeFirstShown = false;
  bool changed = false;
  bool stored = false;
  bool searched = false;

  friend bool operator==(const WindowNews&, const WindowNews&) = default;
};

struct WindowGrowth {
  enum class Kind { grown, notNow, notKeyed };
  Kind kind = Kind::notNow;
  RowWindowHandle handle;  // grown only

  static WindowGrowth grown(RowWindowHandle h) { return {Kind::grown, std::move(h)}; }
  static WindowGrowth notNow() { return {Kind::notNow, {}}; }
  static WindowGrowth notKeyed() { return {Kind::notKeyed, {}}; }

  friend bool operator==(const WindowGrowth& a, const WindowGrowth& b) {
    return a.kind == b.kind && (a.kind != Kind::grown || a.handle == b.handle);
  }
};

struct ShelfResultsInfo {
  std::int64_t count = 0;
  bool matchesCapped = false;

  friend bool operator==(const ShelfResultsInfo&, const ShelfResultsInfo&) = default;
};

// Hashes in field order; an optional adds 0 when absent, else 1 and its value.
std::size_t hashOf(const ListBand& band) noexcept;
std::size_t hashOf(const RowWindowHandle& handle) noexcept;

}  // namespace plimsa

template <>
struct std::hash<plimsa::ListBand> {
  std::size_t operator()(const plimsa::ListBand& b) const noexcept { return plimsa::hashOf(b); }
};
template <>
struct std::hash<plimsa::RowWindowHandle> {
  std::size_t operator()(const plimsa::RowWindowHandle& h) const noexcept { return plimsa::hashOf(h); }
};
