// The post-processing stage stored on each download and the roles of download files, with
// their stored numbers (downloads.post_stage, download_files.role).
#pragma once

#include <cstdint>
#include <optional>

namespace plimsa {

enum class PostStage {
  none = 0,
  waiting = 1,
  checking = 2,
  fetchingRepairFiles = 3,
  repairing = 4,
  unpacking = 5,
  finished = 6,
  finishedWithProblem = 7,
  needsPassword = 8,
  stopped = 9,
};

enum class DownloadFileRole { data = 0, par2Index = 1, par2Volume = 2 };

namespace PostStages {
constexpr std::optional<PostStage> fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 9) return std::nullopt;
  return static_cast<PostStage>(raw);
}
}  // namespace PostStages

namespace DownloadFileRoles {
// A stored role; any number other than 1 and 2 reads as data.
constexpr DownloadFileRole fromStored(std::int64_t raw) noexcept {
  if (raw == 1) return DownloadFileRole::par2Index;
  if (raw == 2) return DownloadFileRole::par2Volume;
  return DownloadFileRole::data;
}
}  // namespace DownloadFileRoles

}  // namespace plimsa
