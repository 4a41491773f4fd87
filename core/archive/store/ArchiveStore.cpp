// Opening an archive folder: the folder and its description, the writer lock, the index
// and its schema, and the repairs a writer makes of what an interrupted seal left.
#include "core/base/Clock.h"
#include "core/archive/store/ArchiveStore.h"

#include <absl/strings/string_view.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/store/WriterLockRegistry.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/DBError.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

constexpr const char* kSideTables[] = {
    "CREATE TABLE IF NOT EXISTS xref_groups(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS sets_b(block_id INTEGER PRIMARY KEY, sets INTEGER NOT NULL, crc INTEGER NOT NULL, "
    "blob BLOB NOT NULL, reach INTEGER)",
    "CREATE TABLE IF NOT EXISTS sets_p(piece INTEGER PRIMARY KEY, block_id INTEGER NOT NULL, sets INTEGER NOT NULL, "
    "crc INTEGER NOT NULL, blob BLOB NOT NULL, reach INTEGER)",
    "CREATE INDEX IF NOT EXISTS sets_p_block ON sets_p(block_id, piece)",
    "CREATE TABLE IF NOT EXISTS list_counts(block_id INTEGER PRIMARY KEY, crc INTEGER NOT NULL, blob BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS mids_dropped(block_id INTEGER PRIMARY KEY, before INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS complete_late(lead INTEGER PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS loose_ids(lo INTEGER PRIMARY KEY, hi INTEGER NOT NULL, blob BLOB NOT NULL)",
    // A fetch asks for the windows near the group's top: found from their ends, not walked
    // to from the group's bottom (and so for the holes, below).
    "CREATE INDEX IF NOT EXISTS loose_ids_hi ON loose_ids(hi)",
    "CREATE TABLE IF NOT EXISTS refiled(number INTEGER PRIMARY KEY, bytes INTEGER NOT NULL, lines INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS cleared(id INTEGER PRIMARY KEY CHECK (id = 0), below INTEGER NOT NULL, "
    "blocks INTEGER NOT NULL DEFAULT 0, rows INTEGER NOT NULL DEFAULT 0, asked INTEGER NOT NULL DEFAULT 0, "
    "parts INTEGER NOT NULL DEFAULT 0, files INTEGER NOT NULL DEFAULT 0, texts INTEGER NOT NULL DEFAULT 0, "
    "descriptions INTEGER NOT NULL DEFAULT 0, malformed INTEGER NOT NULL DEFAULT 0, undated INTEGER NOT NULL DEFAULT 0)",
};

// Ends with the index's format, ArchiveStore::indexFormat.
constexpr const char* kCoreTables =
    "BEGIN IMMEDIATE;\n"
    "CREATE TABLE IF NOT EXISTS blocks(block_id INTEGER PRIMARY KEY, pack INTEGER NOT NULL, offset INTEGER NOT NULL,\n"
    "  length INTEGER NOT NULL, crc INTEGER NOT NULL, format INTEGER NOT NULL, rows INTEGER NOT NULL,\n"
    "  date_min INTEGER NOT NULL, date_max INTEGER NOT NULL, expired INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS blocks_pack ON blocks(pack, offset);\n"
    "CREATE TABLE IF NOT EXISTS staging(lo INTEGER PRIMARY KEY, hi INTEGER NOT NULL, rows INTEGER NOT NULL,\n"
    "  crc INTEGER NOT NULL, blob BLOB NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS coverage(lo INTEGER PRIMARY KEY, hi INTEGER NOT NULL, asked INTEGER NOT NULL,\n"
    "  received INTEGER NOT NULL, state INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 1);\n"
    "CREATE TABLE IF NOT EXISTS holes(lo INTEGER PRIMARY KEY, hi INTEGER NOT NULL, seen_at INTEGER NOT NULL);\n"
    "PRAGMA user_version=3;\n"
    "COMMIT;";

std::string resolvedLockPath(const std::filesystem::path& folder) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(folder, error);
  return ((error ? std::filesystem::absolute(folder).lexically_normal() : resolved) / ArchiveStore::lockFileName).string();
}

}  // namespace

ArchiveStore::ArchiveStore(std::filesystem::path folder, std::string libraryID, std::int64_t groupID, bool readOnly,
                           Options options)
    : folder_(std::move(folder)), readOnly_(readOnly), options_(std::move(options)) {
  if (!options_.unixNow) options_.unixNow = unixSeconds;
  ArchiveFiles::makeFolders(folder_);
  readOrWriteMeta(libraryID, groupID);
  if (!std::filesystem::exists(folder_ / noIndexFileName)) {
    try {
      ArchiveFiles::createFileOnce(folder_ / noIndexFileName, "");
    } catch (const ArchiveError&) {
      // Only a hint to desktop search indexers: the archive works without it.
    }
  }
  try {
    bool firstWriter = false;
    if (!readOnly_) {
      const std::string path = resolvedLockPath(folder_);
      firstWriter = WriterLockRegistry::acquire(path);
      lockPath_ = path;
    }
    openIndex();
    prepareSchema();
    if (!readOnly_) {
      // Another writer of this process may be in the middle of a seal: only the open that
      // took the lock may cut pack tails.
      if (firstWriter) recoverPacks();
      backfillListCounts();
    }
  } catch (...) {
    statements_.clear();
    db_ = SQLiteHandle();
    if (lockPath_) WriterLockRegistry::release(*lockPath_);
    throw;
  }
}

