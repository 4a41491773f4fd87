// PreviewImage: one picture fetched straight from its articles into memory, probed but not
// decoded; the interface hands `data` to the image decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/article/ImageProbe.h"

namespace plimsa {

struct PreviewImage {
  std::string name;  // to show and to save under
  std::vector<std::uint8_t> data;
  std::optional<std::int64_t> pixelWidth;   // as the header states it; none when it does not
  std::optional<std::int64_t> pixelHeight;
  ImageProbe::Format format = ImageProbe::Format::jpeg;

  friend bool operator==(const PreviewImage&, const PreviewImage&) = default;
};

}  // namespace plimsa
