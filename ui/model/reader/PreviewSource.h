// PreviewSource: what the picture preview model asks of the engine.
#pragma once

#include <cstdint>

#include "core/article/PreviewImage.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

class PreviewSource {
 public:
  virtual ~PreviewSource() = default;
  // The largest file, in bytes, that may be previewed (the engine's configuration).
  virtual std::int64_t previewMaxBytes() const = 0;
  // The picture file's bytes, fetched or cached; throws the engine's refusal or the
  // connection's trouble.
  virtual Task<PreviewImage> preview(std::int64_t file) = 0;
};

}  // namespace plimsa::ui
