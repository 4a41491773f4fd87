/*
 * Changes downloads that already exist: restarts them, clears them from lists, runs tools on them
 * and finishes them with partial content. Methods that restart, clear or finish a download first
 * read its row, then ask the shared held set and the engine's scheduler whether something else is
 * working on it. Database work goes through db_.perform, blocking folder and file work through the
 * offload pool, and the engine is started only after the rows are in their new state. Removing,
 * combining and relocating are passed to helper objects built on the same database and held set.
 */
#include "core/base/Clock.h"
#include "core/download/DownloadUpkeep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/download/Assembler.h"
#include "core/download/DownloadEngine.h"
#include "core/platform/FileError.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/SafeMove.h"
#include "core/platform/Trash.h"
#include "core/platform/Volumes.h"
#include "core/platform/WorkFiles.h"
#include "core/queue/DownloadFileRole.h"

namespace plimsa {

namespace fs = std::filesystem;

PostOptions postOptionsOf(DownloadTool tool) noexcept {
  switch (tool) {
    case DownloadTool::checkAndRepair:
      return PostOptions::verify();
    case DownloadTool::unpack:
      return PostOptions::unpack();
    case DownloadTool::join:
      return PostOptions::joinOnly();
  }
  // Reached only by a value outside the three enumerators, which a cast can produce. With no
  // default in the switch, compilers can warn when a new tool has no case.
  return PostOptions::verify();
}

namespace {

// Waiting, checking, fetching repair files, repairing or unpacking.
bool postBusy(PostStage stage) {
  // Relies on the numeric order of PostStage: adding or moving an enumerator can change which
  // stages count as busy without any compile error. Raw values 1 and 5 are busy, 0 and 6 are not.
  const auto raw = static_cast<int>(stage);
  return raw >= 1 && raw <= 5;
}

// Damaged downloads count as finished here, so they can be retried, given repair files or cleared
// by id; clearFinished is narrower.
bool finished(DownloadState state) { return state == DownloadState::done || state == DownloadState::doneDamaged; }

}  // namespace

std::vector<FolderJobFile> listFolderFiles(const fs::path& folder, std::size_t limit) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw FileError::fromErrno("listed");
  // On success the stream takes over the descriptor, so closedir later closes both. On failure the
  // descriptor is still ours to close.
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    // Saved first because close may overwrite errno.
    const int code = errno;
    ::close(dir);
    throw FileError::of(code, "listed");
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after each name because storing the name may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    names.emplace_back(entry->d_name);
    errno = 0;
  }
  const int readError = errno;
  // Directory order is arbitrary; sorting makes the result the same for the same set of names.
  std::sort(names.begin(), names.end());
  std::vector<FolderJobFile> files;
  // Errors are kept here and thrown after closedir, so that a failed read or too many files does
  // not leave the stream open.
  std::exception_ptr failure;
  if (readError != 0) failure = std::make_exception_ptr(FileError::of(readError, "listed"));
  for (const auto& name : names) {
    if (failure) break;
    if (name.empty() || name.front() == '.' || WorkFiles::isWorkFile(name)) continue;
    // A name that has vanished since it was read, or cannot be examined, is skipped rather than
    // failing the whole listing.
    struct stat st {};
    // Looked at relative to the opened folder and never through a link.
    if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Tested before adding, and only for files that passed the filters: with a limit of 20000 the
    // 20000th regular file is accepted and the 20001st fails the listing. Hidden names and folders
    // do not count.
    if (files.size() >= limit) {
      failure = std::make_exception_ptr(PlimsaError::invalid(DownloadUpkeep::kTooManyFiles));
      break;
    }
    files.push_back({name, static_cast<std::int64_t>(st.st_size)});
  }
  ::closedir(stream);
  if (failure) std::rethrow_exception(failure);
  return files;
}

