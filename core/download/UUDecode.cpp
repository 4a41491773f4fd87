/*
 * Decodes a uuencoded body in one pass: the text is cut into lines, and each is tried as a begin
 * line, then as the end line, then as data. Data bytes collect in one shared result, so several
 * encoded files in a body run together. A line that fits no form is dropped without an error.
 */
#include "core/download/UUDecode.h"

#include "core/download/HeaderName.h"

#include <cstring>
#include <string_view>

namespace plimsa::UUDecode {
namespace {

// "begin MODE NAME": the mode octal digits only, the name everything after the single space
// that follows the mode (further spaces belong to the name).
bool readBegin(std::string_view line, Result& result) {
  constexpr std::string_view prefix = "begin ";
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::size_t pos = prefix.size();
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t modeEnd = line.find(' ', pos);
  if (modeEnd == std::string_view::npos || modeEnd == pos) return false;
  for (std::size_t i = pos; i < modeEnd; ++i)
    if (line[i] < '0' || line[i] > '7') return false;
  const std::string_view name = line.substr(modeEnd + 1);
  if (name.empty()) return false;
  result.name = headerName(name);
  result.sawBegin = true;
  return true;
}

bool inAlphabet(std::uint8_t c) { return c >= 32 && c <= 96; }

// Needs a non-empty line, which decode() ensures. All checks come before the first push_back, so a
// rejected line adds nothing.
void readData(std::string_view line, std::vector<std::uint8_t>& out) {
  const auto length = static_cast<std::uint8_t>(line[0]);
  if (!inAlphabet(length)) return;
  // The modulo makes a backquote (96) count as 0, like a space; "M" (77) gives 45 bytes, hence 60
  // characters.
  const std::size_t n = (length - 32u) % 64u;
  if (n == 0) return;
  const std::size_t t = (n + 2) / 3 * 4;
  const std::string_view rest = line.substr(1);
  // Up to three characters may be missing at the end and are read as zeros below; one extra is
  // tolerated and ignored.
  if (rest.size() + 3 < t || rest.size() > t + 1) return;
  for (const char c : rest)
    if (!inAlphabet(static_cast<std::uint8_t>(c))) return;
  std::uint8_t values[4];
  std::size_t produced = 0;
  for (std::size_t group = 0; produced < n; group += 4) {
    for (std::size_t k = 0; k < 4; ++k)
      values[k] = group + k < rest.size() ? static_cast<std::uint8_t>((rest[group + k] - 32) % 64) : 0;
    const std::uint8_t bytes[3] = {
        static_cast<std::uint8_t>(values[0] << 2 | values[1] >> 4),
        static_cast<std::uint8_t>(values[1] << 4 | values[2] >> 2),
        static_cast<std::uint8_t>(values[2] << 6 | values[3]),
    };
    for (std::size_t k = 0; k < 3 && produced < n; ++k, ++produced) out.push_back(bytes[k]);
  }
}

}  // namespace

Result decode(ByteView body) {
  Result result;
  const std::string_view text = asChars(body);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Taken before end is clamped: npos + 1 would wrap to 0 and restart the loop.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (readBegin(line, result)) continue;
    if (line == "end") {
      result.sawEnd = true;
      continue;
    }
    readData(line, result.data);
  }
  return result;
}

}  // namespace plimsa::UUDecode
