// The role of a download file told from its name: a PAR2 index, a PAR2 volume with the
// number of recovery blocks its name promises, or data.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/PostStage.h"

namespace plimsa::DownloadFileRoles {

struct Classified {
  DownloadFileRole role = DownloadFileRole::data;
  std::int64_t recoveryBlocks = 0;
  friend bool operator==(const Classified&, const Classified&) = default;
};

// A name ending ".par2" (any case) is PAR2: a volume with MM blocks when it ends
// ".volNN+MM.par2", else the index; every other name is data.
Classified classify(std::string_view name) noexcept;

constexpr std::int64_t rawValue(DownloadFileRole role) noexcept { return static_cast<std::int64_t>(role); }

}  // namespace plimsa::DownloadFileRoles
