/*
 * Combines downloads in three passes: check them all, plan their new names, then move them one
 * download at a time. `planCombineMoves` looks at the disk and fills a journal without moving
 * anything; `runCombineMoves` carries that journal out and undoes its moves on a failure.
 * `combineClaimed` joins the two, storing the journal before the moves and clearing it together
 * with the row update. The set of taken names travels from plan to plan, so two downloads cannot
 * be given one target name. There is one journal slot in the store, so a leftover journal must be
 * settled before a new one is written.
 */
#include "core/queue/Combiner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/db/Database.h"
#include "core/platform/FileError.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/CombineMoves.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/SafeMove.h"
#include "core/platform/PathFacts.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

using paths::normal;
using paths::parentOf;
using paths::exists;
using paths::isFolder;

// Names that differ only in letter case are one name to the planner: some disks treat
// them so.
std::string nameKey(const std::string& path) { return unicode::foldCaseAndWidth(normal(path)); }

// Tries the plain name, then numbers from 2 upwards. If two downloads both hold a.mkv, the first
// gets the plain name; the second fails at n = 1, takes the numbered form for 2 and raises
// `numbered`. A folder gets the number after its whole name, as in "x (2)", since a dot in it
// starts no extension.
std::string uniqueDestination(const std::string& source, bool isDirectory, const std::string& target,
                              std::set<std::string>& taken, std::int64_t& numbered) {
  // An item already directly in the target keeps its path, so its `from` and `to` are equal. Its
  // name is still reserved against later items.
  if (parentOf(source) == target) {
    taken.insert(nameKey(source));
    return normal(source);
  }
  const std::string last = fs::path(normal(source)).filename().string();
  for (long long n = 1;; ++n) {
    const std::string name =
        n == 1 ? last : (isDirectory ? last + " (" + decimal(n) + ")" : SafeFileName::numbered(last, n));
    const std::string candidate = target + "/" + name;
    // The insert both tests and reserves: it fails for a name planned earlier that is not on disk
    // yet.
    if (exists(candidate) || !taken.insert(nameKey(candidate)).second) continue;
    if (n > 1) ++numbered;
    return candidate;
  }
}

// Holds its own copy of the ids, so the release does not depend on the caller's list. Build it
// after the claim succeeded.
class Claimed {
 public:
  Claimed(HeldDownloads& held, std::vector<std::int64_t> ids) : held_(held), ids_(std::move(ids)) {}
  ~Claimed() { held_.release(ids_); }
  Claimed(const Claimed&) = delete;
  Claimed& operator=(const Claimed&) = delete;

 private:
  HeldDownloads& held_;
  std::vector<std::int64_t> ids_;
};

class Moving {
 public:
  explicit Moving(HeldDownloads& held) : held_(held) {}
  ~Moving() { held_.endMoving(); }
  Moving(const Moving&) = delete;
  Moving& operator=(const Moving&) = delete;

 private:
  HeldDownloads& held_;
};

}  // namespace

// One unreachable or misplaced file makes the whole plan unusable, though the loop runs on. Names
// may by then have been added to `taken`, so the caller passes a copy and keeps it if the plan is
// usable.
CombinePlan planCombineMoves(const DownloadRow& row, const std::vector<DownloadFileRow>& files, const std::string& inside,
                             const std::string& name, std::set<std::string>& taken) {
  const std::string target = normal(inside + "/" + name);
  const std::string root = normal(row.destination);
  CombinePlan plan;
  bool ok = true;
  for (const auto& file : files) {
    if (!file.finalPath) continue;
    const std::string source = *file.finalPath;
    struct stat info {};
    // lstat looks at a link itself, so a link to a regular file is refused and not followed.
    if (::lstat(source.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode) && SafeFileName::isInside(parentOf(source), root)) {
        const auto to = uniqueDestination(source, false, target, taken, plan.numbered);
        plan.journal.moves.push_back({.file = file.id, .from = normal(source), .to = to});
      } else {
        ok = false;  // a folder, a link, or a file outside the download's root
      }
    } else if (isFolder(parentOf(source))) {
      plan.journal.absent.push_back(file.id);  // deleted by the user
    } else {
      ok = false;  // its disk is not reachable
    }
  }
  if (row.unpackFolder) {
    struct stat info {};
    const std::string folder = normal(*row.unpackFolder);
    // An unpack folder that fails these tests is left out of the moves without making the plan
    // unusable.
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && folder != root &&
        SafeFileName::isInside(parentOf(folder), root)) {
      const auto to = uniqueDestination(folder, true, target, taken, plan.numbered);
      plan.journal.moves.push_back({.file = std::nullopt, .from = folder, .to = to});
    }
  }
  plan.journal.download = row.id;
  plan.journal.created = row.createdAt;
  plan.journal.destination = normal(inside);
  plan.journal.folder = name;
  // Entries with equal `from` and `to` count here, so a download already in the target is usable.
  // One whose files were all deleted, with no unpack folder to move, is not.
  plan.usable = ok && !plan.journal.moves.empty();
  return plan;
}

