/*
 * Makes repeatable test data: pseudo-random bytes, date strings, PNG files and tab-separated
 * overview lines, each determined by its arguments alone. The main png() works outward: pixel rows
 * become scanlines, the scanlines a zlib stream of stored blocks, and that stream the one IDAT
 * chunk of the file. The seeded overload and brightPNG() only make pixels and hand them on to it.
 * overviewLine() takes its date text from rfcDate().
 */
#include "testsupport/Synthetic.h"

#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace plimsa::testsupport::Synthetic {

namespace {

// PNG fields and zlib's closing checksum are big-endian, while the lengths of stored deflate
// blocks are little-endian, hence the two helpers.
void putBig32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void putLittle16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The length counts the data alone, but the CRC covers type and data. The start is kept as an
// index because the inserts may move the buffer. `data` must not point into `file`, for the same
// reason.
void appendChunk(Bytes& file, const char type[4], ByteView data) {
  putBig32(file, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  putBig32(file, CRC32::checksumRaw(file.data() + typeAt, 4 + data.size()));
}

void appendNumber(std::string& out, std::int64_t value) { out += decimal(value); }

// Takes values from 0 up; a negative one would get its zero in front of the minus sign.
void appendTwoDigits(std::string& out, std::int64_t value) {
  if (value < 10) out.push_back('0');
  appendNumber(out, value);
}

// C++ division cuts toward zero, which would put times before 1970 on the wrong day. Here -1 /
// 86400 gives -1, so second -1 is second 86,399 of day -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Adler-32 (modulus 65521, starting at 1) through zlib, in slices zlib's length type holds.
std::uint32_t adler32Of(ByteView bytes) {
  uLong value = 1;
  constexpr std::size_t slice = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += slice) {
    value = ::adler32(value, bytes.data() + at, static_cast<uInt>(std::min(slice, bytes.size() - at)));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Bytes bytes(std::size_t count, std::uint64_t seed) {
  Bytes out(count);
  // The lowest bit is set because a zero state would stay zero through the shifts and xors below,
  // giving only zero bytes. Seed 0 thus starts from 1.
  std::uint64_t state = (seed * 0x9E3779B97F4A7C15ULL) | 1;
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>((state >> 24) & 0xFF);
  }
  return out;
}

std::string rfcDate(std::int64_t seconds) {
  static constexpr std::array<const char*, 7> weekdays = {"Thu", "Fri", "Sat", "Sun",
                                                          "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr",
                                                         "May", "Jun", "Jul", "Aug",
                                                         "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = floorDiv(seconds, 86400);
  const std::int64_t secondOfDay = seconds - days * 86400;
  // Civil from days, eras of 146097 days counted from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year. For 1970-01-01
  // the day of the era is 135,080, and (135,080 - 92 + 3 - 0) / 365 = 369.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March, which puts a leap day at the end of the year. For 1970-01-01 the day
  // of the year is 306, giving mp = 10, day 1 and month 1. January and February belong to the next
  // civil year, hence the 1 added below: 369 + 1600 + 1 = 1970.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::string out;
  out.reserve(32);
  // Day 0 was a Thursday, so the table starts there. The added 7 keeps the index in range for days
  // before 1970.
  out += weekdays[static_cast<std::size_t>(((days % 7) + 7) % 7)];
  out += ", ";
  appendTwoDigits(out, day);
  out += ' ';
  out += months[static_cast<std::size_t>(month - 1)];
  out += ' ';
  appendNumber(out, year);
  out += ' ';
  appendTwoDigits(out, secondOfDay / 3600);
  out += ':';
  appendTwoDigits(out, secondOfDay / 60 % 60);
  out += ':';
  appendTwoDigits(out, secondOfDay % 60);
  out += " +0000";
  return out;
}

// `pixels` holds rows of three bytes per pixel, top row first; bytes beyond width * height * 3 are
// ignored.
Bytes png(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  Bytes image;
  image.reserve((rowBytes + 1) * height);
  for (std::size_t row = 0; row < height; ++row) {
    // Each PNG scanline starts with its filter type; 0 means the bytes are stored as they are.
    image.push_back(0);
    const std::size_t at = row * rowBytes;
    // A row that the input covers only in part is filled up with zeros: with a width of 2 and 8
    // bytes, row 1 takes 2 bytes and gets 4 zeros.
    const std::size_t have = at < pixels.size() ? std::min(rowBytes, pixels.size() - at) : 0;
    image.insert(image.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                 pixels.begin() + static_cast<std::ptrdiff_t>(at + have));
    image.insert(image.end(), rowBytes - have, 0);
  }

  Bytes zlib;
  zlib.reserve(image.size() + image.size() / 65535 * 5 + 16);
  // The zlib header: deflate with a 32 KiB window. The two bytes, read as one big-endian number,
  // must be a multiple of 31.
  zlib.push_back(0x78);
  zlib.push_back(0x01);
  std::size_t at = 0;
  // Runs at least once, because a deflate stream needs a final block even when the image is empty.
  do {
    // A stored block has a 16-bit length, so 65,535 is its limit. An image of 70,000 bytes becomes
    // blocks of 65,535 and 4,465, with only the second marked final.
    const std::size_t length = std::min<std::size_t>(65535, image.size() - at);
    zlib.push_back(at + length == image.size() ? 0x01 : 0x00);
    putLittle16(zlib, static_cast<std::uint16_t>(length));
    // Deflate wants the length repeated with its bits inverted, as a check.
    putLittle16(zlib, static_cast<std::uint16_t>(~length));
    zlib.insert(zlib.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < image.size());
  // The checksum covers the scanlines, not the block headers around them.
  putBig32(zlib, adler32Of(image));

  Bytes header;
  putBig32(header, width);
  putBig32(header, height);
  // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});

  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  file.reserve(zlib.size() + 64);
  appendChunk(file, "IHDR", header);
  appendChunk(file, "IDAT", zlib);
  appendChunk(file, "IEND", {});
  return file;
}

Bytes png(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  return png(width, height, bytes(static_cast<std::size_t>(width) * height * 3, seed));
}

Bytes brightPNG(std::uint32_t width, std::uint32_t height) {
  Bytes pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::uint32_t i = 0; i < height; ++i) {
    // Brightens from 0 to 5 down the picture; the cap keeps 250 + m within a byte. At a height of
    // 80, m rises every 10 rows and stays at 5 from row 50.
    const auto m = static_cast<std::uint8_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(i) * 8 / height, 5));
    for (std::uint32_t j = 0; j < width; ++j) {
      // Squares of 20 pixels, alternating like a chessboard.
      const bool even = (j / 20 + i / 20) % 2 == 0;
      if (even) pixels.insert(pixels.end(), {static_cast<std::uint8_t>(250 + m),
                                             static_cast<std::uint8_t>(248 + m), 240});
      else pixels.insert(pixels.end(), {static_cast<std::uint8_t>(242 + m),
                                        static_cast<std::uint8_t>(244 + m), 250});
    }
  }
  return png(width, height, pixels);
}

// Fields follow the NNTP overview order: number, subject, from, date, message id, references,
// bytes, lines. Subject and sender are copied as raw bytes, so they must hold no tab or line end,
// which would break the fields. The id comes without angle brackets, and no line end is added.
Bytes overviewLine(std::int64_t number, ByteView subject, ByteView from, std::int64_t date,
                   const std::string& messageID, std::int64_t bytes,
                   const std::string& references) {
  std::string head;
  appendNumber(head, number);
  head += '\t';
  std::string tail = "\t";
  tail += rfcDate(date);
  tail += "\t<";
  tail += messageID;
  tail += ">\t";
  tail += references;
  tail += '\t';
  appendNumber(tail, bytes);
  tail += '\t';
  // The line count is an estimate of one line per 130 bytes and at least 1: 380,000 bytes give
  // 2,923.
  appendNumber(tail, bytes < 130 ? 1 : bytes / 130);

  Bytes line;
  line.reserve(head.size() + subject.size() + from.size() + tail.size() + 1);
  line.insert(line.end(), head.begin(), head.end());
  line.insert(line.end(), subject.begin(), subject.end());
  line.push_back('\t');
  line.insert(line.end(), from.begin(), from.end());
  line.insert(line.end(), tail.begin(), tail.end());
  return line;
}

// Base 26 with the lowest digit first: 0 gives "a", 25 "z" and 26 "ab". The loop tests at its end
// so that 0 still yields a letter. n must not be negative.
std::string letters(std::int64_t n) {
  std::string word;
  do {
    word += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return word;
}

}  // namespace plimsa::testsupport::Synthetic
