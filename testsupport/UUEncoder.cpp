/*
 * Writes the header, then lines of up to 45 bytes, turning each three bytes into four printable
 * characters, and closes with the empty line and "end".
 */
#include "testsupport/UUEncoder.h"
#include "core/base/text/Utf8.h"

#include <algorithm>

namespace plimsa::testsupport {

Bytes UUEncoder::encode(ByteView data, const std::string& name) {
  auto character = [](unsigned value) -> std::uint8_t {
    // Zero would become a space, which is easily lost at a line's end, so a backtick stands for
    // it.
    return value == 0 ? '`' : static_cast<std::uint8_t>(value + 32);
  };
  Bytes out;
  out.reserve(data.size() * 4 / 3 + data.size() / 45 * 3 + name.size() + 32);
  appendText(out, "begin 644 ");
  appendText(out, name);
  appendText(out, "\r\n");
  for (std::size_t at = 0; at < data.size(); at += 45) {
    const std::size_t count = std::min<std::size_t>(45, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(count + 32));
    for (std::size_t g = 0; g < count; g += 3) {
      const unsigned b0 = data[at + g];
      // Missing bytes of the last group count as zero; the line's length character tells the
      // decoder to drop them. "Cat" becomes "0V%T".
      const unsigned b1 = g + 1 < count ? data[at + g + 1] : 0;
      const unsigned b2 = g + 2 < count ? data[at + g + 2] : 0;
      out.push_back(character(b0 >> 2));
      out.push_back(character(((b0 & 0x03) << 4) | (b1 >> 4)));
      out.push_back(character(((b1 & 0x0F) << 2) | (b2 >> 6)));
      out.push_back(character(b2 & 0x3F));
    }
    appendText(out, "\r\n");
  }
  appendText(out, "`\r\nend\r\n");
  return out;
}

}  // namespace plimsa::testsupport