// `done` is the undo list. An item joins it after its move returned, so one whose move threw is
// not moved back here. `stop` is asked between items, not during one.
CombineRun runCombineMoves(const CombineJournal& journal, const Offload::CancelCheck& stop, const CombineFaultHook& fault,
                           std::int64_t base, const CombineProgress& progress, std::int64_t total) {
  std::vector<CombineJournal::Move> done;
  try {
    for (const auto& move : journal.moves) {
      if (!move.moves()) continue;
      if (stop && stop()) throw Cancelled();
      if (fault) fault({CombineFault::Kind::beforeMove, base + static_cast<std::int64_t>(done.size())});
      SafeMove::moveItem(move.from, move.to);
      done.push_back(move);
      if (progress) progress(base + static_cast<std::int64_t>(done.size()), total);
    }
  } catch (const CombineKilled&) {
    throw CombineKilled();
  } catch (const std::exception&) {
    bool clean = true;
    // Newest first: the unpack folder is last in the journal, so it returns before the files, and
    // a file that came out of it finds its folder again.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        if (fault) fault({CombineFault::Kind::beforeMoveBack, 0});
        SafeMove::moveItem(it->to, it->from);
      } catch (const std::exception&) {
        // The other items are still taken back. The false result makes the caller keep the
        // journal.
        clean = false;
      }
    }
    // The count falls back to where this download began: with a base of 5 and two moves undone, it
    // goes from 7 to 5.
    if (progress) progress(base, total);
    return {.done = 0, .completed = false, .movedBack = clean};
  }
  // The report speaks of files: the unpack folder moves as one item but is no file.
  const auto files = std::count_if(done.begin(), done.end(), [](const auto& move) { return move.file.has_value(); });
  return {.done = static_cast<std::int64_t>(done.size()), .files = files, .completed = true, .movedBack = true};
}

Combiner::Combiner(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery& recovery,
                   CombineRecovery::Movable idle, CombineFaultHook fault, asio::any_io_executor pool)
    : db_(db),
      held_(std::move(held)),
      recovery_(recovery),
      idle_(std::move(idle)),
      fault_(std::move(fault)),
      pool_(std::move(pool)) {}

std::string Combiner::folderName(std::string_view typed) { return SafeFileName::sanitize(typed, "Combined"); }

