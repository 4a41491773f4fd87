// SegmentSource: where the segments of files come from when they are written out (the NZB
// export): the library's own rows, or an archived post's, paged the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/LibraryRows.h"
#include "core/db/SetRecords.h"

namespace plimsa {

// Up to `count` segments of the file with a part number above `after`, in part order.
class SegmentSource {
 public:
  virtual ~SegmentSource() = default;
  virtual Task<std::vector<SegmentRef>> segments(const FileRow& file, std::int64_t after, std::int64_t count) = 0;
};

}  // namespace plimsa
