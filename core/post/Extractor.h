// The interface every extractor offers (the helper program's and the system archiver's),
// the records that cross it, the standard list of extractors, and giving files without an
// extension the one their first bytes show.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/post/ArchiveSet.h"
#include "core/post/ExtractError.h"

namespace plimsa {

struct ArchiveEntry {
  std::string path;  // as the archive stores it
  std::int64_t size = 0;
  bool isLink = false;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

struct Extracted {
  std::optional<std::string> password;  // the password that opened it, when known
  friend bool operator==(const Extracted&, const Extracted&) = default;
};

// Progress of an extraction: a growing byte count, called from any thread.
using ExtractProgress = std::function<void(std::int64_t)>;

// The largest file an extraction may write, when nothing bounds it.
inline constexpr std::int64_t kAnyFileSize = std::numeric_limits<std::int64_t>::max();

// Failures are thrown as ExtractError; a cancelled `token` stops the work and ends it with
// Cancelled. An extraction writes no file larger than `largestFile` bytes: the unpacker
// runs with that limit, and a write beyond it fails.
class Extractor {
 public:
  virtual ~Extractor() = default;
  virtual std::string name() const = 0;
  virtual bool canHandle(ArchiveFormat format) const = 0;
  // Whether the set's volumes must be joined into one file before this extractor gets them.
  virtual bool wantsOneFile(const ArchiveSet&) const { return false; }
  // The members of the archive, or nothing when this extractor cannot list the set.
  virtual Task<std::optional<std::vector<ArchiveEntry>>> list(ArchiveSet set, std::optional<std::string> password,
                                                              CancelToken token) const = 0;
  // Unpacks with the passwords as the extractor sees fit. The default tries the first alone.
  virtual Task<Extracted> unpack(ArchiveSet set, std::string folder, std::vector<std::string> passwords,
                                 ExtractProgress progress, CancelToken token, std::int64_t largestFile = kAnyFileSize) const;
  // Unpacks with at most one password.
  virtual Task<void> extract(ArchiveSet set, std::string folder, std::optional<std::string> password,
                             ExtractProgress progress, CancelToken token, std::int64_t largestFile = kAnyFileSize) const = 0;
};

namespace Extractors {
// The extractors in the order they are offered: the helper program, then the system
// archiver.
std::vector<std::shared_ptr<const Extractor>> all();
}  // namespace Extractors

namespace MediaFiles {
// The extension the first bytes of a media file show ("mkv", "mp4", "jpg" ...), if any.
std::optional<std::string> mediaExtension(std::span<const std::uint8_t> bytes);
// Gives every regular file below `folder` whose name has no "." the extension its first
// 600 bytes show, with renames that never replace a file; at most 5,000 per run.
void addMissingExtensions(const std::string& folder);
}  // namespace MediaFiles

}  // namespace plimsa
