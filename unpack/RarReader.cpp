// The RAR reader: our header walk finds the set's volumes and what libarchive cannot
// decode; libarchive then lists or extracts.
#include <archive.h>

#include <memory>

#include <sys/stat.h>

#include "unpack/Answers.h"
#include "unpack/ArchiveEntries.h"
#include "unpack/RarHeaders.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Text.h"

namespace plimsa::unpack {
namespace {

constexpr std::size_t kVolumeLimit = 10'000;
// The largest RAR 5 dictionary libarchive decodes.
constexpr std::uint64_t kDictionaryLimit = 64ull * 1024 * 1024;
// Larger read blocks cost libarchive more than they save (measured: 1 MiB blocks add a third).
constexpr std::size_t kBlockSize = 64 * 1024;

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct RarSet {
  std::vector<std::string> paths;
  std::vector<RarFileHeader> files;
  bool headersEncrypted = false;
  bool oldFormat = false;
  int format = 0;
  int missing = 0;  // number of the first missing volume, counting the first as 1
};

// Follows the volumes from the first one for as long as each says another follows.
bool findVolumes(const std::string& first, RarSet& set) {
  std::string path = first;
  bool newNumbering = true;
  for (;;) {
    Volumes volume;
    if (!volume.open({path})) return false;
    const RarVolumeScan scan = scanRarVolume(volume);
    set.paths.push_back(path);
    if (set.paths.size() == 1) {
      set.format = scan.format;
      set.oldFormat = scan.oldFormat;
      newNumbering = scan.format == 5 || scan.newNumbering;
    }
    set.headersEncrypted = set.headersEncrypted || scan.headersEncrypted;
    for (const RarFileHeader& file : scan.files) {
      if (!file.splitBefore) set.files.push_back(file);
      // A file encrypted in any of its pieces cannot be decoded.
      if (file.splitBefore && file.encrypted && !set.files.empty()) set.files.back().encrypted = true;
    }
    if (!scan.moreVolumes || scan.headersEncrypted) return true;
    const std::string next = nextRarVolumeName(path, newNumbering);
    if (next.empty() || next == path || set.paths.size() >= kVolumeLimit || !regularFile(next)) {
      set.missing = static_cast<int>(set.paths.size()) + 1;
      return true;
    }
    path = next;
  }
}

bool decodable(const RarSet& set) {
  for (const RarFileHeader& file : set.files) {
    if (file.isDir) continue;
    if (file.encrypted || file.solid) return false;
    if (set.format == 5 && (file.method != 0 || file.dictionary > kDictionaryLimit)) return false;
  }
  return true;
}


}  // namespace

int runRar(const Request& request, Output& output) {
  RarSet set;
  if (!findVolumes(request.volumes.front(), set)) return status::missingPart;
  if (set.oldFormat) return status::unsupported;
  if (set.format == 0) return status::damaged;
  // Nothing here decrypts RAR: encrypted headers or data make an archive this program
  // cannot unpack, whatever passwords came with the request.
  if (set.headersEncrypted) return status::unsupported;
  if (set.missing > 0) {
    say("part", decimal(static_cast<std::uint64_t>(set.missing)));
    return status::missingPart;
  }
  if (!decodable(set)) return status::unsupported;

  ArchiveHandle a(archive_read_new());
  if (!a) return status::unsupported;
  // Only the RAR formats: with every format on, a RAR holding a ZIP is read as the ZIP.
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  std::vector<const char*> names;
  for (const std::string& path : set.paths) names.push_back(path.c_str());
  names.push_back(nullptr);
  if (archive_read_open_filenames(a.get(), names.data(), kBlockSize) != ARCHIVE_OK) return failureStatus(a.get());
  const std::string unnamed = request.name.empty() ? std::string("file") : request.name;
  return request.extract ? extractArchive(a.get(), output, unnamed) : listArchive(a.get(), unnamed);
}

}  // namespace plimsa::unpack
