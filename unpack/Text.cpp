#include "unpack/Text.h"

#include <array>
#include <charconv>

namespace plimsa::unpack {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> buildValues() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = buildValues();

// Calls valid(codePoint, sequence) for each valid UTF-8 sequence and invalid(byte) for each
// byte that begins none, from the start.
template <typename Valid, typename Invalid>
void walkUTF8(std::string_view bytes, Valid valid, Invalid invalid) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    std::size_t next;
    if (decodeUTF8(bytes, pos, cp, next)) {
      valid(cp, bytes.substr(pos, next - pos));
      pos = next;
    } else {
      invalid(static_cast<std::uint8_t>(bytes[pos]));
      ++pos;
    }
  }
}

}  // namespace

std::string b64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string unb64(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

bool decodeUTF8(std::string_view bytes, std::size_t pos, char32_t& codePoint, std::size_t& next) {
  const auto byteAt = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t b0 = byteAt(pos);
  if (b0 < 0x80) {
    codePoint = b0;
    next = pos + 1;
    return true;
  }
  std::size_t length;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return false;
  }
  if (bytes.size() - pos < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byteAt(pos + k);
    if (b < 0x80 || b > 0xBF) return false;
    value = (value << 6) | (b & 0x3F);
  }
  if (length == 3 && value < 0x800) return false;
  if (length == 4 && value < 0x10000) return false;
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  codePoint = value;
  next = pos + length;
  return true;
}

bool validUTF8(std::string_view bytes) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < bytes.size()) {
    if (!decodeUTF8(bytes, pos, cp, pos)) return false;
  }
  return true;
}

std::string cleanUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walkUTF8(
      bytes, [&](char32_t, std::string_view sequence) { out.append(sequence); }, [&](std::uint8_t) { out += '_'; });
  return out;
}

void putUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    out += '_';
  } else if (c <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += '_';
  }
}

std::string utf8(std::u32string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size() && wide[i] != 0; ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = (c - 0xD800) * 1024 + (wide[i + 1] - 0xDC00) + 0x10000;
      ++i;
    }
    putUTF8(out, c);
  }
  return out;
}

std::u32string wide(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  walkUTF8(
      bytes, [&](char32_t cp, std::string_view) { out += cp; }, [&](std::uint8_t byte) { out += byte; });
  return out;
}

std::string decimal(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace plimsa::unpack