bool isWholeVolume(const fs::path& folder) {
  std::error_code error;
  // Links are resolved first, so a link that points to the top of a volume is recognised as well.
  // If that fails, the path is only tidied as text.
  auto resolved = fs::weakly_canonical(folder, error);
  if (error) resolved = folder.lexically_normal();
  if (resolved == resolved.root_path() || !resolved.has_relative_path()) return true;
  // The top of a mount: another device than its parent, or a mount point of its own
  // (a bind mount of a folder on the same device).
  struct stat self {}, parent {};
  // If /mnt/usb is device 50 and /mnt is device 40, /mnt/usb is the top of a volume. When either
  // stat fails, the mount table below decides.
  if (::stat(resolved.c_str(), &self) == 0 && ::stat(resolved.parent_path().c_str(), &parent) == 0 &&
      self.st_dev != parent.st_dev)
    return true;
  try {
    const auto table = Volumes::mounts();
    for (const auto& mount : table)
      if (fs::path(mount.mountPoint).lexically_normal() == resolved) return true;
  } catch (const std::exception&) {
    // Without the mount table only the device test above counts.
  }
  return false;
}

// The engine must not be null, since the initialisers call it, and the database is held by
// reference and must outlive this object. Members are initialised in the order the class declares
// them, so engine_, held_ and settings_ have to stay declared before the helpers that use them.
DownloadUpkeep::DownloadUpkeep(Database& db, std::shared_ptr<DownloadEngine> engine, Settings settings)
    : db_(db),
      engine_(std::move(engine)),
      held_(engine_->held()),
      settings_([&] {
        // Fills the gaps before the helpers read settings_. The parameter is moved from at the end
        // of this lambda, so later initialisers must use settings_ and not settings. An absent
        // `now` stays empty and is handled in nowSeconds.
        if (!settings.trash) settings.trash = Trash().action();
        if (!settings.clock) settings.clock = Clock::system();
        if (!settings.pool) settings.pool = Executors::current().offload();
        return std::move(settings);
      }()),
      recovery_(db, held_,
                [scheduler = engine_->scheduler()](const DownloadRow& row) -> Task<bool> {
                  // The sense is inverted: true means the scheduler is not running the download,
                  // so it is free to be worked on.
                  co_return !co_await scheduler->isRunning(row.id);
                },
                settings_.pool),
      remover_(db, held_, recovery_,
               RemovalHooks{
                   .stopPostProcessing = settings_.post.stop,
                   // A removal takes effect at once: the connections close now rather
                   // than finish the parts in flight, which would only write more of what
                   // goes to the Trash (or make whole files of it that stay behind).
                   .stopFetching = [engine = engine_](std::int64_t id) -> Task<void> {
                     co_await engine->stop(id, DownloadState::cancelled, std::nullopt, true, 0.0);
                   },
                   .isFetching = [scheduler = engine_->scheduler()](std::int64_t id) -> Task<bool> {
                     co_return co_await scheduler->isRunning(id);
                   },
                   .forget = [assembler = engine_->assembler()](std::vector<std::int64_t> files,
                                                               std::vector<std::string> paths) -> Task<void> {
                     co_await assembler->forget(std::move(files), std::move(paths));
                   },
               },
               settings_.trash, settings_.clock, settings_.pool),
      combiner_(db, held_, recovery_,
                [scheduler = engine_->scheduler()](const DownloadRow& row) -> Task<bool> {
                  co_return !co_await scheduler->isRunning(row.id);
                },
                settings_.combineFault, settings_.pool),
      relocator_(db, held_,
                 [scheduler = engine_->scheduler()](const DownloadRow& row) -> Task<bool> {
                   co_return !co_await scheduler->isRunning(row.id);
                 },
                 settings_.pool) {}

std::int64_t DownloadUpkeep::nowSeconds() const {
  if (settings_.now) return settings_.now();
  return unixSeconds();
}

Task<bool> DownloadUpkeep::fetching(std::int64_t download) { co_return co_await engine_->scheduler()->isRunning(download); }

// ---- Failures and repair files

Task<FailureReport> DownloadUpkeep::failures(std::int64_t download) {
  // The store is built inside the callback on the Database passed in, and the id is captured by
  // value. The other store calls here follow the same pattern.
  co_return co_await db_.perform([download](Database& d) { return DownloadStore(d).failureReport(download); });
}

Task<RepairSearch> DownloadUpkeep::findRepairFiles(std::int64_t download) {
  co_return co_await db_.perform([download](Database& d) { return DownloadStore(d).repairSearch(download); });
}

Task<bool> DownloadUpkeep::mayFetchAgain(const DownloadRow& row) {
  // The checks that need no waiting come first, and the scheduler is asked last. Folder jobs are
  // refused because they record files already on disk, as runToolOnFolder shows.
  if (!finished(row.state) || postBusy(row.stage) || held_->contains(row.id) || row.isFolderJob) co_return false;
  co_return !co_await fetching(row.id);
}

