// Received or encoded bytes as a string, for comparing them with the text a test expects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plimsa::test {

inline std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace plimsa::test
