// BodyBuffer: the bytes of one article body as the client received them, on their way to
// the decoder. It cannot be copied, so a body is never duplicated between the socket and the
// file. Growing it keeps its bytes and leaves the new room as it is (the next receive writes
// it), and dropping bytes at its front only moves its start. When a buffer is let go, its
// memory goes back to a shelf and the next body is received into it, so its pages are not
// faulted in afresh for every body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa {

class BodyBuffer {
 public:
  BodyBuffer() noexcept = default;
  // An empty buffer with room for at least `room` bytes: from the shelf when one fits.
  static BodyBuffer withRoom(std::size_t room);

  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();

  std::uint8_t* data() noexcept { return storage_.get() + start_; }
  const std::uint8_t* data() const noexcept { return storage_.get() + start_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Bytes the buffer can hold from its start without growing.
  std::size_t capacity() const noexcept { return room_ - start_; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size_; }
  operator ByteView() const noexcept { return ByteView(data(), size_); }

  // Room for `room` bytes from the start, the bytes kept; never shrinks.
  void reserve(std::size_t room);
  // Sets the size. Bytes gained are left as they are: only for room about to be written,
  // as a receive into data() + size() does.
  void resizeUninitialized(std::size_t n);
  void append(ByteView bytes);
  // Forgets the first `n` bytes (at most size()) without moving the rest.
  void dropFront(std::size_t n) noexcept;
  void clear() noexcept { start_ = size_ = 0; }
  // A copy as a vector, for the callers that keep bytes beyond the body's way to the file.
  std::vector<std::uint8_t> toVector() const { return {begin(), end()}; }

  // The shelf keeps at most this many bytes of buffers let go, and none larger than a
  // quarter of it: enough for every body in flight of a busy download.
  static constexpr std::size_t shelfBytes = std::size_t(64) << 20;
  // Bytes the shelf keeps now.
  static std::size_t shelved();
  // Lets go of every buffer on the shelf.
  static void emptyShelf();

 private:
  BodyBuffer(std::unique_ptr<std::uint8_t[]> storage, std::size_t room) noexcept
      : storage_(std::move(storage)), room_(room) {}
  void release() noexcept;

  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t room_ = 0;   // bytes of storage_
  std::size_t start_ = 0;  // where the bytes begin in storage_
  std::size_t size_ = 0;
};

}  // namespace plimsa