Task<std::int64_t> DownloadUpkeep::retryFailed(std::int64_t download) {
  const auto row = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row) throw PlimsaError::notFound("download");
  // A missing download throws, but one that is busy, held or unfinished gives 0, the same answer
  // as having no bad parts.
  if (!co_await mayFetchAgain(*row)) co_return 0;
  const auto files =
      co_await db_.perform([download](Database& d) { return DownloadStore(d).filesWithBadParts(download); });
  if (files.empty()) co_return 0;

  // A damaged file that was saved goes back to its part-file name, where the fetch writes
  // the missing parts into it; the parts that did arrive are not fetched again.
  co_await Offload::run(
      [&files, root = row->destination](const Offload::CancelCheck&) {
        for (const auto& [id, finalPath] : files) {
          // A file without a final path was not saved under its finished name, so there is nothing
          // to rename.
          if (!finalPath) continue;
          const std::string part = *finalPath + Assembler::kPartSuffix;
          struct stat st {};
          // lstat does not follow links, so a link or folder now standing at the saved path is
          // left alone.
          if (::lstat(finalPath->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
          // Goes on only when the part name is known to be free. Success means something is
          // already there, and an error other than ENOENT means it cannot be told; both skip the
          // rename.
          if (::lstat(part.c_str(), &st) == 0 || errno != ENOENT) continue;
          // The stored path is renamed only if its folder lies inside the download's own
          // destination.
          if (!SafeFileName::isInside(fs::path(*finalPath).parent_path().string(), root)) continue;
          SafeMove::moveItem(*finalPath, part);
        }
      },
      {}, settings_.pool);

  std::vector<std::int64_t> ids;
  // Takes in the files whose rename was skipped too; the checks above concern only the move on
  // disk.
  for (const auto& file : files) ids.push_back(file.first);
  const auto count = co_await db_.perform([download, ids](Database& d) { return DownloadStore(d).resetBadParts(download, ids); });
  // Comes after the renames and the reset, so the engine starts on files and rows that are already
  // prepared. With nothing reset it is not started.
  if (count > 0) co_await engine_->start(download);
  co_return count;
}

Task<std::int64_t> DownloadUpkeep::addRepairFiles(std::int64_t download, std::vector<std::int64_t> files,
                                                  PostOptions options) {
  const auto row = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row) throw PlimsaError::notFound("download");
  // The same gate as in retryFailed: 0 can mean a refusal as well as nothing added.
  if (!co_await mayFetchAgain(*row)) co_return 0;
  const auto added = co_await db_.perform(
      [download, files, options](Database& d) { return DownloadStore(d).addRepairFiles(download, files, options); });
  if (added >= 1) co_await engine_->start(download);
  co_return added;
}

// ---- Removing, combining, relocating

Task<RemoveReport> DownloadUpkeep::removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) {
  co_return co_await remover_.removeDownloads(ids, files);
}

Task<CombineRecovery::Outcome> DownloadUpkeep::finishCombineJournal() { co_return co_await recovery_.finish(); }

Task<CombineReport> DownloadUpkeep::combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                                            CombineProgress progress, CancelToken token) {
  co_return co_await combiner_.combine(std::move(ids), std::move(name), std::move(inside), std::move(progress),
                                       std::move(token));
}

Task<RelocationPreview> DownloadUpkeep::relocatePlan(std::int64_t download, std::string folder) {
  co_return co_await relocator_.relocatePlan(download, std::move(folder));
}

Task<std::int64_t> DownloadUpkeep::relocate(std::int64_t download, std::string folder) {
  co_return co_await relocator_.relocate(download, std::move(folder));
}

// ---- Clearing and the saved list

Task<std::vector<SavedRow>> DownloadUpkeep::savedList(std::int64_t limit) {
  co_return co_await db_.perform([limit](Database& d) { return DownloadStore(d).savedRows(limit); });
}

