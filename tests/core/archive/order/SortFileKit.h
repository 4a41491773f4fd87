// Small helpers of the order tests: whole-file bytes, byte patches and the error a call throws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "core/archive/format/ArchiveError.h"
#include "support/ScratchFolder.h"

namespace plimsa::test {

inline std::filesystem::path dirOf(const ScratchFolder& folder) { return folder.path(); }

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void flipByte(const std::filesystem::path& path, std::size_t at) {
  auto bytes = fileBytes(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x5A;
  writeBytes(path, bytes);
}

// The ArchiveError the call throws; none when it throws nothing.
inline std::optional<ArchiveError> archiveErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ArchiveError& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace plimsa::test
