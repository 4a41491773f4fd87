// Our own walk over the block headers of RAR 4 and RAR 5 volumes. libarchive decodes the
// data, but it does not say which entries are encrypted (RAR 5), which volumes a set has or
// whether one is missing, nor what it cannot decode before it has written garbage; the
// headers, which carry their own checksums, tell all of that up front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/Volumes.h"

namespace plimsa::unpack {

struct RarFileHeader {
  bool isDir = false;
  bool encrypted = false;
  bool solid = false;        // RAR 4: the file continues the previous file's dictionary
  bool splitBefore = false;  // continued from the previous volume
  bool splitAfter = false;   // continued in the next volume
  std::uint64_t size = 0;
  std::uint32_t method = 0;      // RAR 5: the compression algorithm version (0 for RAR 5.0)
  std::uint64_t dictionary = 0;  // RAR 5: bytes
};

struct RarVolumeScan {
  int format = 0;               // 4 or 5; 0 when no RAR signature was found
  bool oldFormat = false;       // the RAR 1.4 signature: a format nothing here reads
  bool headersEncrypted = false;
  bool isVolume = false;
  bool newNumbering = false;    // volumes named name.partN.rar rather than name.rar, .r00 ...
  bool moreVolumes = false;     // this volume says that another one follows
  std::vector<RarFileHeader> files;
};

// Walks the headers of one volume (its first bytes, or up to 1 MiB in, for self-extractors),
// stopping at the end record, at encrypted headers, or at the first damaged header.
RarVolumeScan scanRarVolume(const Volumes& volume);

// The name under which the volume after `path` is expected: name.part0002.rar after
// name.part0001.rar (new numbering), name.r00 after name.rar and name.s00 after name.r99.
// Empty when there is none.
std::string nextRarVolumeName(const std::string& path, bool newNumbering);

}  // namespace plimsa::unpack
