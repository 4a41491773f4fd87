// ArchivePostSegments: the parts of an archived post's files for the NZB export, which pages
// through them as it does through a library file's segments. File ids of a post are below
// zero: -1 - i names the post's file i (as ArchivePost::nzbFiles numbers them).
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/read/ArchivePost.h"
#include "core/db/SegmentSource.h"

namespace plimsa {

class ArchivePostSegments final : public SegmentSource {
 public:
  explicit ArchivePostSegments(ArchivePost post) : post_(std::move(post)) {}

  // Up to `count` segments of the file with a part number above `after`, in part order;
  // none for an id that names no file of the post. Copies are never given.
  std::vector<SegmentRef> page(std::int64_t file, std::int64_t after, std::int64_t count) const;
  Task<std::vector<SegmentRef>> segments(const FileRow& file, std::int64_t after, std::int64_t count) override;

  const ArchivePost& post() const noexcept { return post_; }

 private:
  ArchivePost post_;
};

}  // namespace plimsa
