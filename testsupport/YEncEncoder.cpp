/*
 * Turns a file into yEnc article bodies, one for each part. encode cuts the data, writes the
 * header and trailer lines with sizes and checksums, and has lines encode each slice in between.
 * Each slice is encoded on its own, so no line runs across two parts.
 */
#include "testsupport/YEncEncoder.h"

#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"

#include <algorithm>

namespace plimsa::testsupport {

namespace {

void appendNumber(Bytes& out, std::uint64_t value) {
  DecimalBuffer buffer;
  const std::string_view digits = decimal(value, buffer);
  out.insert(out.end(), digits.begin(), digits.end());
}

// Always eight digits with leading zeros, so 0x1F is written as "0000001f".
void appendHex8(Bytes& out, std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
}

}  // namespace

Bytes YEncEncoder::lines(ByteView data, std::size_t lineLength) {
  const std::size_t length = std::max<std::size_t>(lineLength, 1);
  Bytes out;
  out.reserve(data.size() + data.size() / 40 + 16);
  std::size_t column = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The addition wraps at 256: byte 214 becomes 0, which is critical and so goes out as "=" and
    // "@" (0 + 64).
    const auto c = static_cast<std::uint8_t>(data[i] + 42);
    bool escape = c == 0x00 || c == 0x0A || c == 0x0D || c == 0x3D;
    // Spaces and tabs are harmful only at the edges of a line, where they may be stripped, so they
    // are escaped in the first and last column and at the end of the data.
    if (!escape && (c == 0x20 || c == 0x09)) {
      escape = column == 0 || column + 1 >= length || i + 1 == data.size();
    }
    if (escape) {
      out.push_back('=');
      out.push_back(static_cast<std::uint8_t>(c + 64));
      column += 2;
    } else {
      out.push_back(c);
      column += 1;
    }
    // An escape pair is never split, so a line can be one character too long: at a length of 128,
    // a pair that starts in column 127 (counted from 0) gives 129.
    if (column >= length) {
      appendText(out, "\r\n");
      column = 0;
    }
  }
  if (column > 0) appendText(out, "\r\n");
  return out;
}

std::vector<Bytes> YEncEncoder::encode(ByteView data, const std::string& name,
                                       std::size_t partSize, std::size_t lineLength) {
  const std::size_t size = data.size();
  const std::size_t part = std::max<std::size_t>(partSize, 1);
  const std::size_t line = std::max<std::size_t>(lineLength, 1);
  // Rounds up: 250000 bytes in parts of 100000 give 2 + 1 = 3. Empty data gives 0, which the
  // single-part branch below also handles, so there is always at least one body.
  const std::size_t parts = size / part + (size % part != 0 ? 1 : 0);
  const std::uint32_t fileCrc = CRC32::checksum(data);
  std::vector<Bytes> bodies;

  if (parts <= 1) {
    Bytes body;
    appendText(body, "=ybegin line=");
    appendNumber(body, line);
    appendText(body, " size=");
    appendNumber(body, size);
    appendText(body, " name=");
    appendText(body, name);
    appendText(body, "\r\n");
    const Bytes encoded = lines(data, line);
    body.insert(body.end(), encoded.begin(), encoded.end());
    appendText(body, "=yend size=");
    appendNumber(body, size);
    appendText(body, " crc32=");
    appendHex8(body, fileCrc);
    appendText(body, "\r\n");
    bodies.push_back(std::move(body));
    return bodies;
  }

  bodies.reserve(parts);
  for (std::size_t k = 1; k <= parts; ++k) {
    const std::size_t begin = (k - 1) * part;
    const std::size_t end = std::min(begin + part, size);
    const ByteView slice = data.subspan(begin, end - begin);
    Bytes body;
    appendText(body, "=ybegin part=");
    appendNumber(body, k);
    appendText(body, " total=");
    appendNumber(body, parts);
    appendText(body, " line=");
    appendNumber(body, line);
    appendText(body, " size=");
    appendNumber(body, size);
    appendText(body, " name=");
    appendText(body, name);
    appendText(body, "\r\n=ypart begin=");
    // yEnc counts bytes from 1 and includes the end, while the slice counts from 0 and excludes
    // it. Part 3 of the example covers 200000 up to 250000 and is written as begin=200001
    // end=250000.
    appendNumber(body, begin + 1);
    appendText(body, " end=");
    appendNumber(body, end);
    appendText(body, "\r\n");
    const Bytes encoded = lines(slice, line);
    body.insert(body.end(), encoded.begin(), encoded.end());
    appendText(body, "=yend size=");
    appendNumber(body, end - begin);
    appendText(body, " part=");
    appendNumber(body, k);
    // pcrc32 covers this part alone; crc32 covers the whole file and is the same in every part.
    appendText(body, " pcrc32=");
    appendHex8(body, CRC32::checksum(slice));
    appendText(body, " crc32=");
    appendHex8(body, fileCrc);
    appendText(body, "\r\n");
    bodies.push_back(std::move(body));
  }
  return bodies;
}

}  // namespace plimsa::testsupport
