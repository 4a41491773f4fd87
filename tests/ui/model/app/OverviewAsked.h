// The article numbers a client asked for by overview commands (OVER, XOVER, XZVER with a
// range), read from the command lines a server received, joined into stretches, lowest first.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/FakeNNTPServer.h"

namespace plimsa::ui::test {

using Numbers = std::vector<std::pair<std::int64_t, std::int64_t>>;

inline Numbers overviewAsked(const std::vector<std::string>& lines) {
  Numbers asked;
  for (const auto& line : lines) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string verb = line.substr(0, space);
    if (verb != "OVER" && verb != "XOVER" && verb != "XZVER") continue;
    const std::string range = line.substr(space + 1);
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    std::int64_t lo = 0, hi = 0;
    std::from_chars(range.data(), range.data() + dash, lo);
    std::from_chars(range.data() + dash + 1, range.data() + range.size(), hi);
    asked.emplace_back(lo, hi);
  }
  std::sort(asked.begin(), asked.end());
  Numbers joined;
  for (const auto& [lo, hi] : asked) {
    if (!joined.empty() && lo <= joined.back().second + 1) {
      joined.back().second = std::max(joined.back().second, hi);
    } else {
      joined.emplace_back(lo, hi);
    }
  }
  return joined;
}

inline Numbers overviewAsked(const std::vector<testsupport::FakeNNTPServer::LoggedCommand>& log) {
  std::vector<std::string> lines;
  for (const auto& command : log) lines.push_back(command.line);
  return overviewAsked(lines);
}

}  // namespace plimsa::ui::test
