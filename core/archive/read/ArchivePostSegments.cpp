/*
 * Pages through one file of a post by scanning its segments from the start and keeping those
 * numbered above `after`.
 */
#include "core/archive/read/ArchivePostSegments.h"

namespace plimsa {

std::vector<SegmentRef> ArchivePostSegments::page(std::int64_t file, std::int64_t after, std::int64_t count) const {
  std::vector<SegmentRef> out;
  if (file >= 0 || count <= 0) return out;
  // File -1 gives index 0 and -3 gives 2; since `file` is below zero here, the subtraction cannot
  // overflow.
  const std::uint64_t index = static_cast<std::uint64_t>(-1 - file);
  if (index >= post_.files.size()) return out;
  for (const ArchiveSegment& s : post_.files[index].segments) {
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    if (s.part > after) out.push_back({s.part, s.messageID, s.bytes});
  }
  return out;
}

Task<std::vector<SegmentRef>> ArchivePostSegments::segments(const FileRow& file, std::int64_t after, std::int64_t count) {
  co_return page(file.id, after, count);
}

}  // namespace plimsa
