// TextPostSource: what the text-posts list asks of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"

namespace plimsa::ui {

class TextPostSource {
 public:
  virtual ~TextPostSource() = default;
  // At most max(1, limit) posts of the group, newest first, all older than `after` when given.
  virtual Task<std::vector<TextPost>> textPostPage(std::int64_t group, std::optional<TextPost> after,
                                                   std::int64_t limit) = 0;
  virtual Task<std::int64_t> textPostCount(std::int64_t group) = 0;
};

}  // namespace plimsa::ui
