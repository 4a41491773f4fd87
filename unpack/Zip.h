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
  proven = 3,      // encrypted, passed the check, and the data shows the password right
};

// A compressed entry whose decoder took in this many stored bytes or more before it
// stopped or its data went wrong was decrypted with the right password: the garbage a wrong
// password gives breaks the stream long before. Of 5 x 10^7 random Deflate streams, all but
// 174 broke within 512 bytes and every one within 128 KiB (of 2.5 x 10^7 Deflate64 ones,
// every one within 64 KiB): the long ones open with a stored block whose length and its
// complement agree by chance, 1 in 2^18, and two in a row come once in 2^36. BZip2 and xz
// streams open with a magic number, LZMA in ZIP with a header of its own. Damage in the first
// 128 KiB, or in a stored entry (method 0, which shows nothing), stays unproven.
inline constexpr std::uint64_t kHeldTogether = 128 * 1024;

// Results of unpackEntry.
inline constexpr int kEntryGood = 0;
inline constexpr int kEntryBad = 1;
inline constexpr int kEntryStopped = 2;
inline constexpr int kEntryUnsupported = 3;

// Unpacks one entry: locates its data, checks the password, decrypts and decodes while
// reading, and checks size, CRC-32 and (WinZip AES) the authentication code. With a
// progress counter, every stored byte read is added to it and reported as "read". `tried`
// is proven when the entry checked out, or when it is compressed and its decoder held
// together over kHeldTogether stored bytes or more (the entry may be bad all the same).
int unpackEntry(const Zip& zip, const ZipEntry& entry, const std::string* password, const Writer& writer,
                Tried& tried, std::uint64_t* progress);

}  // namespace plimsa::unpack
