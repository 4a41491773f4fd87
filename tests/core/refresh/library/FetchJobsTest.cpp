/*
 * Checks the fetch job records in a scratch SQLite database: creating, claiming, pausing, listing
 * and pruning them, and working out what is left to fetch. Creating a job also cancels older
 * unfinished jobs of its group whose remaining numbers it covers. A job's owner is a process id
 * and updated_at its last touch; together they form a lease that decides whether another process
 * may take the job. Times are passed in, so lease limits are tested to the second without waiting.
 */
#include "core/refresh/library/FetchJobs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/db/DBError.h"
#include "core/db/QuerySupport.h"
#include "support/ChildProcess.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using Spans = std::vector<RefreshSpan>;
// A fixed time, so stored timestamps can be compared as exact text.
constexpr std::int64_t kNow = 1700000000;

class FetchJobsTest : public ::testing::Test {
 protected:
  // The order of these members matters: the database lies in the folder, and the library and both
  // groups are made in the database.
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  test::LibraryFixture lib{db};
  std::int64_t group = lib.group("alt.binaries.test");
  std::int64_t other = lib.group("alt.binaries.other");

  // Marks numbers as fetched directly in the table, without running a refresh.
  void fetched(std::int64_t groupID, std::int64_t lo, std::int64_t hi) {
    query::runWith(db.prepared("INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(?,?,?)"), {groupID, lo, hi});
  }
  std::int64_t job(std::int64_t groupID, Spans spans, std::int64_t now = kNow) {
    return createFetchJob(db, groupID, RefreshMode::update(), spans, now);
  }
  // One column of a job's row as text.
  std::string column(std::int64_t id, const std::string& name) {
    // The column name is spliced in because SQL cannot bind one. The coalesce makes SQL NULL read
    // as "NULL", distinct from an empty string and from a missing row.
    Statement s(db.connection(), "SELECT coalesce(" + name + ", 'NULL') FROM fetch_jobs WHERE id=?");
    s.bind({id});
    return s.step() ? s.columnText(0) : "(no row)";
  }
  std::string row(std::int64_t id) {
    return column(id, "spans") + "|" + column(id, "total") + "|" + column(id, "stored") + "|" + column(id, "owner");
  }
  // For jobs that must exist: value() throws when there is no such job.
  FetchJobState state(std::int64_t id) { return fetchJobState(db, id).value().state; }
  // Writes raw column values, including ones that the job functions are not expected to store,
  // such as state 9 or a foreign owner.
  void set(std::int64_t id, const std::string& assignments) {
    db.execute("UPDATE fetch_jobs SET " + assignments + " WHERE id=" + query::decimal(id));
  }
};

TEST_F(FetchJobsTest, StoresTheRecordSpansAsText) {
  const std::string pid = query::decimal(::getpid());
  // Only spans flagged for the record are stored and counted: 901-1000 gives a total of 100, while
  // 1-500 leaves no trace.
  const auto id = createFetchJob(db, group, RefreshMode::fetch(FetchAmount::newest(200)),
                                 Spans{{901, 1000, true}, {1, 500, false}}, kNow);
  EXPECT_EQ(row(id), "901-1000|100|0|" + pid);
  EXPECT_EQ(column(id, "mode"), "fetch newest:200");
  EXPECT_EQ(column(id, "state"), "0");
  EXPECT_EQ(column(id, "created_at"), "1700000000");
  EXPECT_EQ(column(id, "updated_at"), "1700000000");
  EXPECT_EQ(column(id, "paused_reason"), "NULL");

  const auto two = job(group, Spans{{100, 199, true}, {200, 299, false}, {300, 399, true}});
  EXPECT_EQ(row(two), "100-199,300-399|200|0|" + pid);
  // The text holds no flag, so spans read back are all marked as recorded.
  EXPECT_EQ(fetchJob(db, two)->spans, (Spans{{100, 199, true}, {300, 399, true}}));
}

