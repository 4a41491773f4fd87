// Database: the library file "plimsa.sqlite" and the one connection that writes it. Every
// write of the core goes through it. It is an actor on a thread of its own (every SQLite
// call blocks, so it never runs on the network threads); its members are used only there,
// which is why the connection is opened without SQLite's own mutex. Code that owns the
// database alone (tools, tests, benchmarks) may call the members directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/ArchiveGroupRow.h"
#include "core/db/Checkpointer.h"
#include "core/db/GroupRecords.h"
#include "core/db/HeaderProgress.h"
#include "core/db/LibraryRows.h"
#include "core/db/MergeLog.h"
#include "core/db/SQLValue.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/db/WriterMemory.h"

struct sqlite3;

namespace plimsa {

class ReadStore;  // the reader on its own connection (core/lists/ReadStore.h)

struct ArchiveCleared;
struct ArchiveIngestCounts;
struct TextPost;

struct DatabaseOptions {
  CheckpointLimits checkpoint;
  // Times the checkpointer's quiet fold, the waits for the library and step lengths (the
  // system clock when none is given).
  std::shared_ptr<Clock> clock;
};

namespace detail {
// The database's own thread, held in a base that is built before the actor's strand and
// destroyed after it (the strand must not outlive its thread's context).
struct DatabaseThread {
  std::shared_ptr<SerialThread> thread_;
};
}  // namespace detail

class Database : private detail::DatabaseThread, public Actor {
 public:
  static constexpr const char* kFileName = "plimsa.sqlite";
  static constexpr const char* kThreadName = "plimsa.library";
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens or creates the library at `path` on a new thread of its own and brings it to the
  // current schema. A new file is created readable by its owner only. Throws DBError (or
  // the error of a later step).
  static Task<std::shared_ptr<Database>> open(std::string path, DatabaseOptions options = {});

  // Makes the data folder ready (DataFolder::prepare: private folders, SQLite's temporary
  // folder) and opens kFileName in it.
  static Task<std::shared_ptr<Database>> openInFolder(std::string dataFolder, DatabaseOptions options = {});

  // The same opening, done on the calling thread; the actor still gets its own thread.
  explicit Database(std::string path, DatabaseOptions options = {});
  Database(std::string path, std::shared_ptr<SerialThread> thread, DatabaseOptions options);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `body(*this)` on the database's thread and gives back its value or error. The
  // caller keeps the database alive until the call has returned.
  template <class F>
  auto perform(F body) -> Task<std::invoke_result_t<F&, Database&>>;

  // The cached statement for exactly this SQL text, reset; prepared on a miss. Reset keeps
  // earlier bindings, so callers bind every parameter before each use.
  Statement& prepared(std::string_view sql);

  // Column 0 of the first row as an integer, 0 when there is no row or it is NULL.
  std::int64_t intValue(std::string_view sql, std::span<const SQLValue> values = {});
  std::int64_t intValue(std::string_view sql, std::initializer_list<SQLValue> values) {
    return intValue(sql, std::span(values.begin(), values.size()));
  }

  // Runs an SQL script on the writer connection.
  void execute(const std::string& sql);

  // Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT"; when anything fails, "ROLLBACK"
  // (its own error dropped) and the first error is thrown again.
  template <class F>
  decltype(auto) transaction(F&& body);

  // One passive fold on the writer, for the engine's last shut-down.
  void foldBeforeShutdown();

  // Gives back what the writer keeps from its last large work once it has ended (a header
  // fetch): the caches and buffers of its writer memory (the ingest's), and the pages of the
  // writer connection's cache, which SQLite keeps up to the cache's size for the connection's
  // life. The next work reads its pages again from the file (the system's cache). Not inside
  // a transaction.
  void releaseIdleMemory();

  // Every commit of the writer is noted here: a reader that follows the library's rows (the
  // downloads list) waits for the next commit instead of reading them again on a timer.
  ChangeSignal& commits() noexcept { return commits_; }
  // Commits made on this connection since it was opened; read on the database's thread, where
  // every commit is made.
  std::uint64_t commitCount() const noexcept { return commitCount_; }

  sqlite3* connection() const noexcept { return handle_.get(); }
  const std::string& path() const noexcept { return path_; }
  const std::shared_ptr<MergeLog>& merges() const noexcept { return merges_; }
  Checkpointer& checkpointer() const noexcept { return *checkpointer_; }
  ReadStore& reader() const noexcept { return *reader_; }
  std::size_t cachedStatements() const noexcept { return statements_.size(); }

