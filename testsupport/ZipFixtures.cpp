/*
 * Builds a ZIP archive in memory: first each entry's local header, name and data, then the central
 * directory, then the end record. The offset of each local header is noted while the entries are
 * written, because the directory must point back to them. Both kinds of header take their common
 * fields from one function, so they cannot disagree.
 */
#include "testsupport/ZipFixtures.h"

#include "core/base/text/Utf8.h"
#include "core/base/CRC32.h"

namespace plimsa::testsupport::ZipFixtures {

namespace {

// Least significant byte first, as ZIP demands: 0x5C21 is written as 21 5C.
void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Years since 1980, month and day packed together: 46 * 512 + 1 * 32 + 1 = 0x5C21.
constexpr std::uint16_t kDosDate = 0x5C21;  // 1 January 2026

// The 26 bytes shared by the local header and the central record: version needed through
// extra-field length.
void putCommon(Bytes& out, const Entry& entry) {
  put16(out, 10);  // version needed
  put16(out, 0);   // flags
  put16(out, 0);   // method: stored
  put16(out, 0);   // time
  put16(out, kDosDate);
  put32(out, CRC32::checksum(entry.data));
  // Compressed and uncompressed size are equal, because the data is stored as it is.
  put32(out, static_cast<std::uint32_t>(entry.data.size()));
  put32(out, static_cast<std::uint32_t>(entry.data.size()));
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  put16(out, 0);  // extra field
}

}  // namespace

Bytes stored(const std::vector<Entry>& entries) {
  Bytes out;
  std::size_t total = 22;
  // 76 is 30 bytes of local header plus 46 of central record; the name stands in both.
  for (const auto& entry : entries) total += 76 + 2 * entry.name.size() + entry.data.size();
  out.reserve(total);
  std::vector<std::uint32_t> offsets;
  offsets.reserve(entries.size());
  for (const auto& entry : entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), {0x50, 0x4B, 0x03, 0x04});
    putCommon(out, entry);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.insert(out.end(), {0x50, 0x4B, 0x01, 0x02});
    put16(out, 0x031E);  // made by: 3.0 on Unix
    putCommon(out, entries[i]);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // The Unix mode sits in the upper 16 bits: 0x81A4 is octal 100644.
    put32(out, 0x81A40000);  // regular file, mode 0644
    put32(out, offsets[i]);
    out.insert(out.end(), entries[i].name.begin(), entries[i].name.end());
  }
  // Taken before the end record is appended, which does not belong to the directory.
  const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
  out.insert(out.end(), {0x50, 0x4B, 0x05, 0x06});
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, directorySize);
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

std::size_t overhead(const std::vector<std::string>& names) {
  std::vector<Entry> entries;
  entries.reserve(names.size());
  // Entries without data leave only the overhead: one name of 5 letters gives 22 + 76 + 10 = 108.
  for (const auto& name : names) entries.push_back({name, {}});
  return stored(entries).size();
}

}  // namespace plimsa::testsupport::ZipFixtures
