// The values of hexadecimal and Base64 digits, for the decoders of encoded text.
#pragma once

namespace plimsa {

// 0 to 15 for "0"-"9", "A"-"F" and "a"-"f"; -1 for any other byte.
constexpr int hexDigitValue(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 0 to 63 for the Base64 alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/"; -1 for any other byte.
constexpr int base64DigitValue(unsigned char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace plimsa