  // ---- Library queries: groups, sets and files, gone marks, in-word index, upkeep and
  // group removal (GroupQueries.cpp, SetQueries.cpp, GoneMarks.cpp, InWordIndex.cpp,
  // LibraryUpkeep.cpp, GroupRemoval.cpp). All throw DBError on a failed statement.

  // Groups.
  std::optional<GroupRow> group(std::int64_t id);
  std::optional<GroupRow> groupNamed(const std::string& name);
  // Inserts the name unless present; throws NotFoundError when it cannot be read back.
  GroupRow addGroup(const std::string& name);
  // Groups whose name holds `text` literally (no wildcards), at most `limit` (at least 1).
  std::vector<GroupRow> searchGroups(const std::string& text, GroupListSort sort, bool hideEmpty, std::int64_t limit);
  std::vector<GroupRow> subscribedGroups(SubscribedSort sort);
  // Switching off also cancels the group's unfinished fetch jobs.
  void setSubscribed(bool on, std::int64_t group);
  void setHeaderCap(std::int64_t group, std::optional<std::int64_t> cap);
  void setFetchAmount(std::int64_t group, const std::optional<FetchAmount>& amount);
  void setRefreshedAt(std::int64_t group, double secondsSince1970);
  // Stores the lines of a LIST ACTIVE answer ("name high low ..."), skipping unreadable
  // ones; `count` rises per stored group. The caller holds the transaction.
  void storeGroupList(std::span<const std::string> lines, std::int64_t& count);
  // Remembers whose article numbers the stored ranges use; a new server wipes them all.
  bool useNumberingServer(const std::string& identity);
  std::optional<std::int64_t> oldestDate(std::int64_t group);
  std::optional<std::int64_t> rangeHiDate(std::int64_t group, std::int64_t atOrBelow);
  // Every unfinished fetch job of the group becomes cancelled with this reason.
  void setFetchJobsState(std::int64_t group, const std::string& reason, std::int64_t at);

  // Sets, files and segments.
  std::optional<SetRow> setRow(std::int64_t id);
  std::optional<FileRow> fileRow(std::int64_t id);
  std::vector<FileRow> fileRows(std::int64_t set, std::int64_t limit, std::int64_t offset);
  // Keyset pager: the next `limit` segments after part `after`, in part order.
  std::vector<SegmentRef> segments(std::int64_t file, std::int64_t after, std::int64_t limit);

  // Gone marks. `servers` are GoneMarks::serverKey values, indexed by download lane.
  void recordGoneMarks(std::span<const SegmentOutcome> outcomes, std::span<const std::int64_t> servers);
  GoneCount goneCount(std::span<const std::int64_t> sets);
  GoneCount goneCountOfDownload(std::int64_t download, std::span<const std::int64_t> servers);
  bool matchGoneMarksToServers(std::span<const std::int64_t> servers);
  std::optional<GonePartCursor> tidyGoneMarksStep(std::optional<GonePartCursor> cursor, std::int64_t batch);
  void recountGoneSet(std::int64_t set);
  void recountAllGoneSets();
  bool goneRecorded();
  std::int64_t goneChanges() const noexcept { return goneChanges_; }

  // In-word (trigram) search index.
  bool inWordSearchOn();
  // On, and every stored file already in the in-word index (no fill left to do).
  bool inWordSearchReady();
  void setInWordSearch(bool on);
  bool backfillSearchTriStep(std::int64_t batch);

  // Background upkeep: one short step of the first eligible task; nothing when none is queued.
  std::optional<UpkeepProgress> upkeepStep(bool allowIndexes);
  bool startGroupCount();
  bool groupCountStep();
  bool searchBackfillStep(std::int64_t limit);
  std::int64_t searchMark();
  void setSearchMark(std::int64_t mark);
  std::optional<std::int64_t> dataVersion();
  const std::optional<GroupCount>& counting() const noexcept { return counting_; }
  double longestCountStep() const noexcept { return longestCountStep_; }

