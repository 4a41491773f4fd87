/*
 * Computes MD5 incrementally: whole blocks are compressed straight from the caller's memory, and
 * only a trailing part block is copied into pending_, where the next update or finish takes it up.
 */
#include "core/par2/Md5.h"

#include <algorithm>
#include <cstring>

namespace plimsa {

const std::uint8_t* sharedZeros() noexcept {
  static const std::uint8_t zeros[kSharedZerosSize] = {};
  return zeros;
}

void Md5::reset() {
  state_ = Md5Lanes::initial();
  length_ = 0;
}

void Md5::update(const void* data, std::size_t count) {
  auto bytes = static_cast<const std::uint8_t*>(data);
  Md5Lanes::State* states[1] = {&state_};
  // Must be read before length_ grows. With 100 bytes already fed, 36 are held; 50 more complete
  // that block with 28 and leave 22 pending.
  auto held = static_cast<std::size_t>(length_ % Md5Lanes::kBlock);
  length_ += count;
  if (held > 0) {
    const std::size_t take = std::min(count, Md5Lanes::kBlock - held);
    std::memcpy(pending_ + held, bytes, take);
    bytes += take;
    count -= take;
    held += take;
    if (held < Md5Lanes::kBlock) return;
    const std::uint8_t* block[1] = {pending_};
    Md5Lanes::advanceScalar(states, block, 1, 1);
  }
  if (const std::size_t whole = count / Md5Lanes::kBlock; whole > 0) {
    const std::uint8_t* from[1] = {bytes};
    Md5Lanes::advanceScalar(states, from, 1, whole);
    bytes += whole * Md5Lanes::kBlock;
    count -= whole * Md5Lanes::kBlock;
  }
  // pending_ is free here: it was empty at the start or its block has just been compressed.
  if (count > 0) std::memcpy(pending_, bytes, count);
}

void Md5::updateZeros(std::int64_t count) {
  while (count > 0) {
    // 100000 zeros go in as 65536 and 34464; a count of zero or less feeds nothing.
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kSharedZerosSize));
    update(sharedZeros(), piece);
    count -= static_cast<std::int64_t>(piece);
  }
}

Par2Hash Md5::finish() {
  const Par2Hash digest = Md5Lanes::finish(state_, pending_, length_);
  reset();
  return digest;
}

Par2Hash Md5::of(const void* data, std::size_t count) {
  Md5 md5;
  md5.update(data, count);
  return md5.finish();
}

}  // namespace plimsa
