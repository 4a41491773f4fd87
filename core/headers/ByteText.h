// Small byte-level text helpers shared by the header readers: ASCII-only case folding,
// collapsing runs of separator bytes, trimming a set of bytes.
#pragma once

#include <string>
#include <string_view>

namespace plimsa::bytetext {

constexpr char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lowerAscii(c);
  return out;
}

// Every run of bytes for which `isRun` holds becomes one space; none at either end.
template <typename Pred>
std::string collapseRuns(std::string_view s, Pred isRun) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (const char c : s) {
    if (isRun(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

// The bytes without leading and trailing bytes of `set`.
constexpr std::string_view trimBytes(std::string_view s, std::string_view set) noexcept {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace plimsa::bytetext
