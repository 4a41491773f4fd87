/*
 * Walks the block headers of one RAR volume and works out from a volume's path what the next one
 * is called. scanRarVolume finds the signature and hands the offset just past it to scanRar4 or
 * scanRar5. Both repeat the same round: read a header, test its checksum, take what its type
 * holds, then step over header and data. What was gathered before a bad header stays in the
 * RarVolumeScan, so a short file list is not reported as an error. nextRarVolumeName opens
 * nothing; it works on the path's text, and the caller's newNumbering selects the scheme.
 */
#include "unpack/RarHeaders.h"

#include <algorithm>
#include <cstring>

#include "core/base/CRC32.h"
#include "unpack/LittleEndian.h"

namespace plimsa::unpack {
namespace {

constexpr std::uint8_t kRar4Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint8_t kRar5Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr std::uint8_t kRar14Signature[] = {0x52, 0x45, 0x7E, 0x5E};
constexpr std::size_t kSignatureSearch = 1024 * 1024;
// The size of a RAR 5 header is read before its checksum can be tested, so this bounds the buffer
// made for it. RAR 4 needs no such limit, as its size field has 16 bits.
constexpr std::uint64_t kRar5HeaderLimit = 2 * 1024 * 1024;

// A short read counts as a failure, so a header cut off by the end of the volume ends the walk.
bool readAll(const Volumes& volume, std::uint64_t at, std::uint8_t* buffer, std::size_t count) {
  return volume.read(at, buffer, count) == static_cast<std::int64_t>(count);
}

// Expects pos at the start of a block. Each block opens with the same 7 bytes: checksum (2), type
// (1), flags (2) and header size (2), where the size includes these 7.
void scanRar4(const Volumes& volume, std::uint64_t pos, RarVolumeScan& scan) {
  std::vector<std::uint8_t> header;
  bool ended = false;
  for (;;) {
    std::uint8_t base[7];
    if (!readAll(volume, pos, base, sizeof base)) break;
    const std::uint32_t type = base[2];
    const std::uint32_t flags = le16(base + 3);
    const std::uint32_t size = le16(base + 5);
    // A smaller size could not hold the base fields, and the checksum length size - 2 below relies
    // on this test.
    if (size < 7) break;
    header.resize(size);
    if (!readAll(volume, pos, header.data(), size)) break;
    // The stored value is the low half of a CRC-32 over the header from the type byte on, leaving
    // out the checksum field itself.
    if ((CRC32::checksumRaw(header.data() + 2, size - 2) & 0xFFFF) != le16(header.data())) break;
    std::uint64_t dataSize = 0;
    if ((flags & 0x8000) != 0 && size >= 11) dataSize = le32(header.data() + 7);
    if (type == 0x73) {
      scan.isVolume = (flags & 0x0001) != 0;
      scan.newNumbering = (flags & 0x0010) != 0;
      if ((flags & 0x0080) != 0) {
        scan.headersEncrypted = true;
        // What follows is ciphertext, so the walk cannot go on; the files list stays as it is.
        return;
      }
    } else if (type == 0x74 || type == 0x7A) {
      // The fixed fields take 32 bytes; with flag 0x0100 the high halves of the packed and
      // unpacked sizes follow at 32 and 36, which needs 40.
      if (size < 32) break;
      const bool large = (flags & 0x0100) != 0;
      if (large && size < 40) break;
      if (large) dataSize |= static_cast<std::uint64_t>(le32(header.data() + 32)) << 32;
      if (type == 0x74) {
        RarFileHeader file;
        file.splitBefore = (flags & 0x01) != 0;
        file.splitAfter = (flags & 0x02) != 0;
        file.encrypted = (flags & 0x04) != 0;
        file.solid = (flags & 0x10) != 0;
        // These three bits form one field, and only all of them set marks a folder, so the whole
        // field is compared.
        file.isDir = (flags & 0xE0) == 0xE0;
        file.size = le32(header.data() + 11);
        if (large) file.size |= static_cast<std::uint64_t>(le32(header.data() + 36)) << 32;
        file.method = header[25];
        scan.files.push_back(file);
      }
    } else if (type == 0x7B) {
      scan.moreVolumes = (flags & 0x0001) != 0;
      ended = true;
      break;
    }
    // Data reaching past the end of the volume leaves no header after it; stopping here also
    // keeps a hostile size from carrying the position round onto an earlier header.
    if (dataSize > volume.total() - std::min<std::uint64_t>(volume.total(), pos + size)) break;
    pos += size + dataSize;
  }
  // Without an end record, the last file's split flag is the remaining sign that another volume
  // follows.
  if (!ended && !scan.files.empty() && scan.files.back().splitAfter) scan.moreVolumes = true;
}

// A RAR 5 variable-length integer: 7 bits a byte, low bits first, at most 10 bytes.
bool vint(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::size_t end, std::uint64_t& value) {
  // Example: the bytes 0x96 0x01 give 0x16 + (1 << 7) = 150. False when the bytes run out before
  // end or the tenth still has its high bit set; at has moved on by then, so callers give up on
  // the header.
  value = 0;
  for (int shift = 0; shift < 70 && at < end; shift += 7) {
    const std::uint8_t byte = bytes[at++];
    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Takes over after the fields common to all blocks. The fixed fields must end by extraStart and
// the extra records by end; the name itself is not read.
bool parseRar5File(const std::vector<std::uint8_t>& h, std::size_t at, std::size_t extraStart, std::size_t end,
                   std::uint64_t headerFlags, RarFileHeader& file) {
  std::uint64_t fileFlags, size, attributes, compression, host, nameLength;
  if (!vint(h, at, extraStart, fileFlags) || !vint(h, at, extraStart, size) || !vint(h, at, extraStart, attributes))
    return false;
  // The optional modification time and checksum take 4 bytes each and are stepped over; the test
  // against extraStart below catches a header too short for them.
  if ((fileFlags & 0x0002) != 0) at += 4;
  if ((fileFlags & 0x0004) != 0) at += 4;
  if (at > extraStart || !vint(h, at, extraStart, compression) || !vint(h, at, extraStart, host) ||
      !vint(h, at, extraStart, nameLength))
    return false;
  file.isDir = (fileFlags & 0x0001) != 0;
  file.size = size;
  // The split marks come from the flags of the block, not from those of the file.
  file.splitBefore = (headerFlags & 0x0008) != 0;
  file.splitAfter = (headerFlags & 0x0010) != 0;
  file.method = static_cast<std::uint32_t>(compression & 0x3F);
  // The field is a power of two on top of 128 KiB: 0 means 128 KiB, and 9 means 128 KiB * 512 = 64
  // MiB.
  const unsigned dictionaryBits = static_cast<unsigned>((compression >> 10) & 0x1F);
  file.dictionary = dictionaryBits >= 40 ? ~std::uint64_t{0} : (std::uint64_t{128} * 1024) << dictionaryBits;
  // Extra records: size (of type and data), type, data. Type 1 is file encryption.
  std::size_t e = extraStart;
  while (e < end) {
    std::uint64_t recordSize, recordType;
    if (!vint(h, e, end, recordSize)) return false;
    const std::size_t recordStart = e;
    if (recordSize > end - recordStart || !vint(h, e, end, recordType)) return false;
    if (recordType == 0x01) file.encrypted = true;
    // Stepping by the declared size passes over record types not known here. Even a size of 0
    // moves on, since the size field itself was consumed.
    e = recordStart + static_cast<std::size_t>(recordSize);
  }
  return true;
}

void scanRar5(const Volumes& volume, std::uint64_t pos, RarVolumeScan& scan) {
  scan.newNumbering = true;
  std::vector<std::uint8_t> h;
  bool ended = false;
  for (;;) {
    // Room for the 4 checksum bytes and the longest size field, 10 bytes. Near the end of the
    // volume fewer may arrive; 5 is the least that can hold a checksum and a size.
    std::uint8_t start[14] = {};
    const std::int64_t got = volume.read(pos, start, sizeof start);
    if (got < 5) break;
    std::vector<std::uint8_t> first(start, start + got);
    std::size_t at = 4;
    std::uint64_t headerSize;
    if (!vint(first, at, first.size(), headerSize) || headerSize == 0 || headerSize > kRar5HeaderLimit) break;
    const std::size_t sizeEnd = at;
    // The declared size counts from the type field on, so the checksum and the size field are
    // added to get the whole header.
    const std::size_t total = sizeEnd + static_cast<std::size_t>(headerSize);
    h.resize(total);
    if (!readAll(volume, pos, h.data(), total)) break;
    if (CRC32::checksumRaw(h.data() + 4, total - 4) != le32(h.data())) break;
    at = sizeEnd;
    std::uint64_t type, flags, extraSize = 0, dataSize = 0;
    if (!vint(h, at, total, type) || !vint(h, at, total, flags)) break;
    if ((flags & 0x0001) != 0 && !vint(h, at, total, extraSize)) break;
    if ((flags & 0x0002) != 0 && !vint(h, at, total, dataSize)) break;
    // Keeps extraStart at or after the current position, so the subtraction below cannot wrap.
    if (extraSize > total - at) break;
    const std::size_t extraStart = total - static_cast<std::size_t>(extraSize);
    if (type == 1) {
      std::uint64_t archiveFlags;
      if (!vint(h, at, extraStart, archiveFlags)) break;
      scan.isVolume = (archiveFlags & 0x0001) != 0;
    } else if (type == 4) {
      scan.headersEncrypted = true;
      return;
    } else if (type == 2) {
      RarFileHeader file;
      if (!parseRar5File(h, at, extraStart, total, flags, file)) break;
      scan.files.push_back(file);
    } else if (type == 5) {
      std::uint64_t endFlags;
      if (!vint(h, at, extraStart, endFlags)) break;
      scan.moreVolumes = (endFlags & 0x0001) != 0;
      ended = true;
      break;
    }
    // Equality passes: data ending exactly at the end of the volume puts pos there, and the next
    // read then ends the loop.
    if (dataSize > volume.total() - std::min<std::uint64_t>(volume.total(), pos + total)) break;
    pos += total + dataSize;
  }
  if (!ended && !scan.files.empty() && scan.files.back().splitAfter) scan.moreVolumes = true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

RarVolumeScan scanRarVolume(const Volumes& volume) {
  RarVolumeScan scan;
  // A volume nearly always starts with its signature; only a self-extractor has it further in.
  std::uint8_t start[8] = {};
  const std::int64_t got = volume.read(0, start, sizeof start);
  std::vector<std::uint8_t> head;
  // Eight matching bytes spare reading up to 1 MiB; the loop below then finds the signature at i =
  // 0.
  if (got == 8 && (std::memcmp(start, kRar5Signature, 8) == 0 || std::memcmp(start, kRar4Signature, 7) == 0)) {
    head.assign(start, start + 8);
  } else {
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(volume.total(), kSignatureSearch)));
    if (!readAll(volume, 0, head.data(), head.size())) return scan;
  }
  if (head.size() >= 4 && std::memcmp(head.data(), kRar14Signature, 4) == 0) {
    scan.oldFormat = true;
    return scan;
  }
  for (std::size_t i = 0; i + sizeof kRar4Signature <= head.size(); ++i) {
    if (head[i] != 0x52) continue;
    if (i + sizeof kRar5Signature <= head.size() &&
        std::memcmp(head.data() + i, kRar5Signature, sizeof kRar5Signature) == 0) {
      // The format is set before the walk, so a volume whose first header is damaged still reports
      // 5 with no files, unlike one without a signature, which keeps 0.
      scan.format = 5;
      scanRar5(volume, i + sizeof kRar5Signature, scan);
      return scan;
    }
    if (std::memcmp(head.data() + i, kRar4Signature, sizeof kRar4Signature) == 0) {
      scan.format = 4;
      scanRar4(volume, i + sizeof kRar4Signature, scan);
      return scan;
    }
  }
  return scan;
}

std::string nextRarVolumeName(const std::string& path, bool newNumbering) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot before nameStart belongs to a folder, as in "a.b/name", and is no extension.
  if (dot == std::string::npos || dot < nameStart) return {};
  const std::string extension = path.substr(dot + 1);

  if (newNumbering && equalsIgnoringCase(extension, "rar")) {
    std::size_t digitsStart = dot;
    while (digitsStart > nameStart && isDigit(path[digitsStart - 1])) --digitsStart;
    // The digits must follow "part" within the file name itself; otherwise the name falls through
    // to the old scheme below.
    if (digitsStart < dot && digitsStart >= nameStart + 4 &&
        equalsIgnoringCase(std::string_view(path).substr(digitsStart - 4, 4), "part")) {
      std::string digits = path.substr(digitsStart, dot - digitsStart);
      // Adds one in the text, which keeps leading zeros: "099" turns its two nines to zeros and
      // raises the 0, giving "100". When all digits are nines, "99" becomes "00" and gets a 1 in
      // front, "100".
      std::size_t k = digits.size();
      while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
      if (k == 0) {
        digits.insert(digits.begin(), '1');
      } else {
        ++digits[k - 1];
      }
      return path.substr(0, digitsStart) + digits + path.substr(dot);
    }
  }
  if (equalsIgnoringCase(extension, "rar")) return path.substr(0, dot + 1) + (extension[0] == 'R' ? "R00" : "r00");
  if (extension.size() == 3 && isDigit(extension[1]) && isDigit(extension[2])) {
    char letter = extension[0];
    const bool upper = letter >= 'R' && letter <= 'Z';
    if (!upper && (letter < 'r' || letter > 'z')) return {};
    // Example: "r09" gives 0 * 10 + 9 + 1 = 10, so "r10"; "r99" gives 100, which moves to the next
    // letter as "s00". After z99 there is no name left.
    int number = (extension[1] - '0') * 10 + (extension[2] - '0') + 1;
    if (number == 100) {
      if (letter == 'z' || letter == 'Z') return {};
      ++letter;
      number = 0;
    }
    std::string next = path.substr(0, dot + 1);
    next += letter;
    next += static_cast<char>('0' + number / 10);
    next += static_cast<char>('0' + number % 10);
    return next;
  }
  return {};
}

}  // namespace plimsa::unpack