ArchiveStore::~ArchiveStore() {
  statements_.clear();
  db_ = SQLiteHandle();
  if (lockPath_) WriterLockRegistry::release(*lockPath_);
}

bool ArchiveStore::writerOpen(const std::filesystem::path& folder) { return holdsWriterLock(resolvedLockPath(folder)); }

bool ArchiveStore::holdsWriterLock(const std::string& lockPath) { return WriterLockRegistry::holds(lockPath); }

void ArchiveStore::readOrWriteMeta(const std::string& libraryID, std::int64_t groupID) {
  const auto path = folder_ / Meta::fileName;
  for (int attempt = 0;; ++attempt) {
    bool tooLarge = false;
    const auto text = ArchiveFiles::readSmallFile(path, Meta::maxFileSize, tooLarge);
    if (!text) {
      // Only a description that is not there is written; one that cannot be read is an
      // error of its own, never a reason to replace it.
      Meta fresh;
      fresh.format = format;
      fresh.libraryID = libraryID;
      fresh.groupID = groupID;
      fresh.created = isoDateUTC(unixNow());
      if (ArchiveFiles::createFileOnce(path, fresh.encode()) || attempt > 0) {
        meta_ = std::move(fresh);
        return;
      }
      continue;  // another opener wrote it first: read theirs
    }
    const auto meta = tooLarge ? std::nullopt : Meta::decode(*text);
    if (!meta) throw ArchiveError::damaged("meta.json does not read");
    if (meta->format > format) throw ArchiveError::newerFormat(meta->format);
    if (meta->libraryID != libraryID || meta->groupID != groupID) {
      throw ArchiveError::wrongArchive("made for library " + meta->libraryID + " group " + decimal(meta->groupID));
    }
    meta_ = *meta;
    return;
  }
}

void ArchiveStore::openIndex() {
  db_ = openConnection((folder_ / indexFileName).string(),
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  // Every lock this connection waits for (another opener's, a reader's) is waited for up to
  // 5 seconds.
  sqlite3_busy_timeout(db_.get(), 5000);
  // A new file's switch to WAL can be refused at once, without that wait, when another
  // opener of the same archive switches at the same moment (a list or a count read opened
  // beside a refresh): try again for the same 5 seconds, with pauses growing to 20 ms like
  // SQLite's own busy handler.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int pauses = 0;
  executeRetryingBusy(db_.get(), "PRAGMA journal_mode=WAL;", [&] {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(++pauses, 20)));
    return true;
  });
  execute(db_.get(), "PRAGMA synchronous=NORMAL;");
  execute(db_.get(), "PRAGMA temp_store=FILE;");
}

void ArchiveStore::prepareSchema() {
  const std::int64_t version = intValue("PRAGMA user_version");
  if (version > indexFormat) throw ArchiveError::newerFormat(version);
  for (const char* sql : kSideTables) execute(db_.get(), sql);
  // The highest last number of the sets in a blob or piece of set totals, which an index of
  // an earlier writer lacks: its totals keep no reach (null), as do those its writer may
  // still add, and such a block is read to know.
  for (const char* table : {"sets_b", "sets_p"}) {
    const std::string has = std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name = 'reach'";
    if (intValue(has) != 0) continue;
    try {
      execute(db_.get(), std::string("ALTER TABLE ") + table + " ADD COLUMN reach INTEGER");
    } catch (const DBError&) {
      if (intValue(has) == 0) throw;  // another opener added it meanwhile otherwise
    }
  }
  // The reach is read for every block near a fetch's windows, and a row's later columns lie
  // past its blob: without these indexes each read walks the blob's overflow pages.
  execute(db_.get(), "CREATE INDEX IF NOT EXISTS sets_b_reach ON sets_b(block_id, reach)");
  execute(db_.get(), "CREATE INDEX IF NOT EXISTS sets_p_reach ON sets_p(block_id, reach)");
  migrateOldSetTotals();
  if (version != indexFormat) {
    try {
      execute(db_.get(), kCoreTables);
    } catch (...) {
      try {
        execute(db_.get(), "ROLLBACK");
      } catch (const DBError&) {
        // Nothing was open to roll back; the first error is the one to report.
      }
      throw;
    }
  }
  execute(db_.get(), "CREATE INDEX IF NOT EXISTS holes_hi ON holes(hi)");
}

