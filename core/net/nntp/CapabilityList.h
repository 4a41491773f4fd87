// CapabilityList: the lines of a news server's answer to CAPABILITIES, gathered as texts. The
// answer is outside input and is bounded: a real list is a few dozen short lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa {

class CapabilityList {
 public:
  static constexpr std::size_t linesAtMost = 512;
  static constexpr std::int64_t bytesAtMost = 65536;

  // Takes one line of the answer (without its line end, still dot-stuffed, not the end
  // line): unstuffed, read as UTF-8 (else Windows-1252) and cleaned of control characters.
  // False, and nothing kept, when the answer would hold more than linesAtMost lines or
  // more than bytesAtMost bytes.
  bool add(ByteView line);

  const std::vector<std::string>& lines() const noexcept { return lines_; }
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
  std::int64_t bytes_ = 0;
};

}  // namespace plimsa
