// LibraryIngest: the library's header ingest. Batches of a group's overview lines become
// text posts, files, segments and sets of the library, each batch in one write transaction
// of the database it writes through; sets found to belong together are merged, and the
// series regroup pass merges the sets formed under earlier rules. It keeps its memory of
// the group between batches (IngestState) and the merges' notes until their commit. One
// lives with each Database (held by it as its WriterMemory, so that the database's own
// removals and its memory watch reach it) and is used only on the database's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/HeaderProgress.h"
#include "core/db/WriterMemory.h"
#include "core/ingest/IngestState.h"

namespace plimsa {

class Database;
struct LineBatch;
struct OverviewLine;
namespace SubjectParser {
struct Counter;
}
namespace SetKey {
struct Keys;
}

class LibraryIngest final : public WriterMemory {
 public:
  // The ingest of this database, made on first use; called on the database's thread.
  static LibraryIngest& of(Database& db);

  explicit LibraryIngest(Database& db) noexcept : db_(db) {}
  LibraryIngest(const LibraryIngest&) = delete;
  LibraryIngest& operator=(const LibraryIngest&) = delete;

  // All throw DBError on a failed statement.

  // Stores one batch of a group's overview lines in one write transaction: every line
  // becomes a text post, a description, a segment of a file (new files placed in sets,
  // with their search rows), a duplicate or a rejected line; then the changed counters of
  // files, sets and the group are written back, sets found to belong together are merged,
  // and the search mark follows the new files.
  //   `batches`  the lines as received, in order (a LineBatch without lines is skipped);
  //   `lo`, `hi` the article-number window the batch belongs to;
  //   `partial`  the batch does not close its window: no fetched range is recorded yet,
  //              and the window's date span goes on growing into the next batch;
  //   `tally`    the totals of the window the batch closes (its `rows` become the range's
  //              row count);
  //   `addTotals` add the batch's counts and the tally to the group's ingest totals.
  // Lines without a readable date take the date of the dated line before them in the
  // batch, else of the next one, else of the last line ingested, else the current time.
  // Answers the batch's counts. On any failure nothing of the batch stays in the library,
  // the ingest's memory is forgotten and the first error is thrown; the same batch can be
  // ingested again.
  IngestCounts ingestBatch(std::int64_t group, std::span<const LineBatch> batches, std::int64_t lo, std::int64_t hi,
                           bool partial, const std::optional<WindowTally>& tally, bool addTotals);
  // The same for lines already read (IngestLine::read, done off the writer's thread); the
  // lines' bytes must outlive the call.
  IngestCounts ingestLines(std::int64_t group, std::span<const IngestLine> lines, std::int64_t lo, std::int64_t hi,
                           bool partial, const std::optional<WindowTally>& tally, bool addTotals);

  // The ingest's memory: forgotten whole (also by writers that change sets behind its back),
  // or trimmed to its bounds.
  void forget();
  void trimCaches();
  // Writes the segments rows the ingest kept back (to write many with one statement); the
  // ingest calls it before anything of it reads the segments table, and before COMMIT.
  void writePendingSegments();
  const IngestState& state() const noexcept { return state_; }
  IngestState& state() noexcept { return state_; }

  // Series regroup: one step of the pass, at most `limit` sets (SeriesRegroup.cpp).
  RegroupStep regroupSeriesStep(std::int64_t limit, bool skipOnFailure);
  // Card-picture keys of sets that merges removed; the engine takes them and deletes the
  // pictures. Filled only when a merge's transaction committed.
  std::vector<std::string> takeOrphanPictures();

 private:
  struct RegroupSet;

  // WriterMemory.
  void groupRemoved(std::int64_t group) override;
  void setsRemoved(std::int64_t group) override;
  void setKeysChanged() override;
  void release() override;

  void ingestLine(std::int64_t group, const IngestLine& line, std::int64_t date, IngestCounts& counts);
  std::int64_t posterID(const std::string& name);
  const std::vector<std::int64_t>& fileIDs(std::int64_t group, std::uint64_t keyHash);
  std::int64_t newFile(std::int64_t group, const OverviewLine& line, std::string_view subject,
                       const std::vector<SubjectParser::Counter>& counters, std::optional<std::size_t> partIndex,
                       const std::string& tmpl, std::int64_t total, std::int64_t poster, std::uint64_t keyHash,
                       std::int64_t date, IngestCounts& counts);
  SetState* setState(std::int64_t id);
  const std::vector<std::int64_t>& setIDsInBucket(std::int64_t group, std::int64_t keyHash, std::int64_t bucket);
  std::vector<std::int64_t> setIDsForKey(std::int64_t group, const std::string& keyText, std::int64_t date);
  void registerSetKey(std::int64_t group, const std::string& keyText, std::int64_t set, std::int64_t date);
  void storeSegment(std::int64_t file, std::int64_t part, std::string_view messageID, std::int64_t bytes,
                    std::int64_t article, std::int64_t date, IngestCounts& counts);
  // Part `part` of file `f` (of set `set`, when it has one) is stored as the article a line
  // numbered `artnum` of `bytes` bytes carries (RenumberedArticle): when that number is
  // newer, the segment moves to it and takes its size, and the file's article range and the
  // file's and set's sizes follow.
  void moveSegment(FileState& f, SetState* set, std::int64_t part, std::int64_t artnum, std::int64_t bytes);
  void flushIngestStates(std::int64_t group, std::int64_t stored);
  void applyPendingMerges(IngestCounts& counts);
  std::optional<RegroupSet> regroupSet(std::int64_t id);
  std::int64_t mergeSets(const RegroupSet& a, const RegroupSet& b, const std::optional<std::string>& name);
  std::optional<std::pair<RegroupSet, std::optional<std::string>>> regroupPartner(const RegroupSet& set,
                                                                                 const SetKey::Keys& keys);
  void regroupBatch(std::int64_t mark, std::int64_t bound, std::int64_t limit, std::vector<std::int64_t>& ids,
                    bool& touched, RegroupStep& step);
  // Notes of merges made inside the open transaction; published after its COMMIT.
  void publishMergeNotes();
  void dropMergeNotes() noexcept;

  Database& db_;
  IngestState state_;
  std::vector<std::string> orphanPictures_;
  std::vector<std::string> pendingOrphans_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pendingMergeNotes_;
};

}  // namespace plimsa
