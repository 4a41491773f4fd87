// The engine's archive operations, first part: opening a group's archive, where an archive
// goes by default, and placing or adopting a group's archive folder.
//
// Adopting reads a folder the user points at: its meta.json, index and pack files are
// outside input. The folder is judged whole before the library records anything, so a
// folder of another library, of another group, of a newer version, or one that does not
// read is refused and left exactly as it was, never half taken over.
#include <sys/stat.h>

#include <chrono>

#include "core/base/Clock.h"
#include "core/archive/format/ArchiveError.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/store/ArchiveLocation.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/engine/Engine.h"
#include "core/archive/store/ArchiveReadyFolder.h"
#include "core/engine/EngineArchiveWords.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
namespace Words = EngineArchiveWords;

// The absolute path without "." and ".." parts and without a trailing separator.
fs::path standardized(const fs::path& folder) {
  std::error_code error;
  fs::path p = fs::absolute(folder, error);
  if (error) p = folder;
  p = p.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// The description of an adopted folder must name this library and group in a format this
// program reads. Reads only.
void checkAdoptedDescription(const fs::path& folder, const std::string& libraryID, std::int64_t group) {
  const std::string name = folder.filename().string();
  bool tooLarge = false;
  std::optional<std::string> text;
  try {
    text = ArchiveFiles::readSmallFile(folder / ArchiveMeta::fileName, ArchiveMeta::maxFileSize, tooLarge);
  } catch (const ArchiveError& error) {
    throw PlimsaError::invalid(Words::unreadableArchive(name, error.what()));
  }
  const auto meta = (text && !tooLarge) ? ArchiveMeta::decode(*text) : std::nullopt;
  if (!meta) throw PlimsaError::invalid(Words::unreadableArchive(name, "meta.json does not read"));
  if (meta->format > ArchiveStore::format) throw PlimsaError::invalid(ArchiveReadyWords::newerFormat(meta->format));
  if (meta->libraryID != libraryID) throw PlimsaError::invalid(ArchiveReadyWords::otherLibrary(meta->libraryID));
  if (meta->groupID != group) throw PlimsaError::invalid(Words::otherGroup(meta->groupID));
}

// The index of an adopted folder must open and every block it lists must lie inside its
// pack file.
void checkAdoptedContents(const fs::path& folder, const std::string& libraryID, std::int64_t group) {
  try {
    ArchiveStore store(folder, libraryID, group, true);
    for (const auto& block : store.blocks()) {
      const auto size = ArchiveFiles::sizeOf(store.packPath(block.pack));
      const bool inside = size && block.offset >= ArchiveStore::packHeadSize && block.length > 0 &&
                          block.length <= *size && block.offset <= *size - block.length;
      if (!inside) {
        throw ArchiveError::damaged("block " + decimal(block.id) + ": pack " + decimal(block.pack) +
                                    " cut short");
      }
    }
  } catch (const std::exception& error) {
    throw PlimsaError::invalid(Words::unreadableArchive(folder.filename().string(), error.what()));
  }
}

// A target folder is taken when it cannot be listed (it is made later), holds nothing but
// ".DS_Store", or holds an archive ("meta.json"), which is then adopted: true.
bool checkTarget(const fs::path& target, const std::string& libraryID, std::int64_t group) {
  std::error_code error;
  fs::directory_iterator it(target, error);
  if (error) return false;
  bool archive = false;
  bool other = false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::string entry = it->path().filename().string();
    if (entry == ArchiveMeta::fileName) {
      archive = true;
    } else if (entry != ".DS_Store") {
      other = true;
    }
  }
  if (archive) {
    checkAdoptedDescription(target, libraryID, group);
    return true;
  }
  if (other) throw PlimsaError::invalid(Words::holdsOtherFiles(target.filename().string()));
  return false;
}

}  // namespace

std::unique_ptr<ArchiveStore> Engine::openArchiveAt(const ArchiveGroupRow& row, bool readOnly) {
  return std::make_unique<ArchiveStore>(readyArchiveFolder(row), row.libraryID, row.groupID, readOnly);
}

// The store's reads and its close (a checkpoint and an fdatasync) belong on the pool: callers
// move it into the work that reads it, since their own thread may be the GUI's.
Task<std::unique_ptr<ArchiveStore>> Engine::openArchive(std::int64_t group, bool readOnly) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || row->state != "ready") throw PlimsaError::invalid(Words::notAnArchive);
  co_return co_await Offload::run(
      [row = *row, readOnly](const Offload::CancelCheck&) { return openArchiveAt(row, readOnly); }, {},
      executors_->offload());
}

fs::path Engine::defaultArchiveFolder(std::int64_t group) const {
  return fs::path(config_.dataDirectory) / "archives" / ("group-" + query::decimal(group));
}

Task<ArchivePlace> Engine::useArchive(std::int64_t group, std::optional<fs::path> folder) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_await settleRemoval(group);
  auto db = db_;
  const auto pool = executors_->offload();
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (row && row->state == "ready") {
    co_return co_await Offload::run(
        [path = row->path](const Offload::CancelCheck&) { return ArchivePlace::check(fs::path(path)); }, {}, pool);
  }
  const fs::path target = standardized(folder ? *folder : defaultArchiveFolder(group));
  const std::string libraryID = co_await db->perform([](Database& d) { return d.libraryID(); });
  const ArchivePlace place = co_await Offload::run(
      [target, libraryID, group](const Offload::CancelCheck&) {
        const bool adopting = checkTarget(target, libraryID, group);
        ArchivePlace checked = ArchivePlace::check(target);
        // Its index is opened only once the place is known to be one headers are kept on.
        if (adopting) checkAdoptedContents(target, libraryID, group);
        fs::create_directories(target);
        return checked;
      },
      {}, pool);

  ArchiveGroupRow fresh;
  fresh.groupID = group;
  fresh.path = target.string();
  fresh.bookmark = ArchiveLocation::bookmark(target);
  fresh.volumeUUID = place.volumeUUID;
  fresh.volumeName = place.volumeName;
  fresh.format = ArchiveStore::format;
  fresh.libraryID = libraryID;
  fresh.state = "ready";
  fresh.createdAt =
      unixSeconds();
  co_await db->perform([fresh](Database& d) { d.transaction([&] { d.saveArchiveGroup(fresh); }); });
  co_return place;
}

}  // namespace plimsa
