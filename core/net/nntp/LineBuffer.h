// LineBuffer: received bytes in, complete lines out (without CR LF). A line longer than
// maxLine is dropped whole and counted, so an endless line cannot grow the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa {

class LineBuffer {
 public:
  static constexpr std::int64_t defaultMaxLine = 65536;

  explicit LineBuffer(std::int64_t maxLine = defaultMaxLine) : maxLine_(maxLine) {}

  // Drops the bytes already handed out, then appends.
  void append(ByteView bytes);
  // The next complete line's content; valid until the next append or takeRest.
  std::optional<ByteView> nextLine();
  // The bytes not yet handed out; empties the buffer (the dropped count stays).
  std::vector<std::uint8_t> takeRest();
  // The bytes not yet handed out, left in place; valid until the next append or clear.
  ByteView rest() const noexcept { return ByteView(buf_.data() + head_, buf_.size() - head_); }
  // Empties the buffer (the dropped count stays).
  void clear() noexcept;

  // Bytes not yet handed out.
  std::size_t pending() const noexcept { return buf_.size() - head_; }
  std::int64_t dropped() const noexcept { return dropped_; }
  std::int64_t maxLine() const noexcept { return maxLine_; }

 private:
  void compact();

  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t scan_ = 0;
  bool discarding_ = false;
  std::int64_t maxLine_;
  std::int64_t dropped_ = 0;
};

// Lines of a multi-line answer: all bytes in one array plus the end offset of each line.
struct LineBatch {
  // What a reader expects a batch to hold in all, so that it is sized once: a batch that
  // grows by doubling copies its bytes again at every step.
  struct Hint {
    std::size_t lines = 0;
    std::size_t bytes = 0;
  };

  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> ends;

  std::size_t count() const noexcept { return ends.size(); }
  ByteView line(std::size_t i) const {
    const auto from = i == 0 ? 0 : ends[i - 1];
    return ByteView(bytes.data() + from, static_cast<std::size_t>(ends[i] - from));
  }
  void reserve(Hint hint) {
    ends.reserve(hint.lines);
    bytes.reserve(hint.bytes);
  }
  void appendLine(ByteView content) {
    bytes.insert(bytes.end(), content.begin(), content.end());
    ends.push_back(static_cast<std::int64_t>(bytes.size()));
  }
  void append(const LineBatch& other) {
    const auto base = static_cast<std::int64_t>(bytes.size());
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    for (auto e : other.ends) ends.push_back(e + base);
  }
  bool operator==(const LineBatch&) const = default;
};

// Multi-line answer rules: the end line is "." alone; a leading dot of any other line goes.
inline bool isEndOfAnswer(ByteView line) noexcept { return line.size() == 1 && line[0] == '.'; }
inline ByteView unstuffLine(ByteView line) noexcept {
  return (!line.empty() && line[0] == '.') ? line.subspan(1) : line;
}
// Whole-buffer form: drops every "." that starts a line (offset 0 or after a line feed).
std::vector<std::uint8_t> unstuff(ByteView raw);

}  // namespace plimsa