TEST_F(FetchJobsTest, HugeServerNumbersSaturateTheTotal) {
  // The first span alone counts INT64_MAX numbers; the six of the second would overflow the sum,
  // which has to stop at the maximum instead.
  const auto id = job(group, Spans{{1, INT64_MAX, true}, {INT64_MAX - 5, INT64_MAX, true}});
  EXPECT_EQ(fetchJob(db, id)->total, INT64_MAX);
}

TEST_F(FetchJobsTest, ANewerJobCancelsOlderJobsItCovers) {
  // With 1-50 already fetched, the job for 1-100 only lacks 51-100, which the newer job covers.
  // The job for 1-200 also lacks 101-200, so it goes on.
  fetched(group, 1, 50);
  const auto partly = job(group, Spans{{1, 200, true}});
  const auto covered = job(group, Spans{{1, 100, true}});
  const auto elsewhere = job(other, Spans{{51, 100, true}});
  const auto unrecorded = job(group, Spans{{301, 400, true}});
  const auto newer = job(group, Spans{{51, 100, true}, {301, 400, false}}, kNow + 5);

  EXPECT_EQ(fetchJobState(db, covered), (FetchJobStatus{FetchJobState::cancelled, "A newer fetch took its place."}));
  EXPECT_EQ(column(covered, "updated_at"), "1700000005");
  EXPECT_EQ(state(partly), FetchJobState::running);
  EXPECT_EQ(state(elsewhere), FetchJobState::running);
  EXPECT_EQ(state(unrecorded), FetchJobState::running);  // spans without record cover nothing
  EXPECT_EQ(state(newer), FetchJobState::running);
}

TEST_F(FetchJobsTest, FinishedJobsAreNotReplacedAgain) {
  const auto done = job(group, Spans{{1, 100, true}});
  // The next job covers the same span, but a finished job must keep its state and get no reason
  // for a replacement.
  setFetchJobState(db, done, FetchJobState::done, std::nullopt, kNow);
  job(group, Spans{{1, 100, true}});
  EXPECT_EQ(fetchJobState(db, done), (FetchJobStatus{FetchJobState::done, std::nullopt}));
}

TEST_F(FetchJobsTest, AFailedInsertLeavesNeitherTheNewJobNorTheReplacement) {
  const auto old = job(group, Spans{{1, 100, true}});
  // RAISE(FAIL) ends the statement without undoing the transaction's earlier changes, so a
  // cancellation already made for the old job must be rolled back by createFetchJob itself.
  db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON fetch_jobs BEGIN SELECT RAISE(FAIL, 'no room'); END");
  EXPECT_THROW(job(group, Spans{{1, 100, true}}), DBError);
  EXPECT_EQ(fetchJobState(db, old), (FetchJobStatus{FetchJobState::running, std::nullopt}));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetch_jobs"), 1);
}

TEST_F(FetchJobsTest, ClaimsOnlyUnfinishedJobs) {
  const struct {
    FetchJobState state;
    bool claimed;
  } cases[] = {
      {FetchJobState::running, true},      {FetchJobState::pausedByUser, true}, {FetchJobState::pausedDisk, true},
      {FetchJobState::pausedNetwork, true}, {FetchJobState::done, false},       {FetchJobState::cancelled, false},
  };
  for (const auto& c : cases) {
    // Each new job covers the same numbers as the one before and may cancel it; that does no harm,
    // since each case is checked before the next begins.
    const auto id = job(group, Spans{{1, 10, true}});
    // The reason and the odd owner and time set here show whether a claim rewrote the row: success
    // clears the reason and renews both, refusal leaves all three alone.
    setFetchJobState(db, id, c.state, "why", kNow);
    set(id, "owner='1', updated_at=5");
    EXPECT_EQ(claimFetchJob(db, id, kNow + 10), c.claimed) << FetchJobStates::rawValue(c.state);
    if (c.claimed) {
      EXPECT_EQ(fetchJobState(db, id), (FetchJobStatus{FetchJobState::running, std::nullopt}));
      EXPECT_EQ(column(id, "owner"), query::decimal(::getpid()));
      EXPECT_EQ(column(id, "updated_at"), "1700000010");
    } else {
      EXPECT_EQ(fetchJobState(db, id), (FetchJobStatus{c.state, "why"}));
      EXPECT_EQ(column(id, "owner"), "1");
      EXPECT_EQ(column(id, "updated_at"), "5");
    }
  }
  EXPECT_FALSE(claimFetchJob(db, 999, kNow));
}

