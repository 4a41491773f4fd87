/*
 * Keeps header fetches as rows of the fetch_jobs table and reads them back as FetchJob values.
 * States are compared by their stored numbers: below `done` a job can still be claimed, from
 * `done` on it is finished and may be pruned. No resume position is stored; what a job still has
 * to fetch is worked out afresh from its spans and the group's fetched ranges. A claim writes the
 * owner and the time together, and a release sets that time to 0 while the state stays.
 */
#include "core/refresh/library/FetchJobs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "core/db/QuerySupport.h"
#include "core/db/SQLiteHandle.h"
#include "core/net/ArticleNumbers.h"
#include "core/db/Coverage.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// readJob reads these columns by position, 0 to 9, so a column added, removed or moved here must
// change there too.
constexpr const char* kJobColumns = "id, group_id, mode, spans, total, stored, state, paused_reason, updated_at, owner";

std::int64_t raw(FetchJobState state) { return FetchJobStates::rawValue(state); }

// The four placeholders are filled by readUnfinishedJobs. The text is shared because fetchJobs
// runs it on the library's connection and fetchJobsAside on one of its own.
const std::string kUnfinishedJobsSQL =
    std::string("SELECT ") + kJobColumns + " FROM fetch_jobs WHERE state IN (?,?,?,?) ORDER BY id";
constexpr int kJobsAsideBusyMs = 500;

// The statement must be standing on a row selected with kJobColumns.
FetchJob readJob(const Statement& s) {
  FetchJob job;
  job.id = s.columnInt(0);
  job.groupID = s.columnInt(1);
  // A stored mode that cannot be read becomes an update, so the row still loads and its spans can
  // still be resumed.
  job.mode = RefreshMode::fromStored(s.columnText(2)).value_or(RefreshMode::update());
  job.spans = FetchJob::spansFromText(s.columnText(3));
  job.total = s.columnInt(4);
  job.stored = s.columnInt(5);
  job.state = FetchJobStates::fromStored(s.columnInt(6));
  job.pausedReason = s.columnOptionalText(7);
  job.updatedAt = s.columnInt(8);
  job.owner = s.columnOptionalText(9);
  return job;
}

// Copies the rows out, so the caller may reset or destroy the statement, or write to the table, as
// soon as this returns.
std::vector<FetchJob> readUnfinishedJobs(Statement& s) {
  s.bind({raw(FetchJobState::running), raw(FetchJobState::pausedByUser), raw(FetchJobState::pausedDisk),
          raw(FetchJobState::pausedNetwork)});
  std::vector<FetchJob> jobs;
  while (s.step()) jobs.push_back(readJob(s));
  return jobs;
}

std::vector<ArticleRange> fetchedRanges(Database& db, std::int64_t groupID) {
  std::vector<ArticleRange> ranges;
  for (const auto& [lo, hi] : db.fetchedRanges(groupID)) ranges.push_back({lo, hi});
  return ranges;
}

// True when some number of the job lies outside `covered`. With 1 to 250 covered, a job of 100 to
// 200 has nothing left, while one of 200 to 300 still misses 251 to 300. A job without spans has
// nothing left.
bool anythingLeft(const FetchJob& job, std::span<const ArticleRange> covered) {
  return std::any_of(job.spans.begin(), job.spans.end(), [&](const RefreshSpan& span) {
    return !uncoveredSpans(span.lo, span.hi, covered).empty();
  });
}

}  // namespace

std::string fetchJobOwner() { return query::decimal(::getpid()); }

std::int64_t createFetchJob(Database& db, std::int64_t groupID, const RefreshMode& mode,
                            std::span<const RefreshSpan> spans, std::int64_t now) {
  std::vector<RefreshSpan> kept;
  std::int64_t total = 0;
  for (const auto& span : spans) {
    // Spans without the flag, such as the rescan an update adds, are left out of both the stored
    // spans and the total, so a resumed job does not ask for them.
    if (!span.record) continue;
    kept.push_back(span);
    total = ArticleNumbers::add(total, ArticleNumbers::count(span.lo, span.hi));
  }
  return db.transaction([&] {
    std::vector<ArticleRange> covered = fetchedRanges(db, groupID);
    for (const auto& span : kept) covered.push_back({span.lo, span.hi});
    // The new spans can fall anywhere among the fetched ranges, so the joined list is put in
    // ascending order before uncoveredSpans gets it.
    std::sort(covered.begin(), covered.end(), [](const ArticleRange& a, const ArticleRange& b) { return a.lo < b.lo; });
    // This runs before the insert, so the new job cannot find and cancel itself. With 1 to 100
    // fetched and 101 to 200 requested, an older job of 50 to 150 is cancelled, but one of 150 to
    // 250 stays for its last 50 numbers.
    for (const auto& job : fetchJobs(db)) {
      if (job.groupID != groupID || anythingLeft(job, covered)) continue;
      query::runWith(db.prepared("UPDATE fetch_jobs SET state=?, paused_reason='A newer fetch took its place.', "
                                 "updated_at=? WHERE id=?"),
                     {raw(FetchJobState::cancelled), now, job.id});
    }
    query::runWith(db.prepared("INSERT INTO fetch_jobs(group_id, mode, spans, total, stored, state, created_at, "
                               "updated_at, owner) VALUES(?,?,?,?,0,?,?,?,?)"),
                   {groupID, mode.stored(), FetchJob::spansText(kept), total, raw(FetchJobState::running), now, now,
                    fetchJobOwner()});
    // The row id belongs to the connection's latest insert, so it is read before anything else can
    // insert.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.connection()));
  });
}

