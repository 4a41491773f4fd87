/*
 * Builds a PAR 2.0 set in memory. prepare hashes the files, sorts them by file ID and derives the
 * set ID that goes into the packets; layout reports that result, while create wraps it into
 * packets, computes recovery slices in GF(2^16) and spreads them over volumes. Slices are numbered
 * through the sorted files, not the caller's order, and the k-th constant belongs to the k-th
 * slice, so both passes over the data must follow the same order.
 */
#include "testsupport/Par2Creator.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"

namespace plimsa::testsupport::Par2Creator {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 16>;

Digest md5(const std::uint8_t* data, std::size_t count) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data, count, digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}
Digest md5(const Bytes& bytes) { return md5(bytes.data(), bytes.size()); }

// Lowest byte first, whatever the host's byte order: the value 0x0102 in 4 bytes becomes 02 01 00
// 00.
void putLE(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void append(Bytes& out, const std::uint8_t* data, std::size_t count) { out.insert(out.end(), data, data + count); }
void append(Bytes& out, const Digest& digest) { append(out, digest.data(), digest.size()); }
void padTo4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// The 16-byte type field: "PAR 2.0" and a zero byte fill the first 8 bytes, the name the other 8.
// "Main" is padded with four zeros, "RecvSlic" fits exactly, and a longer name would be cut.
std::string typeText(std::string_view name) {
  std::string type("PAR 2.0", 7);
  type += '\0';
  type += name;
  type.resize(16, '\0');
  return type;
}

struct Entry {
  // Position in the caller's list, needed to find the file's data again after the sort.
  std::size_t index = 0;
  Digest id{};
  Bytes desc;
  // The file ID, then an MD5 and a 4-byte checksum for each slice: 16 + 20 * slices bytes.
  Bytes sums;
  std::int64_t slices = 0;
};

// Steps 1 to 5 of a set: the file entries in the set's order, the Main body and the set ID.
struct Prepared {
  std::vector<Entry> entries;
  Bytes mainBody;
  Digest setID{};
  std::int64_t totalSlices = 0;
};

Prepared prepare(const std::vector<InputFile>& files, std::int64_t sliceSize) {
  Prepared prepared;
  const auto slice = static_cast<std::size_t>(sliceSize);
  Bytes padded(slice);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& data = files[f].data;
    Entry entry;
    entry.index = f;
    // For a file of at most 16384 bytes this equals the MD5 of the whole file.
    const Digest first16k = md5(data.data(), std::min<std::size_t>(data.size(), 16384));
    Bytes idInput;
    append(idInput, first16k);
    putLE(idInput, data.size(), 8);
    append(idInput, reinterpret_cast<const std::uint8_t*>(files[f].name.data()), files[f].name.size());
    // The ID covers the length and the name without padding, so the zeros that padTo4 adds to the
    // packet body below must stay out of it.
    entry.id = md5(idInput);
    append(entry.desc, entry.id);
    append(entry.desc, md5(data));
    append(entry.desc, first16k);
    putLE(entry.desc, data.size(), 8);
    append(entry.desc, reinterpret_cast<const std::uint8_t*>(files[f].name.data()), files[f].name.size());
    padTo4(entry.desc);
    // Rounded up: with 4000-byte slices, 4000 bytes make one slice and 4001 make two. An empty
    // file has none.
    entry.slices = data.empty() ? 0 : static_cast<std::int64_t>((data.size() + slice - 1) / slice);
    append(entry.sums, entry.id);
    for (std::int64_t s = 0; s < entry.slices; ++s) {
      const std::size_t start = static_cast<std::size_t>(s) * slice;
      const std::size_t n = std::min(slice, data.size() - start);
      // The buffer still holds the previous slice, so it is cleared first; a short last slice is
      // then hashed with zeros up to the full slice size.
      std::fill(padded.begin(), padded.end(), 0);
      std::memcpy(padded.data(), data.data() + start, n);
      append(entry.sums, md5(padded));
      putLE(entry.sums, CRC32::checksumRaw(padded.data(), padded.size(), 0), 4);
    }
    prepared.entries.push_back(std::move(entry));
  }
  std::sort(prepared.entries.begin(), prepared.entries.end(), [](const Entry& a, const Entry& b) {
    // Compares the IDs as 128-bit little-endian numbers, with byte 15 the most significant. An ID
    // ending in 01 comes before one ending in 02, whatever their first bytes.
    for (int i = 15; i >= 0; --i) {
      if (a.id[i] != b.id[i]) return a.id[i] < b.id[i];
    }
    return false;
  });
  putLE(prepared.mainBody, static_cast<std::uint64_t>(sliceSize), 8);
  putLE(prepared.mainBody, prepared.entries.size(), 4);
  for (const auto& entry : prepared.entries) append(prepared.mainBody, entry.id);
  // The set ID is the MD5 of the Main body, so the sort has to be finished before the IDs are
  // written there.
  prepared.setID = md5(prepared.mainBody);
  for (const auto& entry : prepared.entries) prepared.totalSlices += entry.slices;
  return prepared;
}

