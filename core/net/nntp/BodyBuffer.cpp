#include "core/net/nntp/BodyBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace plimsa {
namespace {

// Rooms are rounded up to this, so that bodies of nearly the same size share buffers.
constexpr std::size_t kRoomStep = std::size_t(64) << 10;

std::size_t roundedRoom(std::size_t room) {
  return room == 0 ? kRoomStep : (room + kRoomStep - 1) / kRoomStep * kRoomStep;
}

struct Shelved {
  std::unique_ptr<std::uint8_t[]> storage;
  std::size_t room;
};

class Shelf {
 public:
  // The smallest kept buffer that fits. When none does, the smallest kept one goes, so that
  // the shelf follows the sizes that are asked for now.
  std::optional<Shelved> take(std::size_t room) {
    std::unique_lock lock(mutex_);
    if (kept_.empty()) return std::nullopt;
    auto best = kept_.end();
    auto smallest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->room < smallest->room) smallest = it;
      if (it->room >= room && (best == kept_.end() || it->room < best->room)) best = it;
    }
    const bool fits = best != kept_.end();
    const auto chosen = fits ? best : smallest;
    Shelved taken = std::move(*chosen);
    kept_.erase(chosen);
    bytes_ -= taken.room;
    lock.unlock();
    if (!fits) return std::nullopt;  // the smallest is freed here, outside the lock
    return taken;
  }

  void give(std::unique_ptr<std::uint8_t[]> storage, std::size_t room) {
    if (!storage || room > BodyBuffer::shelfBytes / 4) return;
    std::lock_guard lock(mutex_);
    if (bytes_ + room > BodyBuffer::shelfBytes) return;  // freed by the caller's pointer going
    bytes_ += room;
    kept_.push_back({std::move(storage), room});
  }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

  void empty() {
    std::vector<Shelved> gone;
    std::lock_guard lock(mutex_);
    gone.swap(kept_);
    bytes_ = 0;
  }

 private:
  std::mutex mutex_;
  std::vector<Shelved> kept_;
  std::size_t bytes_ = 0;
};

// Never destroyed: buffers may be let go while the program ends.
Shelf& shelf() {
  static Shelf* const kept = new Shelf;
  return *kept;
}

}  // namespace

BodyBuffer BodyBuffer::withRoom(std::size_t room) {
  if (auto taken = shelf().take(room)) return BodyBuffer(std::move(taken->storage), taken->room);
  const std::size_t rounded = roundedRoom(room);
  return BodyBuffer(std::make_unique_for_overwrite<std::uint8_t[]>(rounded), rounded);
}

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      room_(std::exchange(other.room_, 0)),
      start_(std::exchange(other.start_, 0)),
      size_(std::exchange(other.size_, 0)) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    release();
    storage_ = std::move(other.storage_);
    room_ = std::exchange(other.room_, 0);
    start_ = std::exchange(other.start_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

BodyBuffer::~BodyBuffer() { release(); }

void BodyBuffer::release() noexcept {
  if (!storage_) return;
  try {
    shelf().give(std::move(storage_), room_);
  } catch (...) {
    // A shelf that cannot take the buffer lets it go; nothing else depends on it.
  }
  storage_.reset();
  room_ = start_ = size_ = 0;
}

void BodyBuffer::reserve(std::size_t room) {
  if (room <= capacity()) return;
  if (room <= room_) {
    // The bytes dropped at the front left enough room: the rest moves there.
    std::memmove(storage_.get(), data(), size_);
    start_ = 0;
    return;
  }
  // Grows by half at least, so a body far beyond its expected size is copied few times.
  BodyBuffer larger = withRoom(std::max(room, capacity() + capacity() / 2));
  if (size_ > 0) std::memcpy(larger.data(), data(), size_);
  larger.size_ = size_;
  *this = std::move(larger);
}

void BodyBuffer::resizeUninitialized(std::size_t n) {
  reserve(n);
  size_ = n;
}

void BodyBuffer::append(ByteView bytes) {
  if (bytes.empty()) return;
  const std::size_t at = size_;
  resizeUninitialized(at + bytes.size());
  std::memcpy(data() + at, bytes.data(), bytes.size());
}

void BodyBuffer::dropFront(std::size_t n) noexcept {
  n = std::min(n, size_);
  start_ += n;
  size_ -= n;
  if (size_ == 0) start_ = 0;
}

std::size_t BodyBuffer::shelved() { return shelf().bytes(); }

void BodyBuffer::emptyShelf() { shelf().empty(); }

}  // namespace plimsa