// The state test sits in the UPDATE itself, so a finished job keeps its state and owner. A claim
// also clears the reason of an earlier pause.
bool claimFetchJob(Database& db, std::int64_t id, std::int64_t now) {
  query::runWith(db.prepared("UPDATE fetch_jobs SET state=?, paused_reason=NULL, updated_at=?, owner=? WHERE id=? "
                             "AND state < ?"),
                 {raw(FetchJobState::running), now, fetchJobOwner(), id, raw(FetchJobState::done)});
  // Counts the rows of the statement just run, so no other write may come between. It is 0 for a
  // missing id or a finished job.
  return sqlite3_changes(db.connection()) > 0;
}

FetchJobClaim claimFetchJobIfFree(Database& db, std::int64_t id, std::int64_t now) {
  return db.transaction([&] {
    const auto job = fetchJob(db, id);
    if (!job || raw(job->state) >= raw(FetchJobState::done)) return FetchJobClaim::ended;
    if (FetchJob::heldElsewhere(*job, now)) return FetchJobClaim::heldElsewhere;
    return claimFetchJob(db, id, now) ? FetchJobClaim::claimed : FetchJobClaim::ended;
  });
}

std::optional<FetchJobStatus> fetchJobState(Database& db, std::int64_t id) {
  Statement& s = db.prepared("SELECT state, paused_reason FROM fetch_jobs WHERE id=?");
  // The database keeps the prepared statement; one left standing on a row would hold its read
  // open, so it is reset on every way out.
  ResetOnExit guard(s);
  s.bind({id});
  if (!s.step()) return std::nullopt;
  return FetchJobStatus{FetchJobStates::fromStored(s.columnInt(0)), s.columnOptionalText(1)};
}

// Sets the state by id alone, without looking at the current one. An absent reason is stored as
// NULL and so clears the old one, and a missing id changes nothing.
void setFetchJobState(Database& db, std::int64_t id, FetchJobState state, const std::optional<std::string>& reason,
                      std::int64_t now) {
  const SQLValue why = orNull(reason);
  query::runWith(
      db.prepared("UPDATE fetch_jobs SET state=?, paused_reason=?, updated_at=?, attempts=attempts+? WHERE id=?"),
      {raw(state), why, now, std::int64_t{state == FetchJobState::pausedNetwork ? 1 : 0}, id});
}

void releaseFetchJob(Database& db, std::int64_t id) {
  query::runWith(db.prepared("UPDATE fetch_jobs SET updated_at=0 WHERE id=?"), {id});
}

std::optional<FetchJob> fetchJob(Database& db, std::int64_t id) {
  Statement& s = db.prepared(std::string("SELECT ") + kJobColumns + " FROM fetch_jobs WHERE id=?");
  ResetOnExit guard(s);
  s.bind({id});
  if (!s.step()) return std::nullopt;
  return readJob(s);
}

std::vector<FetchJob> fetchJobs(Database& db) {
  Statement& s = db.prepared(kUnfinishedJobsSQL);
  ResetOnExit guard(s);
  return readUnfinishedJobs(s);
}

std::vector<FetchJob> fetchJobsAside(const std::string& path) {
  const SQLiteHandle connection = openConnection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // A reader of a library in WAL mode waits for nobody but the rare rebuild of the log's
  // index; that wait stays short.
  sqlite3_busy_timeout(connection.get(), kJobsAsideBusyMs);
  // Declared after the connection and so destroyed before it: the statement is finalized before
  // its connection closes.
  Statement s(connection.get(), kUnfinishedJobsSQL);
  return readUnfinishedJobs(s);
}

// A job of 100 to 200 in a group that holds 120 to 150 gives 151 to 200, then 100 to 119. The
// pieces are marked to be recorded, as the job's own spans were.
std::vector<RefreshSpan> remainingSpans(Database& db, const FetchJob& job) {
  const std::vector<ArticleRange> fetched = fetchedRanges(db, job.groupID);
  std::vector<RefreshSpan> left;
  for (const auto& span : job.spans) {
    for (const auto& piece : uncoveredSpans(span.lo, span.hi, fetched)) left.push_back({piece.lo, piece.hi, true});
  }
  return newestFirst(left);
}

// The inner query picks the 50 highest ids among the group's finished jobs and the rest of the
// finished ones go: of 53, the three with the lowest ids. The number matches
// kFinishedFetchJobsKept.
void pruneFetchJobs(Database& db, std::int64_t groupID) {
  query::runWith(db.prepared("DELETE FROM fetch_jobs WHERE group_id=? AND state >= ? AND id NOT IN\n"
                             "  (SELECT id FROM fetch_jobs WHERE group_id=? AND state >= ? ORDER BY id DESC LIMIT 50)"),
                 {groupID, raw(FetchJobState::done), groupID, raw(FetchJobState::done)});
}

}  // namespace plimsa
