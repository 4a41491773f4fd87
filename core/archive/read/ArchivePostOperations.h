// The engine's operations on archived posts: reading posts whole, making them library sets
// (refusing posts the server no longer keeps, filling message-ids the archive dropped by
// asking the server again), how long an archive keeps message-ids, the materialise check,
// the header move's copy phase, and the resolver that turns list set ids (library ids and
// packed archived-set ids) into library set ids.
//
// The engine runs these on its actor; archive reads run on the offload pool, library work on
// the Database actor, server work on one pooled connection that is handed back on every path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/read/ArchiveEngineServices.h"
#include "core/archive/read/ArchivePost.h"
#include "core/base/concurrency/Task.h"

namespace plimsa {

struct ArchiveMaterializeCheck {
  std::int64_t asked = 0;   // list set ids the sampling collected
  std::int64_t made = 0;    // of those, resolved to a library set
  std::int64_t files = 0;   // library file rows read for the resolved sets
  std::int64_t parts = 0;   // segment rows read for those files
  double seconds = 0;       // the resolve-and-materialise step alone
  std::int64_t statFound = 0;
  std::int64_t statMissing = 0;
  std::int64_t statOther = 0;
  std::int64_t statOtherCode = 0;
  friend bool operator==(const ArchiveMaterializeCheck&, const ArchiveMaterializeCheck&) = default;
};

// The title key and title of a materialised post.
struct ArchiveTitle {
  std::uint64_t key = 0;
  std::string title;
  friend bool operator==(const ArchiveTitle&, const ArchiveTitle&) = default;
};

struct MaterializedLeads {
  std::map<std::int64_t, std::int64_t> setIDs;  // lead -> library set id
  std::map<std::int64_t, ArchiveTitle> titles;  // lead -> its post's title
};

struct ResolvedSetIDs {
  std::map<std::int64_t, std::int64_t> ids;     // given id -> library set id
  std::map<std::int64_t, ArchiveTitle> titles;  // library set id made by this call -> title
};

struct FilledMessageIDs {
  std::int64_t changed = 0;  // posts with a part whose server entry does not match
  std::int64_t gone = 0;     // posts with a part the server no longer has
  friend bool operator==(const FilledMessageIDs&, const FilledMessageIDs&) = default;
};

struct DroppedMessageIDs {
  int blocks = 0;
  std::int64_t freedBytes = 0;
  friend bool operator==(const DroppedMessageIDs&, const DroppedMessageIDs&) = default;
};

namespace ArchivePostWords {
inline constexpr const char* notArchived = "This group's headers are not stored as an archive.";
std::string expired(std::int64_t count, bool onePost);
std::string changed(std::int64_t count, bool onePost);
std::string gone(std::int64_t count, bool onePost);
}  // namespace ArchivePostWords

class ArchivePostOperations {
 public:
  // Sizes of the server reads and of the check.
  static constexpr std::size_t batchLines = 1000;
  static constexpr std::size_t batchBytes = 524288;
  static constexpr std::int64_t checkFiles = 500;
  static constexpr std::int64_t checkParts = 100000;

  explicit ArchivePostOperations(ArchiveEngineServices& engine) : engine_(engine) {}

  // The posts of the leads the archive holds, in ascending lead order (a repeated lead twice).
  Task<std::vector<ArchivePost>> readArchivePosts(std::int64_t group, std::vector<std::int64_t> leads);
  // Reads the posts, refuses expired ones (with one server switched on, when asked), fills
  // missing message-ids, and writes them into the library.
  Task<MaterializedLeads> materializeArchiveLeads(std::int64_t group, std::vector<std::int64_t> leads,
                                                  bool refuseExpired);
  // Asks the server's overview for the parts whose message-id the archive dropped and takes
  // the ids of those whose subject, poster and size still agree. `posts` must outlive the call.
  Task<FilledMessageIDs> fillMissingMessageIDs(std::vector<ArchivePost>& posts, std::int64_t group);
  Task<void> setArchiveMessageIDDays(std::int64_t group, std::optional<std::int64_t> days);
  Task<DroppedMessageIDs> dropOldArchiveMessageIDs(std::int64_t group, std::int64_t now);
  Task<ArchiveMaterializeCheck> archiveMaterializeCheck(std::int64_t group, std::int64_t sample, bool stat);
  Task<bool> headerMoveCopying(std::int64_t group);
  // List set ids to library set ids, materialising archived sets when asked.
  Task<ResolvedSetIDs> librarySetIDs(std::vector<std::int64_t> ids, bool materialize, bool again, bool refuseExpired);

 private:
  ArchiveEngineServices& engine_;
};

}  // namespace plimsa