  // Group removal, in resumable steps.
  void beginHeaderRemoval(std::int64_t group);
  void forgetFetchedState(std::int64_t group);
  // Deletes the group's recorded empty answers and forgets the cached "has some" answer.
  void dropEmptyRanges(std::int64_t group);
  std::int64_t removeFilesStep(std::int64_t group, bool keepArchived);
  bool removeRowsStep(std::int64_t group, bool keepArchived);
  bool vacuumStep();
  std::optional<RemovalPlan> removalPlan(std::int64_t group) const;
  // Who hears of a wait for the checkpointer (the activity centre's event line).
  struct WaitNotice {
    std::function<void(const std::string&)> post;
    std::function<void(const std::string&)> clear;
  };
  static constexpr const char* kWaitingText = "Waiting for the library to catch up\u2026";
  // Waits in 200 ms sleeps while the checkpointer holds writers back; then throws its
  // pending failure. Touches only the lock-guarded checkpointer, so any executor may run it.
  Task<void> waitForLibrary(WaitNotice notice = {}, CancelToken token = {});

  // Archived groups: where their archives lie, their totals and text posts kept in the
  // library, and the removal of an archive in resumable steps (ArchiveGroups.cpp).
  std::optional<ArchiveGroupRow> archiveGroup(std::int64_t group);
  // Upserts the row (a group's first library id and creation time stay) and marks the
  // group as kept in an archive.
  void saveArchiveGroup(const ArchiveGroupRow& row);
  // The library's identity, 32 lower-case hexadecimal digits (made when missing).
  std::string libraryID();
  // Marks the archive as being removed and forgets the group's header bookkeeping; gives
  // the archive folder's path, none when the group has no archive.
  std::optional<std::string> beginArchiveRemoval(std::int64_t group);
  void setRemovalPhase(const std::string& phase, std::int64_t group);
  std::vector<std::pair<std::int64_t, std::string>> archiveRemovals();
  // Deletes one batch of the group's rows; false once the removal is finished.
  bool archiveRemovalStep(std::int64_t group);
  // Takes what clearing removed from the archive (its accumulated totals) off the group's
  // header totals, once; true when they changed.
  bool noteArchiveCleared(std::int64_t group, const ArchiveCleared& totals);
  // Deletes at most 10000 text posts numbered below `below`; gives how many went.
  std::int64_t dropTextPosts(std::int64_t group, std::int64_t below);
  // Keeps at most `cap` text posts of the group, the newest by article number.
  void addTextPosts(std::int64_t group, std::span<const TextPost> posts, std::int64_t cap);
  std::int64_t textPostCount(std::int64_t group);
  void addGroupIngest(std::int64_t group, const ArchiveIngestCounts& counts, std::int64_t asked,
                      std::int64_t emptyReplies);

  // Measures step times (tests inject their own).
  void useClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

  // ---- What header fetching has covered and learned per group (HeaderRanges.cpp), the
  // set-key index (SetKeyIndex.cpp) and the series regroup's marks (RegroupMarks.cpp). The
  // header ingest itself is LibraryIngest (core/ingest), which writes through this
  // connection. All throw DBError on a failed statement.

  // The memory a writer above keeps of the library's rows (the header ingest's), held here
  // so that it lives as long as the connection and hears of the rows its removals change
  // and of releaseIdleMemory; none until one is kept.
  WriterMemory* writerMemory() const noexcept { return writerMemory_.get(); }
  void keepWriterMemory(std::unique_ptr<WriterMemory> memory) noexcept { writerMemory_ = std::move(memory); }

  // Set-key index.
  std::vector<std::int64_t> lookUpSet(std::int64_t group, const std::string& keyText, std::int64_t from,
                                      std::int64_t to);
  void dropSetKey(std::int64_t group, const std::string& keyText, std::int64_t set, std::int64_t from,
                  std::int64_t to);
  void indexSetKey(std::int64_t group, std::int64_t keyHash, std::int64_t set, const std::string& keyText);
  void drainPendingSetKeys();
  bool usesLegacySetKeys();
  // One step of the conversion of the legacy key table; true when it is finished.
  bool backfillSetKeysStep(std::int64_t batch);

