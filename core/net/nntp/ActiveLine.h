// ActiveLine: one line of a news server's answer to LIST ACTIVE, in the form of RFC 3977:
// the group's name, its highest and lowest article numbers and its status, separated by
// spaces. The lines are outside input; unreadable ones are skipped, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

struct ActiveLine {
  std::string name;
  std::int64_t high = 0;
  std::int64_t low = 0;
  bool operator==(const ActiveLine&) const = default;

  // The line's bytes as UTF-8 (else Windows-1252), cleaned of control characters, split at
  // spaces with empty pieces dropped: the name, then high and low as 1 to 19 plain digits
  // that fit 64 bits. None for fewer than three pieces or numbers that do not read.
  static std::optional<ActiveLine> parse(std::string_view raw);

  // The articles the numbers span: high - low + 1, 0 when high is below low, and at most
  // the largest 64-bit number (a group spanning every number does not wrap around).
  std::int64_t countEstimate() const noexcept;
};

}  // namespace plimsa
