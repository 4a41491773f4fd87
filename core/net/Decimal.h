// Whole numbers as decimal text, never through the locale.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace plimsa {

inline std::string decimal(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

}  // namespace plimsa