  // Fetched and empty ranges, totals, landed marks and text posts.
  void addFetchedRange(std::int64_t group, std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> loDate,
                       std::optional<std::int64_t> hiDate, std::optional<std::int64_t> rows);
  void addIngestTotals(std::int64_t group, const IngestCounts& counts, const std::optional<WindowTally>& tally);
  GroupIngestTotals ingestTotals(std::int64_t group);
  std::vector<std::pair<std::int64_t, std::int64_t>> fetchedRanges(std::int64_t group);
  std::vector<StoredRange> storedRanges(std::int64_t group);
  std::vector<std::pair<std::int64_t, std::int64_t>> emptyRanges(std::int64_t group);
  // Whether fetched data with rows (or uncounted rows) lies right below `lo` or right above `hi`.
  bool hasFetchedRows(std::int64_t group, std::int64_t lo, std::int64_t hi);
  bool hasEmptyRanges(std::int64_t group);
  // Whether a recorded empty answer overlaps lo..hi.
  bool isKnownEmpty(std::int64_t group, std::int64_t lo, std::int64_t hi);
  // Records an empty answer for lo..hi; the second empty answer over a span turns it into
  // a fetched range without rows, and answers true.
  bool noteEmptyRange(std::int64_t group, std::int64_t lo, std::int64_t hi, std::int64_t code, std::int64_t at);
  void setLanded(std::int64_t group, std::int64_t article);
  std::optional<std::int64_t> landed(std::int64_t group);
  std::vector<TextPost> textPosts(std::int64_t group, std::optional<std::pair<std::int64_t, std::int64_t>> band,
                                  const std::optional<TextPost>& after, std::int64_t limit);
  // A text post the ingest added: a cached count of the group's posts follows it.
  void noteTextPostAdded(std::int64_t group) {
    if (const auto it = textPostCounts_.find(group); it != textPostCounts_.end()) ++it->second;
  }

  // The series regroup's marks: the sets below the mark (and those in the skipped ranges)
  // need no visit of the pass.
  std::int64_t regroupMark();
  void setRegroupMark(std::int64_t mark);
  std::vector<std::pair<std::int64_t, std::int64_t>> regroupSkips();
  void setRegroupSkips(std::vector<std::pair<std::int64_t, std::int64_t>> ranges);
  // Sets made after `before` (by the ingest) need no visit either.
  void noteNewSets(std::int64_t before);
  void clampRegroupMarks();

  // For the writers above that run their own transaction: a failed one's ROLLBACK (its
  // error dropped), and the cached search mark, forgotten when a failed write may have
  // moved it.
  void rollbackQuietly() noexcept;
  void forgetSearchMark() noexcept { searchMarkCache_.reset(); }

 private:
  void cancelFetchJobs(std::int64_t group, const std::string& reason);
  void markPartGone(std::int64_t file, std::int64_t part, std::int64_t article);
  void unmarkPart(std::int64_t file, std::int64_t part);
  void deleteFileBatch(const std::vector<std::int64_t>& ids);
  bool groupCountBatch(GroupCount& count, bool& changed);
  double secondsSince(Clock::TimePoint start) const;

  std::unique_ptr<WriterMemory> writerMemory_;
  std::optional<bool> legacySetKeys_;

  std::optional<bool> goneRecorded_;
  std::int64_t goneChanges_ = 0;
  std::optional<bool> trigramCache_;
  std::optional<std::int64_t> searchMarkCache_;
  std::optional<GroupCount> counting_;
  double longestCountStep_ = 0;
  std::map<std::int64_t, RemovalPlan> removals_;
  std::map<std::int64_t, bool> emptyRangesKnown_;
  std::map<std::int64_t, std::int64_t> textPostCounts_;
  std::shared_ptr<Clock> clock_ = Clock::system();

 public:
  // ---- end of library queries

 private:
  std::string path_;
  std::shared_ptr<MergeLog> merges_;
  ChangeSignal commits_;
  std::uint64_t commitCount_ = 0;
  // Declared before the connection so that the connection closes first.
  std::shared_ptr<Checkpointer> checkpointer_;
  std::unique_ptr<ReadStore> reader_;
  SQLiteHandle handle_;
  // Looked up by view, so that a call with a literal allocates nothing.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> statements_;
};

template <class F>
auto Database::perform(F body) -> Task<std::invoke_result_t<F&, Database&>> {
  using Result = std::invoke_result_t<F&, Database&>;
  return call([this, body = std::move(body)]() mutable -> Result { return body(*this); });
}

template <class F>
decltype(auto) Database::transaction(F&& body) {
  prepared("BEGIN IMMEDIATE").run();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      prepared("COMMIT").run();
    } else {
      auto result = body();
      prepared("COMMIT").run();
      return result;
    }
  } catch (...) {
    rollbackQuietly();
    throw;
  }
}

}  // namespace plimsa