TEST_F(FetchJobsTest, StateChangesCountNetworkPausesAsAttempts) {
  // Two network pauses make two attempts. The disk pause adds none, and going back to running does
  // not reset the count.
  const auto id = job(group, Spans{{1, 10, true}});
  setFetchJobState(db, id, FetchJobState::pausedNetwork, "The news server did not answer.", kNow + 1);
  setFetchJobState(db, id, FetchJobState::pausedNetwork, "The news server did not answer.", kNow + 2);
  setFetchJobState(db, id, FetchJobState::pausedDisk, "The disk is full.", kNow + 3);
  EXPECT_EQ(column(id, "attempts"), "2");
  EXPECT_EQ(column(id, "updated_at"), "1700000003");
  EXPECT_EQ(fetchJobState(db, id), (FetchJobStatus{FetchJobState::pausedDisk, "The disk is full."}));
  setFetchJobState(db, id, FetchJobState::running, std::nullopt, kNow + 4);
  EXPECT_EQ(fetchJobState(db, id), (FetchJobStatus{FetchJobState::running, std::nullopt}));
  EXPECT_EQ(column(id, "attempts"), "2");
  EXPECT_EQ(fetchJobState(db, 999), std::nullopt);

  // A touch time of 0 lies far outside the lease, so another process need not wait for the minute
  // to pass.
  releaseFetchJob(db, id);
  EXPECT_EQ(column(id, "updated_at"), "0");
}

TEST_F(FetchJobsTest, ReadsRowsForgivingly) {
  const auto id = job(group, Spans{{1, 10, true}});
  set(id, "mode='nonsense 1 2', spans='5-3,1-2,x-9,7,20-30', state=9, total=11, stored=4, paused_reason=NULL, "
          "owner=NULL, updated_at=77");
  // A damaged row still yields a job: an unknown mode falls back to update and an unknown state to
  // cancelled. Of the spans, the reversed 5-3, the non-numeric x-9 and the lone 7 are dropped. The
  // total stays 11 as stored, though the spans left hold 2 + 11 = 13 numbers.
  const auto read = fetchJob(db, id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->id, id);
  EXPECT_EQ(read->groupID, group);
  EXPECT_EQ(read->mode, RefreshMode::update());
  EXPECT_EQ(read->spans, (Spans{{1, 2, true}, {20, 30, true}}));
  EXPECT_EQ(read->total, 11);
  EXPECT_EQ(read->stored, 4);
  EXPECT_EQ(read->state, FetchJobState::cancelled);
  EXPECT_EQ(read->pausedReason, std::nullopt);
  EXPECT_EQ(read->updatedAt, 77);
  EXPECT_EQ(read->owner, std::nullopt);
  set(id, "paused_reason='', owner=''");
  // Empty text is kept apart from NULL, which reads as no value.
  EXPECT_EQ(fetchJob(db, id)->pausedReason, "");
  EXPECT_EQ(fetchJob(db, id)->owner, "");
  EXPECT_EQ(fetchJob(db, 999), std::nullopt);
}