Task<std::int64_t> DownloadUpkeep::clearFromList(std::vector<std::int64_t> ids) {
  // Read once, so that all downloads cleared by this call carry the same time.
  const auto now = nowSeconds();
  std::int64_t count = 0;
  for (const auto id : ids) {
    std::optional<DownloadRow> row;
    try {
      row = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadRow(id); });
    } catch (const std::exception&) {
      // A row that cannot be read costs only its own id; the loop goes on with the rest.
      continue;
    }
    if (!row || row->cleared || !finished(row->state) || postBusy(row->stage)) continue;
    if (held_->contains(id) || co_await fetching(id)) continue;
    try {
      // The store looks at the row again inside its own transaction and has the last word.
      if (co_await db_.perform([id, now](Database& d) { return DownloadStore(d).clearDownload(id, now); })) ++count;
    } catch (const std::exception&) {
      // This one stays listed; the others go on.
    }
  }
  co_return count;
}

Task<std::int64_t> DownloadUpkeep::clearFinished() {
  std::vector<DownloadRow> rows;
  try {
    rows = co_await db_.perform([](Database& d) { return DownloadStore(d).downloadRows(false); });
  } catch (const std::exception&) {
  }
  std::vector<std::int64_t> ids;
  // Stricter than clearFromList: damaged downloads, and those whose post-processing ended in a
  // stage other than finished, stay listed until cleared by id. If the query failed, rows is empty
  // and the result is 0.
  for (const auto& row : rows)
    if (row.state == DownloadState::done && (row.stage == PostStage::none || row.stage == PostStage::finished))
      ids.push_back(row.id);
  co_return co_await clearFromList(std::move(ids));
}

Task<RemoveReport> DownloadUpkeep::clearFailed() {
  std::vector<DownloadRow> rows;
  try {
    rows = co_await db_.perform([](Database& d) { return DownloadStore(d).downloadRows(true); });
  } catch (const std::exception&) {
  }
  std::vector<std::int64_t> ids;
  for (const auto& row : rows)
    if (row.state == DownloadState::cancelled || row.state == DownloadState::failed) ids.push_back(row.id);
  // Goes through the remover because clearFromList skips anything that is not finished, which
  // includes cancelled and failed downloads.
  co_return co_await removeDownloads(std::move(ids), RemoveFiles::keep);
}

Task<std::int64_t> DownloadUpkeep::clearSavedCount() {
  std::int64_t saved = 0, cleared = 0;
  try {
    saved = co_await db_.perform([](Database& d) {
      // The state numbers are written out, so they must be kept in step with the stored values of
      // DownloadState. IS NOT treats NULL as an ordinary value, so a row without a source is
      // counted, where <> would drop it. EXISTS counts a download with three saved files once.
      return d.intValue(
          "SELECT count(*) FROM downloads d WHERE d.state IN (3,4) AND d.source IS NOT 'folder' AND d.source IS NOT "
          "'nzb-importing' AND (d.unpack_dir IS NOT NULL OR EXISTS (SELECT 1 FROM download_files f WHERE "
          "f.download_id = d.id AND f.final_path IS NOT NULL))");
    });
  } catch (const std::exception&) {
  }
  try {
    // Counted separately, so that a failure of one query leaves the other's number standing: 4
    // saved and 2 cleared give 6, or 4 if this query fails.
    cleared = static_cast<std::int64_t>(
        (co_await db_.perform([](Database& d) { return DownloadStore(d).clearedDownloadsWithoutFiles(); })).size());
  } catch (const std::exception&) {
  }
  co_return saved + cleared;
}

Task<std::int64_t> DownloadUpkeep::clearSaved() {
  // Settles an interrupted combine before any rows are deleted. If this throws, nothing is
  // cleared.
  co_await finishCombineJournal();
  std::vector<std::int64_t> ids;
  try {
    // INT32_MAX stands for no practical limit. Both lists are gathered before anything is deleted,
    // and a failed query leaves out only its own ids.
    for (const auto& row : co_await db_.perform([](Database& d) { return DownloadStore(d).savedRows(INT32_MAX); }))
      ids.push_back(row.id);
  } catch (const std::exception&) {
  }
  try {
    for (const auto id : co_await db_.perform([](Database& d) { return DownloadStore(d).clearedDownloadsWithoutFiles(); }))
      ids.push_back(id);
  } catch (const std::exception&) {
  }
  std::int64_t count = 0;
  for (const auto id : ids) {
    const std::int64_t one[] = {id};
    // Claimed while its rows go, so that no combine, relocation or tool starts on it.
    if (!held_->claim(one)) continue;
    bool forgotten = false;
    try {
      // Read after the claim, so the decision rests on the present row and not on the list
      // gathered earlier. An id whose row has gone is passed over and not counted.
      const auto row = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadRow(id); });
      if (row && !postBusy(row->stage) && !co_await fetching(id)) {
        co_await db_.perform([id](Database& d) { d.transaction([&] { DownloadStore(d).deleteDownload(id); }); });
        forgotten = true;
      }
    } catch (const std::exception&) {
      forgotten = false;
    }
    // Must be reached once the claim has succeeded, or the download would stay held and be refused
    // by the other actions. That is why the block above catches errors and does not return early.
    held_->release(id);
    if (forgotten) ++count;
  }
  co_return count;
}

