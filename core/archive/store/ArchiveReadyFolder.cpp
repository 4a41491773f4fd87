#include "core/archive/store/ArchiveReadyFolder.h"

#include "core/archive/format/ArchiveError.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// The library id the folder's description names. The location said "mismatch" from that
// same file a moment ago; when it no longer reads, its own reason stands in.
std::string foreignLibraryID(const ArchiveGroupRow& row, const ArchiveLocation& location) {
  const auto folder = std::filesystem::path(row.path).lexically_normal();
  try {
    bool tooLarge = false;
    const auto text = ArchiveFiles::readSmallFile(folder / ArchiveMeta::fileName, ArchiveMeta::maxFileSize, tooLarge);
    if (text && !tooLarge) {
      if (const auto meta = ArchiveMeta::decode(*text)) return meta->libraryID;
    }
  } catch (const ArchiveError&) {
  }
  return location.text;
}

}  // namespace

namespace ArchiveReadyWords {
std::string notConnected(const std::string& volume) { return "Its headers are on " + volume + ", which is not connected."; }
std::string otherLibrary(const std::string& libraryID) {
  // The id was read from a folder that is not ours: only printable ASCII, and no longer
  // than twice an id of this program, goes into the sentence.
  std::string shown;
  for (const char c : libraryID) {
    if (c >= 0x20 && c < 0x7f && shown.size() < 64) shown += c;
  }
  return "The folder of its headers belongs to another library (" + shown + "). It was left as it is.";
}
std::string newerFormat(std::int64_t format) {
  return "Its headers were stored by a newer version (format " + decimal(format) + ").";
}
}  // namespace ArchiveReadyWords

namespace ArchiveReadyFolder {

std::filesystem::path of(const ArchiveGroupRow& row) { return of(row, ArchiveLocation::resolve(row)); }

std::filesystem::path of(const ArchiveGroupRow& row, const ArchiveLocation& location) {
  switch (location.kind) {
    case ArchiveLocation::Kind::ready:
      return location.folder;
    case ArchiveLocation::Kind::disconnected:
      throw PlimsaError::invalid(ArchiveReadyWords::notConnected(location.text));
    case ArchiveLocation::Kind::mismatch:
      throw PlimsaError::invalid(ArchiveReadyWords::otherLibrary(foreignLibraryID(row, location)));
    case ArchiveLocation::Kind::newer:
      break;
  }
  throw PlimsaError::invalid(ArchiveReadyWords::newerFormat(location.format));
}

}  // namespace ArchiveReadyFolder
}  // namespace plimsa
