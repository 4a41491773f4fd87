/*
 * Turns bytes into padded Base64 text and back, three bytes to four digits at a time, with no
 * state kept between calls. Decoding gives nullopt on the first thing it refuses, never a partial
 * result.
 */
#include "core/base/text/Base64.h"

#include <cstdint>

#include "core/base/text/DigitValues.h"

namespace plimsa::Base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups, so the size is exact: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts, a negative char would sign-extend over its neighbours' bits.
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The second digit's low four bits are zero: 0x41 gives 16 and 16, so "QQ==".
    const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> decodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + std::size_t(k)];
      if (c == '=') {
        // Padding may stand only third or fourth in the final group.
        if (!last || k < 2) return std::nullopt;
        ++pads;
        v[k] = 0;
        continue;
      }
      // A digit after padding, as in "QQ=A", is refused.
      if (pads > 0) return std::nullopt;
      v[k] = base64DigitValue(static_cast<unsigned char>(c));
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    out += char((bits >> 16) & 0xFF);
    // Each pad drops one byte: "QQ==" yields just 0x41.
    if (pads < 2) out += char((bits >> 8) & 0xFF);
    if (pads < 1) out += char(bits & 0xFF);
  }
  return out;
}

}  // namespace plimsa::Base64
