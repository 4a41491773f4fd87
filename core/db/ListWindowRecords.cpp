/*
 * Computes hashes for list bands and window handles by feeding their fields in turn into a running
 * seed; a handle mixes in the finished hash of its band.
 */
#include "core/db/ListWindowRecords.h"

namespace plimsa {
namespace {

class Hasher {
 public:
  template <class T>
  Hasher& add(const T& value) {
    return addRaw(std::hash<T>{}(value));
  }
  template <class T>
  Hasher& add(const std::optional<T>& value) {
    if (!value) return add(0);
    return add(1).add(*value);
  }
  // The records' equality treats both zeros as equal, so their hashes must agree as well.
  Hasher& add(double value) { return addRaw(std::hash<double>{}(value == 0.0 ? 0.0 : value)); }  // -0.0 as 0.0
  std::size_t value() const noexcept { return seed_; }

 private:
  Hasher& addRaw(std::size_t h) {
    // Shifting the old seed into the sum makes the result depend on the order of the fields.
    seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2);
    return *this;
  }
  std::size_t seed_ = 0;
};

}  // namespace

std::size_t hashOf(const ListBand& b) noexcept {
  Hasher h;
  h.add(b.start).add(b.total).add(b.naturalOrder).add(b.preparing).add(b.notApplied).add(b.orderReady);
  h.add(b.orderFailed).add(b.size).add(b.titles).add(b.titleLine).add(b.titlesPending);
  return h.value();
}

std::size_t hashOf(const RowWindowHandle& handle) noexcept {
  Hasher h;
  h.add(handle.id).add(handle.count).add(handle.matchesCapped);
  if (handle.band) {
    h.add(1).add(hashOf(*handle.band));
  } else {
    h.add(0);
  }
  return h.value();
}

}  // namespace plimsa