void ArchiveStore::migrateOldSetTotals() {
  if (intValue("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='sets_x'") == 0) return;
  std::vector<SetAggregate> sets;
  {
    Statement& s = statement(
        "SELECT lead, parts_seen, parts_total, files, bytes, par2, archives, complete, date_lo, date_hi, first_num, "
        "last_num FROM sets_x");
    ResetOnExit guard(s);
    while (s.step()) {
      SetAggregate a;
      a.lead = s.columnInt(0);
      a.partsSeen = s.columnInt(1);
      a.partsTotal = s.columnInt(2);
      a.files = s.columnInt(3);
      a.bytes = s.columnInt(4);
      a.par2 = s.columnInt(5);
      a.archives = s.columnInt(6);
      a.complete = s.columnInt(7) != 0;
      a.dateLo = s.columnInt(8);
      a.dateHi = s.columnInt(9);
      a.firstNumber = s.columnInt(10);
      a.lastNumber = s.columnInt(11);
      a.filesComplete = a.complete ? a.files : 0;
      sets.push_back(a);
    }
  }
  transaction([&] {
    mergeSets(sets, std::nullopt, nullptr);
    statement("DROP TABLE sets_x").run();
  });
  // The cached statement over the dropped table cannot run again.
  statements_.clear();
}

void ArchiveStore::recoverPacks() {
  struct Placed {
    std::int64_t id;
    std::int64_t offset;
    std::int64_t length;
  };
  const std::vector<int> present = packNumbers();
  for (const int pack : present) {
    const auto path = packPath(pack);
    const auto size = ArchiveFiles::sizeOf(path);
    if (!size) continue;
    std::vector<Placed> placed;
    {
      Statement& s = statement("SELECT block_id, offset, length FROM blocks WHERE pack = ? ORDER BY offset");
      ResetOnExit guard(s);
      s.bindInt(1, pack);
      while (s.step()) placed.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2)});
    }
    std::int64_t end = packHeadSize;
    for (const Placed& p : placed) {
      // A row whose place cannot lie in this file (below the head, negative, or an end
      // beyond any file) is as lost as one whose bytes are cut off.
      std::int64_t blockEnd = 0;
      const bool sane = p.offset >= packHeadSize && p.length >= 0 && !__builtin_add_overflow(p.offset, p.length, &blockEnd);
      if (!sane || blockEnd > *size) {
        dropSealedBlock(p.id, stagedWindows(p.id));
        lostBlocks_.push_back(p.id);
      } else {
        end = std::max(end, blockEnd);
      }
    }
    if (end < *size) {
      if (::truncate(path.c_str(), static_cast<off_t>(end)) != 0) {
        throw ArchiveError::fromErrno(errno, "truncate " + path.string());
      }
      cutBytes_ += *size - end;
    }
  }
  std::vector<std::int64_t> orphans;
  {
    Statement& s = statement("SELECT block_id, pack FROM blocks ORDER BY block_id");
    ResetOnExit guard(s);
    while (s.step()) {
      if (!std::binary_search(present.begin(), present.end(), s.columnInt(1))) orphans.push_back(s.columnInt(0));
    }
  }
  for (const std::int64_t id : orphans) {
    dropSealedBlock(id, stagedWindows(id));
    lostBlocks_.push_back(id);
  }
}

void ArchiveStore::backfillListCounts() {
  std::vector<std::int64_t> missing;
  {
    Statement& s =
        statement("SELECT block_id FROM blocks WHERE block_id NOT IN (SELECT block_id FROM list_counts) ORDER BY block_id");
    ResetOnExit guard(s);
    while (s.step()) missing.push_back(s.columnInt(0));
  }
  for (const std::int64_t id : missing) {
    std::vector<ArchiveUnitCounts> counts;
    try {
      const auto info = block(id);
      if (!info || info->format > ArchiveBlock::format) continue;
      const Bytes bytes = readPack(*info, 0, info->length);
      if (CRC32::checksumBytes(bytes) != info->crc) continue;
      const auto rows = ArchiveBlock::rows(bytes, id);
      counts = ArchiveUnitCounts::perSubBlock(id, rows);
    } catch (const ArchiveError&) {
      // A block that does not read keeps no counts; the next writer open tries again, and
      // the lists count it from its rows meanwhile.
      continue;
    }
    transaction([&] { saveListCounts(id, counts); });
  }
}

Statement& ArchiveStore::statement(std::string_view sql) {
  // Debian's Abseil has a string_view of its own.
  const auto it = statements_.find(absl::string_view(sql.data(), sql.size()));
  if (it != statements_.end()) {
    it->second->reset();
    return *it->second;
  }
  auto prepared = std::make_unique<Statement>(db_.get(), sql);
  Statement& s = *prepared;
  statements_.emplace(std::string(sql), std::move(prepared));
  return s;
}

std::int64_t ArchiveStore::intValue(std::string_view sql) {
  Statement& s = statement(sql);
  ResetOnExit guard(s);
  if (!s.step()) return 0;
  return s.columnInt(0);
}

void ArchiveStore::rollbackQuietly() noexcept {
  // The first error is the one to report; a failed ROLLBACK adds nothing to it.
  sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void ArchiveStore::refuseWhenReadOnly() const {
  if (readOnly_) throw ArchiveError::readOnly();
}

std::int64_t ArchiveStore::unixNow() const { return options_.unixNow(); }

void ArchiveStore::probe(SealStep step) const {
  if (sealProbe) sealProbe(step);
}

}  // namespace plimsa
