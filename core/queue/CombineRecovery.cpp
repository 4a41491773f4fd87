/*
 * Settles the single stored combine journal: it is dropped, left, or acted on. `finish` takes the
 * moving flag and hands over to `recover`, which decodes the text, checks that it still names the
 * same download, claims that download and compares its rows with the journal before a file is
 * touched. The moves that `trusted` keeps go to completeCombineMoves on the pool. Rows are written
 * before the journal is removed, so a stop between the two is recognised by `storeMatches` at the
 * next attempt. Exceptions from the database calls turn into outcomes here.
 */
#include "core/queue/CombineRecovery.h"

#include <syslog.h>

#include <filesystem>

#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/CombineMoves.h"
#include "core/queue/DownloadStore.h"
#include "core/platform/PathFacts.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

using paths::normal;

constexpr const char* kKey = DownloadStore::kCombineJournalKey;

// The root itself does not count, so a move cannot name the whole root or the combined folder as
// its item.
bool strictlyInside(const std::string& path, const std::string& root) {
  return normal(path) != normal(root) && SafeFileName::isInside(path, root);
}

// Gives the moving flag back on every way out of the coroutine. Build it after beginMoving
// returned true; otherwise it would end a move that belongs to someone else.
class EndMoving {
 public:
  explicit EndMoving(HeldDownloads& held) : held_(held) {}
  ~EndMoving() { held_.endMoving(); }
  EndMoving(const EndMoving&) = delete;
  EndMoving& operator=(const EndMoving&) = delete;

 private:
  HeldDownloads& held_;
};

// Paths are compared as exact strings, not normalized. A file that has no row any more, or an
// unpack folder the row does not name, makes the whole answer false.
bool storeMatches(const CombineJournal& journal, const DownloadRow& row, const std::vector<DownloadFileRow>& files) {
  if (row.destination != journal.destination) return false;
  for (const auto& move : journal.realMoves()) {
    if (move.file) {
      const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.id == *move.file; });
      if (file == files.end() || file->finalPath != move.to) return false;
    } else if (row.unpackFolder != move.to) {
      return false;
    }
  }
  return true;
}

}  // namespace

CombineRecovery::CombineRecovery(Database& db, std::shared_ptr<HeldDownloads> held, Movable movable,
                                 asio::any_io_executor pool)
    : db_(db), held_(std::move(held)), movable_(std::move(movable)), pool_(std::move(pool)) {}

bool CombineRecovery::isSettled(const DownloadRow& row) {
  if (row.state != DownloadState::done && row.state != DownloadState::doneDamaged) return false;
  switch (row.stage) {
    case PostStage::waiting:
    case PostStage::checking:
    case PostStage::fetchingRepairFiles:
    case PostStage::repairing:
    case PostStage::unpacking:
      return false;
    // A stage that is not listed above counts as settled, so a new working stage has to be added
    // to the list.
    default:
      return true;
  }
}

// Copies the journal and refilters its moves, so the other fields stay as read. With a target of
// /d/C, a `to` of /d/C/a.mkv passes, while /d/C/x/a.mkv fails because its parent is not the
// target.
CombineJournal CombineRecovery::trusted(const CombineJournal& journal, const std::string& oldRoot,
                                        std::vector<CombineJournal::Move>* ignored) {
  CombineJournal kept = journal;
  kept.moves.clear();
  const std::string target = journal.target();
  // The folder name must come through sanitize unchanged. The empty test stands apart because an
  // empty name could equal the empty fallback.
  const bool plainFolder = !journal.folder.empty() && journal.folder == SafeFileName::sanitize(journal.folder, "") &&
                           fs::path(journal.destination).is_absolute() && strictlyInside(target, journal.destination);
  for (const auto& move : journal.moves) {
    const bool intoTarget = plainFolder && fs::path(move.to).is_absolute() &&
                            normal(fs::path(move.to).parent_path().string()) == normal(target) &&
                            strictlyInside(move.to, target);
    // An entry that moves nothing needs no root test. With an empty `oldRoot` every real move is
    // refused.
    const bool fromRoot =
        !move.moves() || (fs::path(move.from).is_absolute() && !oldRoot.empty() && strictlyInside(move.from, oldRoot));
    if (intoTarget && fromRoot) {
      kept.moves.push_back(move);
    } else if (ignored != nullptr) {
      ignored->push_back(move);
    }
  }
  return kept;
}