TEST_F(FetchJobsTest, ListsUnfinishedJobsOldestFirst) {
  std::vector<std::int64_t> ids;
  for (auto s : {FetchJobState::pausedNetwork, FetchJobState::done, FetchJobState::running, FetchJobState::cancelled,
                 FetchJobState::pausedByUser, FetchJobState::pausedDisk}) {
    // Spans start 100 apart (0-5, 100-105 and so on), so no job covers an earlier one and cancels
    // it before the listing.
    const auto lo = static_cast<std::int64_t>(100 * ids.size());
    ids.push_back(job(s == FetchJobState::done ? group : other, Spans{{lo, lo + 5, true}}));
    setFetchJobState(db, ids.back(), s, std::nullopt, kNow);
  }
  std::vector<std::int64_t> listed;
  for (const auto& j : fetchJobs(db)) listed.push_back(j.id);
  EXPECT_EQ(listed, (std::vector<std::int64_t>{ids[0], ids[2], ids[4], ids[5]}));
}

TEST_F(FetchJobsTest, RemainingSpansNewestFirst) {
  const auto id = job(group, Spans{{1, 100, true}, {201, 300, true}});
  fetched(group, 21, 40);
  fetched(group, 251, 260);
  fetched(other, 1, 1000);
  // Taking 21-40 out of 1-100 and 251-260 out of 201-300 leaves four pieces, highest numbers
  // first. The range fetched in the other group must not count.
  EXPECT_EQ(remainingSpans(db, *fetchJob(db, id)),
            (Spans{{261, 300, true}, {201, 250, true}, {41, 100, true}, {1, 20, true}}));
  fetched(group, 1, 20);
  // This range runs across the end of one span, the gap and the start of the next, and has to be
  // cut out of both.
  fetched(group, 41, 250);
  fetched(group, 261, 300);
  EXPECT_EQ(remainingSpans(db, *fetchJob(db, id)), Spans{});
}

TEST_F(FetchJobsTest, PruningKeepsTheNewestFiftyFinishedJobsAndEveryUnfinishedOne) {
  std::vector<std::int64_t> finished;
  const auto unfinishedFirst = job(group, Spans{{1, 1, true}});
  for (int i = 0; i < 53; ++i) {
    // Every job gets the same times, so only the order of creation tells which are newest. Of 53
    // finished jobs, done and cancelled alike, the first three have to go.
    finished.push_back(job(group, Spans{{1000 + i, 1000 + i, true}}));
    setFetchJobState(db, finished.back(), i % 2 ? FetchJobState::done : FetchJobState::cancelled, std::nullopt, kNow);
  }
  // Pruning is per group: if this job counted among the fifty, finished[3] would be lost too.
  const auto otherFinished = job(other, Spans{{1, 1, true}});
  setFetchJobState(db, otherFinished, FetchJobState::done, std::nullopt, kNow);
  pruneFetchJobs(db, group);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetchJob(db, finished[i]), std::nullopt) << i;
  for (int i = 3; i < 53; ++i) EXPECT_NE(fetchJob(db, finished[i]), std::nullopt) << i;
  EXPECT_NE(fetchJob(db, unfinishedFirst), std::nullopt);
  EXPECT_NE(fetchJob(db, otherFinished), std::nullopt);
}

// The lease, against real processes: a child that lives holds its job; once it has died,
// its job is free to take over.
class FetchJobLease : public FetchJobsTest {
 protected:
  // Runs even when an assertion ends the test early, so the sleeper does not linger. The check
  // keeps -1, meaning no child, from being used as a process id.
  ~FetchJobLease() override {
    if (child > 0) test::stopProcess(child);
  }
  pid_t startSleeper() {
    child = test::spawnProcess({"/bin/sleep", "300"}, {}, "/dev/null");
    return child;
  }
  std::int64_t ownedBy(const std::string& owner, std::int64_t touched) {
    // job() records this process as the owner; the update then puts the wanted owner and touch
    // time in its place.
    const auto id = job(group, Spans{{1, 100, true}});
    set(id, "owner='" + owner + "', updated_at=" + query::decimal(touched));
    return id;
  }
  pid_t child = -1;
};

