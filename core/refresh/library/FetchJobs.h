// Fetch jobs: every header refresh of a group that runs as a job is one row of the
// library's fetch_jobs table, so that an interrupted refresh resumes later from the numbers
// still missing, a newer refresh replaces an older one it covers, and two processes sharing
// one library never work on the same job at once (the lease, FetchJob::heldElsewhere).
//
// Every function runs on the library database's thread (inside Database::perform) and
// throws DBError when a statement fails. Times are whole seconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/db/Database.h"
#include "core/db/RefreshRecords.h"

namespace plimsa {

// Why a job stopped, as fetchJobState reads it.
struct FetchJobStatus {
  FetchJobState state = FetchJobState::running;
  std::optional<std::string> reason;
  friend bool operator==(const FetchJobStatus&, const FetchJobStatus&) = default;
};

enum class FetchJobClaim { claimed, heldElsewhere, ended };

namespace FetchJobReasons {
inline constexpr const char* replaced = "A newer fetch took its place.";
inline constexpr const char* diskFull = "The disk is full.";
inline constexpr const char* capReached = "The header limit of the group was reached.";
}  // namespace FetchJobReasons

// How many finished jobs of a group pruneFetchJobs keeps.
inline constexpr std::int64_t kFinishedFetchJobsKept = 50;

// This process's id in decimal: the owner written into the jobs it holds.
std::string fetchJobOwner();

// Records a new running job of the spans whose `record` flag is set, owned by this process,
// and returns its id. Older unfinished jobs of the group that the new spans and the group's
// fetched ranges cover entirely are cancelled as replaced. All in one transaction: a crash
// leaves either everything or nothing.
std::int64_t createFetchJob(Database& db, std::int64_t groupID, const RefreshMode& mode,
                            std::span<const RefreshSpan> spans, std::int64_t now);

// Takes an unfinished job over for this process; false when it is missing or finished. It
// does not look at the lease: see claimFetchJobIfFree.
bool claimFetchJob(Database& db, std::int64_t id, std::int64_t now);

// Takes the job over only when it is unfinished and no other living process holds its
// lease, checked and claimed in one transaction so that two processes cannot both win.
FetchJobClaim claimFetchJobIfFree(Database& db, std::int64_t id, std::int64_t now);

std::optional<FetchJobStatus> fetchJobState(Database& db, std::int64_t id);

// Pausing for the network counts one more attempt.
void setFetchJobState(Database& db, std::int64_t id, FetchJobState state, const std::optional<std::string>& reason,
                      std::int64_t now);

// Gives the lease up (updated_at 0).
void releaseFetchJob(Database& db, std::int64_t id);

std::optional<FetchJob> fetchJob(Database& db, std::int64_t id);

// Every unfinished job, oldest first.
std::vector<FetchJob> fetchJobs(Database& db);
// The same, read on a read-only connection of its own to the library file at `path`: the read
// never queues behind the library's writer, whatever that is doing, and sees what it has
// committed. Blocking. Throws DBError.
std::vector<FetchJob> fetchJobsAside(const std::string& path);

// The numbers of the job that the group's fetched ranges do not hold yet, newest first.
std::vector<RefreshSpan> remainingSpans(Database& db, const FetchJob& job);

// Keeps the newest 50 finished jobs of the group; unfinished jobs are never deleted.
void pruneFetchJobs(Database& db, std::int64_t groupID);

}  // namespace plimsa
