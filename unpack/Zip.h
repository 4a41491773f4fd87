// The ZIP archive as the ZIP reader holds it: the volumes read as one stream and the
// entries of the central directory, made ready for use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/Streams.h"
#include "unpack/Volumes.h"

namespace plimsa::unpack {

struct ZipEntry {
  std::string name;                // UTF-8
  std::uint64_t size = 0;          // unpacked
  std::uint64_t packedSize = 0;    // stored, encryption header and trailer included
  std::uint64_t headerOffset = 0;  // of the local header in the joined stream
  std::uint32_t crc = 0;
  std::uint32_t flags = 0;
  std::uint32_t dosTime = 0;       // time in the low 16 bits, date in the high 16
  int method = 0;                  // for WinZip AES entries, the real method
  int aesStrength = 0;             // 0 without the AES extra field
  bool crcChecked = true;          // AE-2 entries store no CRC
  bool isDir = false;
  bool isLink = false;
  bool encrypted = false;
  std::int64_t mtime = 0;
};

struct Zip {
  Volumes volumes;
  std::vector<ZipEntry> entries;
};

// Finds the end record (ZIP64 too) and reads the whole central directory. Gives -1 when the
// archive was read, else the exit status (a missing volume has had its "part" line).
int readZip(const std::vector<std::string>& paths, Zip& zip);

// What one unpackEntry call found out about the password.
enum class Tried : int {
  passed = 0,      // not encrypted, or the password passed the scheme's check
  failed = 1,      // encrypted, and no password or a wrong one
  unreadable = 2,  // local header, encryption header or code missing or short
};

// Results of unpackEntry.
inline constexpr int kEntryGood = 0;
inline constexpr int kEntryBad = 1;
inline constexpr int kEntryStopped = 2;
inline constexpr int kEntryUnsupported = 3;

// Unpacks one entry: locates its data, checks the password, decrypts and decodes while
// reading, and checks size, CRC-32 and (WinZip AES) the authentication code. With a
// progress counter, every stored byte read is added to it and reported as "read".
int unpackEntry(const Zip& zip, const ZipEntry& entry, const std::string* password, const Writer& writer,
                Tried& tried, std::uint64_t* progress);

}  // namespace plimsa::unpack