TEST_F(FetchJobLease, ALiveOwnerHoldsItsJobForAMinuteAfterItsLastTouch) {
  const pid_t sleeper = startSleeper();
  ASSERT_GT(sleeper, 0);
  const auto id = ownedBy(query::decimal(sleeper), kNow);
  // The lease includes its last second: at 60 seconds the job is still held, at 61 it can be
  // claimed although the owner lives. The refused claim must change neither owner nor touch time,
  // or it would prolong the lease.
  EXPECT_TRUE(FetchJob::heldElsewhere(*fetchJob(db, id), kNow + 60));
  EXPECT_EQ(claimFetchJobIfFree(db, id, kNow + 60), FetchJobClaim::heldElsewhere);
  EXPECT_EQ(column(id, "owner"), query::decimal(sleeper));
  EXPECT_EQ(column(id, "updated_at"), "1700000000");
  EXPECT_EQ(claimFetchJobIfFree(db, id, kNow + 61), FetchJobClaim::claimed);
  EXPECT_EQ(column(id, "owner"), query::decimal(::getpid()));
}

TEST_F(FetchJobLease, TheJobOfADeadOwnerIsTakenOver) {
  const pid_t sleeper = startSleeper();
  ASSERT_GT(sleeper, 0);
  ::kill(sleeper, SIGKILL);
  ASSERT_TRUE(test::waitForExit(sleeper, std::chrono::seconds(5)));
  // The sleeper has exited, so the destructor must not signal its number, which the system may
  // give to another process.
  child = -1;
  const auto id = ownedBy(query::decimal(sleeper), kNow);
  // Only one second has passed since the touch, so it is the owner's death and not the lease's age
  // that frees the job.
  EXPECT_FALSE(FetchJob::heldElsewhere(*fetchJob(db, id), kNow + 1));
  EXPECT_EQ(claimFetchJobIfFree(db, id, kNow + 1), FetchJobClaim::claimed);
  EXPECT_EQ(column(id, "owner"), query::decimal(::getpid()));
  EXPECT_EQ(column(id, "updated_at"), "1700000001");
}

TEST_F(FetchJobLease, OwnersThatCannotBeProbedCountAsLive) {
  const struct {
    std::string owner;
    FetchJobClaim claim;
  } cases[] = {
      {"abc", FetchJobClaim::heldElsewhere},
      {"", FetchJobClaim::heldElsewhere},
      {"0", FetchJobClaim::heldElsewhere},   // kill(0) would signal our own process group
      {"-1", FetchJobClaim::heldElsewhere},  // kill(-1) would signal every process
      {"99999999999", FetchJobClaim::heldElsewhere},
      {query::decimal(::getpid()), FetchJobClaim::claimed},
  };
  // At 30 seconds the lease still runs, so the owner decides. 99999999999 does not fit a 32-bit
  // process id, and an owner that cannot be checked is assumed to live. This process's own id is
  // no obstacle to claiming.
  for (const auto& c : cases) EXPECT_EQ(claimFetchJobIfFree(db, ownedBy(c.owner, kNow), kNow + 30), c.claim) << c.owner;
  // An unreadable owner cannot block a job for good: with a touch time of 0 the lease is long
  // over.
  EXPECT_EQ(claimFetchJobIfFree(db, ownedBy("abc", 0), kNow), FetchJobClaim::claimed);  // released
}

TEST_F(FetchJobLease, FinishedOrMissingJobsHaveEnded) {
  const auto id = ownedBy(query::decimal(::getpid()), kNow);
  // The job is owned by this process and freshly touched, yet its finished state rules out a
  // claim. A missing job gives the same answer, so a caller cannot tell the two apart.
  setFetchJobState(db, id, FetchJobState::done, std::nullopt, kNow);
  EXPECT_EQ(claimFetchJobIfFree(db, id, kNow), FetchJobClaim::ended);
  EXPECT_EQ(claimFetchJobIfFree(db, 999, kNow), FetchJobClaim::ended);
}

}  // namespace
}  // namespace plimsa
