// The archive formats unpacking knows and one archive set: the files of a folder that
// together make one archive, in volume order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa {

enum class ArchiveFormat { rar4, rar5, sevenZip, zip, gzip, bzip2, xz, tar, cab, lha, splitPlain };

inline bool isRar(ArchiveFormat format) { return format == ArchiveFormat::rar4 || format == ArchiveFormat::rar5; }

struct ArchiveSet {
  ArchiveFormat format = ArchiveFormat::zip;
  // The name the set goes by: the volumes' common name without numbering and extension.
  std::string baseName;
  std::vector<std::string> volumes;  // paths, in volume order
  // Sets of numbered pieces (.001, .002 ...): the name the joined pieces get.
  std::optional<std::string> joinedName;
  // Position (from 1) of the first volume missing from the sequence.
  std::optional<std::int64_t> missingPart;
  // gzip, bzip2 and xz sets: the name of the file the stream unpacks to.
  std::optional<std::string> innerName;
  // Two files claimed one volume number; only the first (in name order) was kept.
  bool sameNumberTwice = false;
  // The copy number the volumes' names carry and `baseName` leaves out ("name.7z (3).001"):
  // the set's folder takes the same one. 1 for names without one.
  std::int64_t copy = 1;

  // The folder of the first volume; "/" for a set without volumes.
  std::string folder() const;

  friend bool operator==(const ArchiveSet&, const ArchiveSet&) = default;
};

// The format's name for messages and logs ("rar5", "7z", ...).
const char* formatName(ArchiveFormat format) noexcept;

}  // namespace plimsa
