// A header archive of made-up "wordy" rows (SyntheticArchive: subjects with mixed case,
// accents, encoded words and invalid UTF-8) kept under the temporary folder between runs:
// sealing ten million rows takes a minute or more, so it is sealed once and marked done by a
// file written last (remove the folder to seal it again). The archive's own codec is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive/store/ArchiveStore.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa::bench {

inline constexpr const char* kArchiveLibraryID = "0123456789abcdef0123456789abcdef";

// The folder of an archive of at least `rows` wordy rows (whole blocks), group 1.
inline std::filesystem::path keptArchive(std::int64_t rows) {
  namespace synthetic = testsupport::SyntheticArchive;
  // Named after the codec and its levels too: an archive sealed by an older build (Brotli, or
  // other levels) is still read, but is not what this build's seal writes.
  const auto folder =
      std::filesystem::temp_directory_path() /
      ("plimsa-bench-archive-" + std::to_string(rows) + "-" + std::string(ColumnCodecs::name(ColumnCodecs::standard)) +
       std::to_string(ColumnCompression::zstdLevel) + "-" + std::to_string(ColumnCompression::zstdSearchedLevel));
  const auto marker = folder / "sealed";
  if (std::filesystem::exists(marker)) return folder;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto started = std::chrono::steady_clock::now();
  {
    ArchiveStore store(folder, kArchiveLibraryID, 1, false);
    std::int64_t sealed = 0;
    for (std::int64_t id = 0; sealed < rows; ++id) {
      auto blockRows = synthetic::wordyBlock(id);
      sealed += static_cast<std::int64_t>(blockRows.size());
      const auto sets = synthetic::sets(id);
      store.seal(id, sets, std::move(blockRows));
    }
  }
  std::ofstream(marker) << rows << "\n";
  std::fprintf(stderr, "sealed an archive of %lld rows in %.1f s\n", static_cast<long long>(rows),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return folder;
}

}  // namespace plimsa::bench
