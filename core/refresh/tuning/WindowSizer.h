// WindowSizer: how many article numbers one overview ask should cover so that it takes
// about `target` seconds on one connection. The rate is smoothed over finished windows; one
// window grows the size by at most half and shrinks it to no less than half.
#pragma once

#include <cstdint>
#include <optional>

namespace plimsa {

struct WindowSizer {
  static constexpr std::int64_t least = 2000;
  static constexpr std::int64_t most = 50000;

  std::int64_t limit = 1;
  double target = 0.1;
  std::int64_t size = 1;
  std::optional<double> rate;  // article numbers one connection covers per second

  // limit at least 1, target at least 0.1 s; a rate counts only when finite and above 0.
  WindowSizer(std::int64_t limit, double target, std::optional<double> rate);

  // Folds in one finished window; windows under 0.05 s or without numbers are ignored.
  void note(std::int64_t numbers, double seconds);
  // The size the current rate asks for.
  std::int64_t wanted() const;
};

}  // namespace plimsa
