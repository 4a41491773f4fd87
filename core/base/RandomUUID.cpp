/*
 * Formats 16 random bytes from OpenSSL as a UUID, after fixing its version and variant bits.
 */
#include "core/base/RandomUUID.h"

#include <openssl/rand.h>

#include "core/base/Error.h"

namespace plimsa {

std::string randomUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw Error("No random numbers are available.");
  // The high nibble becomes 4: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top bits become 10: 0xFF turns into 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace plimsa