Task<CombineReport> Combiner::combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                                      CombineProgress progress, CancelToken token) {
  std::vector<std::int64_t> unique;
  // Keeps the first of each id in the order given: 7, 3, 7 becomes 7, 3. A repeated id would
  // otherwise be planned twice.
  for (const auto id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  if (unique.empty()) throw PlimsaError::invalid("Nothing was chosen to combine.");
  if (!held_->beginMoving()) throw PlimsaError::invalid(kBusy);
  Moving moving(*held_);
  // Calls `recover` and not `finish`, because the moving flag is already held here and `finish`
  // would return `left` at once.
  co_await recovery_.recover();
  // The store is asked again instead of trusting the outcome, since a failed removal of the
  // journal is not reported. Going on would overwrite a journal that is still there.
  const auto left = co_await db_.perform([](Database& d) { return DownloadStore(d).metaValue(DownloadStore::kCombineJournalKey); });
  if (left) throw PlimsaError::invalid(kCutShort);
  if (!held_->claim(unique)) throw PlimsaError::invalid(kBusy);
  // Declared after `moving`, so the downloads are released before the moving flag is given back.
  Claimed claimed(*held_, unique);
  co_return co_await combineClaimed(unique, name, inside, std::move(progress), token);
}

// A missing or busy download stops the whole combine before the folder is made. Later obstacles
// skip just that download, which shows as `downloads` being less than `asked`.
Task<CombineReport> Combiner::combineClaimed(const std::vector<std::int64_t>& ids, const std::string& typedName,
                                             const std::string& inside, CombineProgress progress, CancelToken token) {
  std::vector<DownloadRow> rows;
  for (const auto id : ids) {
    auto row = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadRow(id); });
    if (!row) throw PlimsaError::notFound("download");
    const bool accepted = CombineRecovery::isSettled(*row) && !row->isFolderJob && (!idle_ || co_await idle_(*row));
    if (!accepted) throw PlimsaError::invalid(kBusy);
    rows.push_back(std::move(*row));
  }

  const std::string name = folderName(typedName);
  const std::string parent = normal(inside);
  const std::string target = normal(parent + "/" + name);
  CombineReport report{.folder = target, .asked = static_cast<std::int64_t>(rows.size())};
  const bool existed = co_await Offload::run(
      [&](const Offload::CancelCheck&) {
        // Must be read before the folder is made; it decides whether the cleanup at the end may
        // remove the folder.
        const bool before = exists(target);
        std::error_code error;
        fs::create_directories(target, error);
        if (error) throw FileError::of(error.value(), "created");
        return before;
      },
      {}, pool_);

  struct Kept {
    DownloadRow row;
    CombineJournal journal;
  };
  std::vector<Kept> kept;
  std::set<std::string> taken;
  std::int64_t numberedTotal = 0;
  for (const auto& row : rows) {
    const std::int64_t id = row.id;
    // Counts files whose path another download also names, leaving aside downloads with the source
    // 'folder'. Moving such a file would leave the other download's row pointing at nothing, so
    // the download is skipped.
    const auto shared = co_await db_.perform([id](Database& d) {
      return d.intValue(
          "SELECT count(*) FROM download_files f WHERE f.download_id=?1 AND f.final_path IS NOT NULL AND f.final_path IN "
          "(SELECT o.final_path FROM download_files o WHERE o.download_id <> ?1 AND o.final_path IS NOT NULL\n   AND "
          "o.download_id NOT IN (SELECT id FROM downloads WHERE source IS 'folder'))",
          {id});
    });
    if (shared > 0) continue;
    const auto files = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadFileRows(id); });
    // Planning works on a copy, so a skipped download reserves no names and does not push later
    // items to numbered ones.
    auto names = taken;
    auto plan = co_await Offload::run(
        [&](const Offload::CancelCheck&) { return planCombineMoves(row, files, parent, name, names); }, {}, pool_);
    if (!plan.usable) continue;
    taken = std::move(names);
    numberedTotal += plan.numbered;
    kept.push_back({row, std::move(plan.journal)});
  }

  std::int64_t total = 0;
  for (const auto& k : kept) total += static_cast<std::int64_t>(k.journal.realMoves().size());
  std::int64_t base = 0;
  for (const auto& k : kept) {
    // Cancelling between downloads ends the loop without an error; the report covers those already
    // moved.
    if (token.cancelled()) break;
    const std::string text = k.journal.encode();
    co_await db_.perform([text](Database& d) { DownloadStore(d).setMetaValue(DownloadStore::kCombineJournalKey, text); });
    const auto run = co_await Offload::run(
        [&](const Offload::CancelCheck& stop) { return runCombineMoves(k.journal, stop, fault_, base, progress, total); },
        token, pool_);
    if (run.completed) {
      if (fault_) fault_({CombineFault::Kind::beforeWrite, k.row.id});
      const auto values = k.journal.storeValues();
      const std::int64_t id = k.row.id;
      co_await db_.perform([&](Database& d) {
        DownloadStore store(d);
        store.relocateRows(id, k.journal.destination, k.journal.folder, values.finalPathList(), values.unpackFolder);
        store.setMetaValue(DownloadStore::kCombineJournalKey, std::nullopt);
      });
      const std::string oldRoot = k.row.destination;
      // The rows name the new places and the journal is gone by now, so a stop here leaves at most
      // empty old folders.
      co_await Offload::run([&](const Offload::CancelCheck&) { tidyOldFolders(k.journal, oldRoot); }, {}, pool_);
      report.moved += run.files;
      base += run.done;
      ++report.downloads;
    } else if (run.movedBack) {
      co_await db_.perform([](Database& d) { DownloadStore(d).setMetaValue(DownloadStore::kCombineJournalKey, std::nullopt); });
    } else {
      throw PlimsaError::invalid(kCutShort);
    }
  }
  // The count comes from the plans, so it holds only if every planned download was moved. It is
  // compared with `kept`, so downloads skipped while planning do not turn it to 0.
  report.numbered = report.downloads == static_cast<std::int64_t>(kept.size()) ? numberedTotal : 0;
  // rmdir refuses a folder that is not empty, so anything put there meanwhile stays.
  if (report.downloads == 0 && !existed) ::rmdir(target.c_str());
  co_return report;
}

}  // namespace plimsa
