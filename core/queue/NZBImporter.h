// NZBImporter: an NZB file, plain or gzip-compressed, read into the download store as one
// download: a downloads row, a download_files row per usable file and a download_segments
// row per usable part.
//
// Very large files never sit in memory whole: the reader parses on the offload pool and
// hands over one file entry at a time; each file is stored in a short transaction of its
// own while the download row carries source 'nzb-importing' (state paused), which every
// list and housekeeping operation leaves out. Only the last statement turns it into an
// ordinary queued 'nzb' download. A failure or cancellation deletes what was stored; a
// process killed part-way leaves 'nzb-importing' rows that the library deletes when it is
// next opened. Either way no partial download is ever seen.
//
// Starting the new download (and the check for parts the servers lost) is the engine's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/LibraryRows.h"
#include "core/queue/NZBReader.h"
#include "core/queue/PostOptions.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace plimsa {

class Database;

struct NZBImportResult {
  std::int64_t downloadID = 0;
  std::string title;
  std::int64_t files = 0;
  std::int64_t segments = 0;
  std::int64_t skippedSegments = 0;  // parts of the NZB that were not stored
  bool hasPassword = false;
  GoneCount gone;
  friend bool operator==(const NZBImportResult&, const NZBImportResult&) = default;
};

// The key duplicate checks compare: the SHA-256 digests of every stored message-id,
// combined by exclusive or, and their count. It does not depend on the order of files or
// parts, so two NZB files listing the same articles have the same key.
class NZBContentKey {
 public:
  NZBContentKey();
  ~NZBContentKey();
  NZBContentKey(const NZBContentKey&) = delete;
  NZBContentKey& operator=(const NZBContentKey&) = delete;

  void add(std::string_view messageID);
  // A message-id as the library stores it, in the form an NZB import adds it.
  void addStored(std::string_view messageID);
  // 64 lower-case hexadecimal digits, "-", the count in decimal.
  std::string text() const;
  bool empty() const noexcept { return count_ == 0; }

 private:
  std::array<unsigned char, 32> bytes_{};
  std::int64_t count_ = 0;
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* context_ = nullptr;
};

struct NZBImportSettings {
  std::string workFolder;  // where a compressed NZB is unpacked ("tmp" in the data folder)
  std::int64_t now = 0;    // whole seconds since 1970
  PostOptions options;
  bool holdPar2Volumes = false;  // the engine sets it when the options include verify
  NZBLimits limits{200000, 20000000, 200000, 4096, 16, 10000, 32, 65536, std::int64_t{32} << 20};
  std::int64_t maxFileBytes = std::int64_t{1} << 31;
  std::int64_t maxUnpackedBytes = std::int64_t{1} << 31;
  std::int64_t keepFreeBytes = std::int64_t{1} << 30;  // left free on the disk when unpacking
  // Free bytes on the disk of a folder, none when unknown; DiskSpace when not set.
  std::function<std::optional<std::int64_t>(const std::string& folder)> freeSpace;
  // Told the number of files stored so far, after each file, on the importing task.
  std::function<void(std::int64_t files)> afterFileStored;
};

namespace NZBImporter {

inline constexpr std::int64_t kMaxPartNumber = 200000;
inline constexpr std::int64_t kMaxSegmentBytes = 8388607;
inline constexpr std::size_t kGroupCharacters = 200;
inline constexpr std::size_t kPasswordCharacters = 1024;

struct NameAndPassword {
  std::string title;
  std::optional<std::string> password;
  friend bool operator==(const NameAndPassword&, const NameAndPassword&) = default;
};

// "Show.Name{{pw}}.nzb.gz" gives the title "Show.Name" and the password "pw".
NameAndPassword nameAndPassword(std::string_view fileName);

// One file of the NZB made ready for storing.
struct Prepared {
  std::string name;
  std::string group;
  std::int64_t totalParts = 0;
  std::int64_t bytes = 0;
  std::vector<NZBSegment> segments;  // normalised message-ids, by number
  friend bool operator==(const Prepared&, const Prepared&) = default;
};

// The usable parts of an entry (numbers 1 to 200000, valid message-ids, the first of each
// number) with its name, group and size; none when nothing is usable. The kept message-ids
// are added to `key`. `index` numbers the file among the stored ones, from 1.
std::optional<Prepared> prepare(const NZBFileEntry& entry, std::int64_t index, NZBContentKey& key);

// The folder name (and title) of a download from a title: slashes become "-" and the name
// is made safe; it never leaves the download folder.
std::string folderName(std::string_view title);

// Imports the NZB file at `path` as a download into the folder `destination`. Throws
// NZBError, Cancelled, DBError, PlimsaError or a file error; nothing of the import stays
// then. `db` must outlive the call.
Task<NZBImportResult> importFile(Database& db, std::string path, std::string destination, bool allowDuplicate,
                                 NZBImportSettings settings, CancelToken token = {});

}  // namespace NZBImporter
}  // namespace plimsa