Task<void> CombineRecovery::dropJournal() {
  try {
    co_await db_.perform([](Database& d) { DownloadStore(d).setMetaValue(kKey, std::nullopt); });
  } catch (const std::exception&) {
    // Left for the next attempt, which finds it settled or gone.
  }
}

Task<CombineRecovery::Outcome> CombineRecovery::finish() {
  if (!held_->beginMoving()) co_return Outcome::left;
  EndMoving end(*held_);
  co_return co_await recover();
}

Task<CombineRecovery::Outcome> CombineRecovery::recover() {
  std::optional<std::string> text;
  try {
    text = co_await db_.perform([](Database& d) { return DownloadStore(d).metaValue(kKey); });
  } catch (const std::exception&) {
    co_return Outcome::none;
  }
  if (!text) co_return Outcome::none;

  const auto read = CombineJournal::decode(*text);
  if (!read) {
    co_await dropJournal();
    co_return Outcome::dropped;
  }
  const std::int64_t id = read->download;
  std::optional<DownloadRow> row;
  try {
    row = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadRow(id); });
  } catch (const std::exception&) {
    row.reset();
  }
  // A row with the same id but another creation time is a different download, so the journal's
  // paths do not apply to it. A journal without a creation time is matched by id alone.
  if (!row || (read->created && *read->created != row->createdAt)) {
    co_await dropJournal();
    co_return Outcome::dropped;
  }

  const std::int64_t ids[] = {id};
  if (!held_->claim(ids)) co_return Outcome::left;
  // Built after the claim succeeded, so a refused claim does not release another holder's.
  HeldDownloads::Release release(*held_, id);

  bool movable = false;
  try {
    // The row is tested first, then the callback is asked; an empty callback counts as a yes and a
    // throwing one as a no.
    movable = isSettled(*row) && (!movable_ || co_await movable_(*row));
  } catch (const std::exception&) {
    movable = false;
  }
  if (!movable) co_return Outcome::left;

  std::vector<DownloadFileRow> files;
  try {
    files = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadFileRows(id); });
  } catch (const std::exception&) {
    files.clear();
  }
  if (storeMatches(*read, *row, files)) {
    co_await dropJournal();
    co_return Outcome::alreadyDone;
  }

  std::vector<CombineJournal::Move> ignored;
  const CombineJournal journal = trusted(*read, row->destination, &ignored);
  for (const auto& move : ignored) {
    ::syslog(LOG_NOTICE, "Veldrian: a combine journal named a move it may not make; it was left alone: %s -> %s",
             move.from.c_str(), move.to.c_str());
  }
  const auto values = journal.storeValues();
  const auto moves = journal.realMoves();
  // Turns a failed write into false, so that after finished moves the journal can stay for another
  // attempt.
  const auto write = [&](const CombineJournal::StoreValues& store) -> Task<bool> {
    try {
      co_await db_.perform([&](Database& d) {
        DownloadStore(d).relocateRows(id, journal.destination, journal.folder, store.finalPathList(), store.unpackFolder);
      });
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  };
  if (moves.empty()) {
    co_await write(values);
    co_await dropJournal();
    co_return Outcome::completed;
  }

  // The lambda may capture by reference because this coroutine waits for its result and keeps the
  // locals alive.
  const auto outcome = co_await Offload::run(
      [&](const Offload::CancelCheck&) { return completeCombineMoves(journal, moves, values); }, {}, pool_);
  if (outcome.completed) {
    // The outcome's paths are written, not `values`: an item may have ended under a numbered name,
    // or have none because it was deleted.
    if (!co_await write({outcome.finalPaths, outcome.unpackFolder})) co_return Outcome::left;
    const std::string oldRoot = row->destination;
    // The old folders go after the rows have stopped naming them.
    co_await Offload::run([&](const Offload::CancelCheck&) { tidyOldFolders(journal, oldRoot); }, {}, pool_);
    co_await dropJournal();
    co_return Outcome::completed;
  }
  if (outcome.movedBack) {
    co_await dropJournal();
    co_return Outcome::movedBack;
  }
  co_return Outcome::left;
}

}  // namespace plimsa
