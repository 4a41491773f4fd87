// KeySlot: the key of the ingest's set-key cache, a key hash within a time bucket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plimsa {

struct KeySlot {
  std::int64_t hash = 0;
  std::int64_t tb = 0;
  friend bool operator==(const KeySlot&, const KeySlot&) = default;
};

}  // namespace plimsa

template <>
struct std::hash<plimsa::KeySlot> {
  std::size_t operator()(const plimsa::KeySlot& slot) const noexcept {
    const std::size_t h = std::hash<std::int64_t>{}(slot.hash);
    return h ^ (std::hash<std::int64_t>{}(slot.tb) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