// table[b] holds factor * 2^b, and a product is the XOR of the entries for the bits set in the
// source word: word 5 gives table[0] ^ table[2]. Building the table once per call saves repeating
// the reduction for each word.
void ownMulAdd(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor) {
  std::uint16_t table[16];
  std::uint16_t value = factor;
  for (int b = 0; b < 16; ++b) {
    table[b] = value;
    value = static_cast<std::uint16_t>((value << 1) ^ ((value & 0x8000) ? 0x100B : 0));
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t product = 0;
    for (unsigned word = src[i], b = 0; word != 0; word >>= 1, ++b) {
      if (word & 1) product ^= table[b];
    }
    dst[i] ^= product;
  }
}

std::string volumeName(const std::string& base, std::int64_t first, std::int64_t count) {
  return base + ".vol" + paddedDecimal(first, 3) + "+" + paddedDecimal(count, 2) + ".par2";
}

}  // namespace

// Shift and add without carries: adding is XOR, and a bit shifted out of the top is folded back
// with 0x100B, so 0x8000 doubled is 0x100B. For 3 times 3 the result is 3 ^ 6 = 5.
std::uint16_t multiply(std::uint16_t a, std::uint16_t b) {
  std::uint16_t result = 0;
  while (b != 0) {
    if (b & 1) result ^= a;
    a = static_cast<std::uint16_t>((a << 1) ^ ((a & 0x8000) ? 0x100B : 0));
    b >>= 1;
  }
  return result;
}

// Square and multiply: exponent 5 is binary 101, so the result takes a and a^4 and skips a^2.
std::uint16_t power(std::uint16_t a, std::int64_t exponent) {
  std::uint16_t result = 1;
  while (exponent > 0) {
    if (exponent & 1) result = multiply(result, a);
    a = multiply(a, a);
    exponent >>= 1;
  }
  return result;
}

std::vector<std::uint16_t> constants(std::size_t n) {
  std::vector<std::uint16_t> out;
  out.reserve(n);
  std::uint16_t value = 1;
  for (std::int64_t k = 1; out.size() < n; ++k) {
    value = multiply(value, 2);
    // 3, 5, 17 and 257 are the prime factors of 65535, the order of the field's multiplicative
    // group. Skipping their multiples leaves powers of full order; there are 32768 of them, after
    // which the values would repeat.
    if (k % 3 != 0 && k % 5 != 0 && k % 17 != 0 && k % 257 != 0) out.push_back(value);
  }
  return out;
}

std::vector<std::uint8_t> packet(const std::array<std::uint8_t, 16>& setID, std::string_view type, ByteView body) {
  Bytes out;
  // The count is explicit because the magic holds a zero byte, where a C string would end.
  append(out, reinterpret_cast<const std::uint8_t*>("PAR2\0PKT"), 8);
  putLE(out, 64 + body.size(), 8);
  out.resize(32, 0);  // the MD5, filled in below
  append(out, setID.data(), 16);
  append(out, reinterpret_cast<const std::uint8_t*>(type.data()), 16);
  append(out, body.data(), body.size());
  // The hash covers everything from byte 32 on (set ID, type and body) and is stored at byte 16,
  // so it is computed last. Magic and length are not hashed.
  const Digest digest = md5(out.data() + 32, out.size() - 32);
  std::memcpy(out.data() + 16, digest.data(), 16);
  return out;
}

Layout layout(const std::vector<InputFile>& files, std::int64_t sliceSize) {
  const Prepared prepared = prepare(files, sliceSize);
  Layout result;
  result.setID = prepared.setID;
  for (const auto& entry : prepared.entries) result.order.push_back(entry.index);
  result.sliceCount = prepared.totalSlices;
  return result;
}

