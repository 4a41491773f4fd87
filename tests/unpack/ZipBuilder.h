// Hand-made ZIP archives for the cases no archiver writes on purpose (lying sizes, foreign
// data in front, odd end records, names in code page 437), and the compressors and the
// ZipCrypto keys the tests share. Entries are laid out as the ZIP application note describes;
// every field can be overridden.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::unpack::test {

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Deflate of the bytes through zlib: window bits -15 give raw Deflate, 31 a gzip member.
inline std::string deflateWith(const std::string& data, int level, int windowBits) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw Deflate of the bytes (no zlib or gzip wrapper).
inline std::string deflateRaw(const std::string& data, int level = 6) { return deflateWith(data, level, -15); }

// One gzip member of the bytes.
inline std::string gzipOf(const std::string& data, int level = 1) { return deflateWith(data, level, 31); }

// The keys of traditional PKWARE encryption, as the ZIP application note publishes them.
struct ZipCryptoKeys {
  std::uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
  const z_crc_t* table = get_crc_table();
  explicit ZipCryptoKeys(const std::string& password) {
    for (const char c : password) update(static_cast<std::uint8_t>(c));
  }
  void update(std::uint8_t byte) {
    keys[0] = table[(keys[0] ^ byte) & 0xFF] ^ (keys[0] >> 8);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8);
  }
  std::uint8_t mask() const {
    const std::uint32_t temp = (keys[2] | 2) & 0xFFFF;
    return static_cast<std::uint8_t>(((temp * (temp ^ 1)) >> 8) & 0xFF);
  }
  std::uint8_t encrypt(std::uint8_t plain) {
    const std::uint8_t cipher = plain ^ mask();
    update(plain);
    return cipher;
  }
  std::uint8_t decrypt(std::uint8_t cipher) {
    const std::uint8_t plain = cipher ^ mask();
    update(plain);
    return plain;
  }
};

// Traditional PKWARE encryption of stored bytes: a 12-byte header whose last byte is the
// check byte, then the data.
inline std::string zipCryptoEncrypt(const std::string& password, const std::string& data, std::uint8_t checkByte,
                                    std::uint32_t seed = 7) {
  ZipCryptoKeys keys(password);
  std::string header;
  for (int i = 0; i < 11; ++i) header += static_cast<char>((seed * 2654435761u) >> (i * 2));
  header += static_cast<char>(checkByte);
  // Written in place: the large entries of some tests take tens of megabytes.
  std::string out(header.size() + data.size(), '\0');
  std::size_t at = 0;
  for (const std::string* part : {static_cast<const std::string*>(&header), &data}) {
    for (const char c : *part) out[at++] = static_cast<char>(keys.encrypt(static_cast<std::uint8_t>(c)));
  }
  return out;
}

// The check byte a password gives a ZipCrypto encryption header.
inline std::uint8_t zipCryptoCheck(const std::string& password, const std::string& header) {
  ZipCryptoKeys keys(password);
  std::uint8_t plain = 0;
  for (int i = 0; i < 12; ++i) plain = keys.decrypt(static_cast<std::uint8_t>(header[i]));
  return plain;
}

struct ZipItem {
  std::string name;
  std::string stored;      // the bytes as they lie in the archive
  std::string plain;       // for the CRC and the size unless overridden
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint8_t host = 3;   // Unix
  std::uint32_t attributes = 0100644u << 16;
  std::uint32_t dosTime = (44u << 25) | (1u << 21) | (1u << 16);  // 2024-01-01 00:00:00
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> size;
  std::string centralExtra;
  std::optional<std::uint32_t> offset;  // of the local header, when it must lie

  static ZipItem storedFile(std::string name, std::string data) {
    ZipItem item;
    item.name = std::move(name);
    item.stored = data;
    item.plain = std::move(data);
    return item;
  }
  static ZipItem deflated(std::string name, std::string data) {
    ZipItem item;
    item.name = std::move(name);
    item.stored = deflateRaw(data);
    item.plain = std::move(data);
    item.method = 8;
    return item;
  }
};

struct ZipLayout {
  std::string prefix;          // foreign bytes in front of the archive
  std::string comment;
  bool zip64 = false;          // ZIP64 end record and locator
  bool wrongLocator = false;   // the locator points at the wrong place
  std::optional<std::uint16_t> endDisk;
  std::optional<std::uint16_t> endTotal;
};

// The archive bytes (prefix included).
inline std::string buildZip(const std::vector<ZipItem>& items, const ZipLayout& layout = {}) {
  std::string zip = layout.prefix;
  std::string central;
  for (const ZipItem& item : items) {
    const std::uint32_t offset = item.offset.value_or(static_cast<std::uint32_t>(zip.size() - layout.prefix.size()));
    const std::uint32_t crc = item.crc.value_or(crcOf(item.plain));
    const std::uint64_t size = item.size.value_or(item.plain.size());
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, item.flags);
    put16(local, item.method);
    put32(local, item.dosTime);
    put32(local, crc);
    put32(local, static_cast<std::uint32_t>(item.stored.size()));
    put32(local, static_cast<std::uint32_t>(size));
    put16(local, static_cast<std::uint32_t>(item.name.size()));
    put16(local, 0);
    local += item.name;
    if (!item.offset) zip += local + item.stored;
    put32(central, 0x02014b50);
    central += static_cast<char>(20);
    central += static_cast<char>(item.host);
    put16(central, 20);
    put16(central, item.flags);
    put16(central, item.method);
    put32(central, item.dosTime);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(item.stored.size()));
    put32(central, static_cast<std::uint32_t>(size));
    put16(central, static_cast<std::uint32_t>(item.name.size()));
    put16(central, static_cast<std::uint32_t>(item.centralExtra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, item.attributes);
    put32(central, offset);
    central += item.name + item.centralExtra;
  }
  const std::uint64_t centralOffset = zip.size() - layout.prefix.size();
  zip += central;
  const std::uint64_t count = items.size();
  if (layout.zip64) {
    const std::uint64_t recordOffset = zip.size() - layout.prefix.size();
    put32(zip, 0x06064b50);
    put64(zip, 44);
    put16(zip, 45);
    put16(zip, 45);
    put32(zip, 0);
    put32(zip, 0);
    put64(zip, count);
    put64(zip, count);
    put64(zip, central.size());
    put64(zip, centralOffset);
    put32(zip, 0x07064b50);
    put32(zip, 0);
    put64(zip, layout.wrongLocator ? recordOffset + 1000 : recordOffset);
    put32(zip, 1);
  }
  put32(zip, 0x06054b50);
  put16(zip, layout.endDisk.value_or(0));
  put16(zip, layout.endDisk.value_or(0));
  const std::uint16_t total = layout.endTotal.value_or(count > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count));
  put16(zip, total);
  put16(zip, total);
  put32(zip, layout.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
  put32(zip, layout.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(centralOffset));
  put16(zip, static_cast<std::uint32_t>(layout.comment.size()));
  zip += layout.comment;
  return zip;
}

}  // namespace plimsa::unpack::test