// ---- Queue moves, tools, finishing with what arrived

Task<void> DownloadUpkeep::moveInQueue(std::vector<std::int64_t> ids, bool toFront) {
  // One transaction for the whole list, so the ids move together or not at all.
  co_await db_.perform(
      [ids, toFront](Database& d) { d.transaction([&] { DownloadStore(d).moveInQueue(ids, toFront); }); });
  // Comes after the new order is stored, so the scheduler does not refresh from the old one.
  co_await engine_->scheduler()->refreshOrder();
}

Task<bool> DownloadUpkeep::runTool(DownloadTool tool, std::int64_t download) {
  if (held_->contains(download) || !settings_.post.runTool) co_return false;
  try {
    co_return co_await settings_.post.runTool(postOptionsOf(tool), download);
  } catch (const std::exception&) {
    // A failing tool hook is reported as a plain refusal.
    co_return false;
  }
}

Task<std::int64_t> DownloadUpkeep::runToolOnFolder(DownloadTool tool, fs::path folder) {
  folder = folder.lexically_normal();
  // Normalising keeps a trailing slash, which leaves an empty file name: /data/films/ becomes
  // /data/films here. The root has no relative path and is left as it is.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
  struct stat st {};
  // stat follows links, so a link to a folder is accepted.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw PlimsaError::invalid(kNotAFolder);
  if (isWholeVolume(folder)) throw PlimsaError::invalid(kWholeDisk);
  auto files = co_await Offload::run(
      [folder](const Offload::CancelCheck&) { return listFolderFiles(folder, kFolderFileLimit); }, {}, settings_.pool);
  const auto now = nowSeconds();
  // The job has to be stored before the tool runs, because the tool is given a download id and not
  // a folder.
  const auto job = co_await db_.perform(
      [folder = folder.string(), now, files](Database& d) { return DownloadStore(d).addFolderJob(folder, now, files); });
  bool accepted = false;
  if (settings_.post.runTool) {
    try {
      accepted = co_await settings_.post.runTool(postOptionsOf(tool), job);
    } catch (const std::exception&) {
      accepted = false;
    }
  }
  // Past this point the tool was refused, its hook threw or no hook is set. The job just recorded
  // is then deleted and the caller gets an error instead of an id.
  if (accepted) co_return job;
  try {
    co_await db_.perform([job](Database& d) { d.transaction([&] { DownloadStore(d).deleteDownload(job); }); });
  } catch (const std::exception&) {
    // The refusal is what the user hears about; a job left behind is an ordinary one.
  }
  throw PlimsaError::invalid(kClosing);
}

Task<bool> DownloadUpkeep::finishWithWhatArrived(std::int64_t download) {
  if (held_->contains(download)) co_return false;
  const auto row = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  // Only downloads that stopped early qualify. Waiting or running ones, and those already
  // finished, give false.
  if (!row || (row->state != DownloadState::cancelled && row->state != DownloadState::failed)) co_return false;
  if (co_await fetching(download)) co_return false;
  const auto files =
      co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
  for (const auto& file : files) {
    // Files marked as held, and files already past pending or running, keep their parts as they
    // are. A file can still be stored as running although the scheduler no longer fetches the
    // download.
    if (file.held || (file.state != DownloadFileState::pending && file.state != DownloadFileState::running)) continue;
    // One transaction for each file. An error here leaves the method before the engine is started,
    // while files handled earlier keep their marks.
    co_await db_.perform([id = file.id](Database& d) {
      d.transaction([&] { DownloadStore(d).failRemainingSegments(id, {}); });
    });
  }
  // Started only once the outstanding parts of those files are marked failed, so that they are not
  // left waiting to be fetched.
  co_await engine_->start(download);
  co_return true;
}

}  // namespace plimsa