std::vector<OutputFile> create(const std::vector<InputFile>& files, std::int64_t sliceSize, std::int64_t recoveryBlocks,
                               std::int64_t firstExponent, const std::optional<std::vector<std::int64_t>>& volumes,
                               const std::string& baseName, const MulAdd& mulAdd) {
  const Prepared prepared = prepare(files, sliceSize);
  Bytes creatorBody(kCreatorText.begin(), kCreatorText.end());
  padTo4(creatorBody);

  Bytes index;
  const auto add = [&index, &prepared](std::string_view type, const Bytes& body) {
    const Bytes one = packet(prepared.setID, typeText(type), body);
    index.insert(index.end(), one.begin(), one.end());
  };
  add("Main", prepared.mainBody);
  add("Creator", creatorBody);
  for (const auto& entry : prepared.entries) {
    add("FileDesc", entry.desc);
    // An empty file keeps its FileDesc packet but has no slices to list.
    if (entry.slices > 0) add("IFSC", entry.sums);
  }
  std::vector<OutputFile> result;
  result.push_back({baseName + ".par2", index});
  if (recoveryBlocks < 1) return result;

  const auto words = static_cast<std::size_t>(sliceSize / 2);
  // Starts as zeros, so the tail of a short last slice matches the padding that prepare hashed.
  std::vector<std::uint16_t> input(static_cast<std::size_t>(prepared.totalSlices) * words, 0);
  std::size_t g = 0;
  for (const auto& entry : prepared.entries) {
    const auto& data = files[entry.index].data;
    for (std::int64_t s = 0; s < entry.slices; ++s, ++g) {
      const std::size_t start = static_cast<std::size_t>(s * sliceSize);
      const std::size_t n = std::min(static_cast<std::size_t>(sliceSize), data.size() - start);
      std::uint16_t* slice = input.data() + g * words;
      // Packs bytes into words low byte first: 01 02 becomes 0x0201 on any host. An odd last byte
      // leaves the high half zero.
      for (std::size_t b = 0; b < n; ++b) slice[b / 2] |= static_cast<std::uint16_t>(data[start + b] << (8 * (b % 2)));
    }
  }
  const auto c = constants(static_cast<std::size_t>(prepared.totalSlices));
  const MulAdd& multiplyAdd = mulAdd ? mulAdd : MulAdd(ownMulAdd);

  std::vector<Bytes> recovery;
  std::vector<std::uint16_t> out(words);
  for (std::int64_t e = firstExponent; e < firstExponent + recoveryBlocks; ++e) {
    std::fill(out.begin(), out.end(), 0);
    // Recovery slice e is the sum over all input slices of slice k times c[k]^e. For exponent 0
    // each factor is 1, which makes the slice a plain XOR.
    for (std::size_t k = 0; k < c.size(); ++k) multiplyAdd(out.data(), input.data() + k * words, words, power(c[k], e));
    Bytes body;
    putLE(body, static_cast<std::uint64_t>(e), 4);
    for (const std::uint16_t w : out) putLE(body, w, 2);
    recovery.push_back(packet(prepared.setID, typeText("RecvSlic"), body));
  }

  std::vector<std::int64_t> sizes;
  if (volumes) {
    sizes = *volumes;
  } else {
    // Eight blocks become volumes of 1, 2, 4 and 1; the last takes what is left.
    for (std::int64_t left = recoveryBlocks, next = 1; left > 0; next *= 2) {
      sizes.push_back(std::min(next, left));
      left -= sizes.back();
    }
  }
  std::size_t taken = 0;
  for (const std::int64_t size : sizes) {
    Bytes data;
    for (std::int64_t i = 0; i < size && taken < recovery.size(); ++i, ++taken) {
      data.insert(data.end(), recovery[taken].begin(), recovery[taken].end());
    }
    // Each volume repeats the index packets, so it can be used without the index file.
    data.insert(data.end(), index.begin(), index.end());
    // taken already includes this volume, hence the minus size: with sizes 1 and 2 from exponent
    // 0, the second volume starts at 3 - 2 = 1. The name matches the contents as long as the given
    // sizes add up to at most recoveryBlocks.
    result.push_back({volumeName(baseName, firstExponent + static_cast<std::int64_t>(taken) - size, size), std::move(data)});
  }
  return result;
}

}  // namespace plimsa::testsupport::Par2Creator
