/*
 * Cuts received bytes into lines, wherever the receives happened to split them. Lines come out as
 * views into the same storage that append fills; head_ marks the first byte not handed out, and
 * scan_, never below it, how far the search for a line feed has got.
 */
#include "core/net/nntp/LineBuffer.h"

#include <cstring>

namespace plimsa {

void LineBuffer::compact() {
  if (head_ == 0) return;
  if (head_ == buf_.size()) {
    buf_.clear();
  } else {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
  }
  // Keeps searched bytes from being searched again: head_ 10 and scan_ 14 become 0 and 4.
  scan_ -= head_;
  head_ = 0;
}

void LineBuffer::append(ByteView bytes) {
  compact();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<ByteView> LineBuffer::nextLine() {
  for (;;) {
    const std::size_t n = buf_.size();
    const void* hit = scan_ < n ? std::memchr(buf_.data() + scan_, '\n', n - scan_) : nullptr;
    if (!hit) {
      scan_ = n;
      // One byte more than the limit may be the CR of a line whose LF is still on its way.
      if (static_cast<std::int64_t>(n - head_) > maxLine_ + 1) {
        head_ = n;
        // One endless line can pass the limit many times before its line feed comes, but counts
        // once.
        if (!discarding_) ++dropped_;
        discarding_ = true;
      }
      return std::nullopt;
    }
    const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf_.data());
    const std::size_t start = head_;
    head_ = scan_ = p + 1;
    if (discarding_) {
      // This line feed ends the line already counted as dropped; its tail is skipped.
      discarding_ = false;
      continue;
    }
    std::size_t end = p;
    if (p > start && buf_[p - 1] == '\r') end = p - 1;
    if (static_cast<std::int64_t>(end - start) <= maxLine_) return ByteView(buf_.data() + start, end - start);
    ++dropped_;
  }
}

std::vector<std::uint8_t> LineBuffer::takeRest() {
  std::vector<std::uint8_t> rest(buf_.begin() + static_cast<std::ptrdiff_t>(head_), buf_.end());
  clear();
  return rest;
}

void LineBuffer::clear() noexcept {
  buf_.clear();
  head_ = scan_ = 0;
  discarding_ = false;
}

std::vector<std::uint8_t> unstuff(ByteView raw) {
  std::vector<std::uint8_t> out;
  out.reserve(raw.size());
  bool lineStart = true;
  for (auto b : raw) {
    // Only the first dot goes: "..a" becomes ".a".
    if (!(lineStart && b == '.')) out.push_back(b);
    lineStart = b == '\n';
  }
  return out;
}

}  // namespace plimsa
