// DownloadStore: the downloads of the library, their files and their parts, kept in the
// tables downloads, download_files and download_segments. It is a set of operations on the
// library database's writer connection, so it runs on the Database actor's thread:
//
//   co_await db.perform([=](Database& db) { return DownloadStore(db).downloadRow(id); });
//
// Code that owns the database alone (tests, tools) may call it directly. Every failed
// statement is thrown as DBError. Operations whose comment says "the caller's transaction"
// write several statements and expect the caller to wrap them in Database::transaction;
// those that say "its own transaction" open one themselves.
//
// Stored numbers (downloads.state, download_files.state, role, held, segment states) are a
// contract with the download engine, PAR2 repair and post-processing:
//   segment states: 0 pending, 1 fetched, 2 missing, 3 CRC bad, 4 failed, 5 reserved.
// Queue order is (coalesce(queue_pos, id), id) ascending: the order of creation until the
// queue is first reordered, after which every new download gets the next position.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/DownloadRecords.h"
#include "core/db/LibraryRows.h"
#include "core/queue/FailureReport.h"
#include "core/queue/RepairSearch.h"
#include "core/queue/PostOptions.h"

namespace plimsa {

class Database;

// One part to fetch, as a segment page hands it to the segment scheduler.
struct SegmentJob {
  std::int64_t downloadFileID = 0;
  std::int64_t part = 0;
  std::string messageID;
  std::int64_t bytes = 0;
  std::string fileName;
  friend bool operator==(const SegmentJob&, const SegmentJob&) = default;
};

// Where one download file goes and how large it is.
struct DownloadFilePlan {
  std::string destination;
  std::string folder;
  std::string name;
  std::optional<std::string> finalPath;
  std::int64_t bytesTotal = 0;
  std::int64_t totalParts = 0;
  std::int64_t listedParts = 0;  // segment rows the file has
  friend bool operator==(const DownloadFilePlan&, const DownloadFilePlan&) = default;
};

// What removing a download touches.
struct DownloadRemovalPlan {
  std::string root;                // dest_dir
  std::vector<std::string> paths;  // final paths no other download (folder jobs aside) names
  std::vector<std::string> allPaths;
  std::vector<std::int64_t> files;  // every download file id, in id order
  std::optional<std::string> unpackFolder;  // unpack_dir when no other download names it
  std::int64_t unpackMore = 0;
  bool isFolderJob = false;
  // Not done (nor done with damage): its whole files are not the removal's to trash.
  bool unfinished = false;
  std::int64_t shared = 0;  // allPaths.size() - paths.size()
  friend bool operator==(const DownloadRemovalPlan&, const DownloadRemovalPlan&) = default;
};

// A title the caller already knows for a set: its title-group key (0: none) and title.
struct DownloadTitle {
  std::uint64_t key = 0;
  std::string title;
  friend bool operator==(const DownloadTitle&, const DownloadTitle&) = default;
};

// The naming context of one enqueue call: title groups of the chosen sets and the folders
// chosen or already used under the destination.
struct DownloadNaming {
  // Lowercased folder name -> set ids using it under the destination (-1: no library
  // file); loaded on first need.
  std::optional<std::map<std::string, std::set<std::int64_t>>> usedFolders;
  std::map<std::int64_t, std::string> earlierFolder;
  std::map<std::int64_t, std::string> chosenFolder;
  std::map<std::int64_t, std::vector<std::int64_t>> groupOf;  // only groups of two or more
  std::map<std::int64_t, std::string> titleOf;
};

// What the likely-title rules read from a set's name and poster: the title-group key (0
// when the name gives none) and the title to show.
struct LikelyTitleReading {
  std::uint64_t key = 0;
  std::string shownTitle;
};
using LikelyTitleReader = std::function<LikelyTitleReading(std::string_view setName, std::string_view poster)>;

// One file of a folder job: its name inside the folder and its size.
struct FolderJobFile {
  std::string name;
  std::int64_t bytes = 0;
};

class DownloadStore {
 public:
  // Without a title reader no two sets share a title group; the header side supplies the
  // likely-title rules.
  explicit DownloadStore(Database& db, LikelyTitleReader titles = {});

  // ---- Creating downloads and ordering the queue.

  // One queued download of the sets (in order, each once) and single library files, with
  // a folder per set under `destination`. Throws PlimsaError::notFound("set") for a set
  // that is not there, before writing anything. With `holdPar2Volumes` PAR2 volumes are
  // stored held. The caller's transaction.
  std::int64_t enqueueDownload(std::span<const std::int64_t> sets, const std::map<std::int64_t, DownloadTitle>& titles,
                               std::span<const std::int64_t> files, const std::string& destination, std::int64_t now,
                               PostOptions options, bool holdPar2Volumes);
  // The queue position of a new last download; none while no download has a position.
  std::optional<std::int64_t> nextQueuePosition();
  // Download id -> coalesce(queue_pos, id); ids without a row are left out.
  std::map<std::int64_t, std::int64_t> queueKey(std::span<const std::int64_t> ids);
  // Moves the downloads, keeping their order among themselves, before (or after) every
  // other download. The caller's transaction.
  void moveInQueue(std::span<const std::int64_t> ids, bool toFront);
  // A finished pseudo-download standing for a folder already on disk. Its own transaction.
  std::int64_t addFolderJob(const std::string& folder, std::int64_t now, std::span<const FolderJobFile> files);
  // Takes a finished download that is not busy off the list: its rows stay while it left
  // something on disk, else they go. False (and no change) for one that does not qualify.
  // Its own transaction.
  bool clearDownload(std::int64_t id, std::int64_t now);

  // ---- Titles and folders of new downloads (inside the enqueue's transaction).

  void downloadTitles(std::span<const std::int64_t> sets, const std::map<std::int64_t, DownloadTitle>& titles,
                      DownloadNaming& naming);
  // The rows of the list the sets were chosen from: the sets given a title came from a list
  // of titles, where the sets of one title are one row; any other set is a row of its own.
  static std::size_t rowsOf(std::span<const std::int64_t> sets, const std::map<std::int64_t, DownloadTitle>& titles);
  std::string folderForSet(DownloadNaming& naming, std::int64_t set, const std::string& setName,
                           const std::string& destination);

  // ---- Rows for the interface.

  // Absent for no such download and for an NZB import in progress.
  std::optional<DownloadRow> downloadRow(std::int64_t id);
  std::vector<DownloadRow> downloadRows(bool includeCleared);  // newest id first
  // The listed rows (none cleared) with the count of commits they were read after.
  DownloadList downloadList();
  std::vector<SavedRow> savedRows(std::int64_t limit);
  std::vector<std::int64_t> clearedDownloadsWithoutFiles();
  std::optional<DownloadFileRow> downloadFileRow(std::int64_t id);
  std::vector<DownloadFileRow> downloadFileRows(std::int64_t download);
  std::optional<DownloadState> downloadState(std::int64_t id);
  // Per set, the state of the download holding its files: an active one first, then the newest.
  std::map<std::int64_t, DownloadState> downloadStateOfSet(std::span<const std::int64_t> sets);
  // Queued, running and waiting downloads in queue order.
  std::vector<std::int64_t> activeDownloadIDs();

  // ---- Plans and single writes.

  std::optional<DownloadFilePlan> downloadFilePlan(std::int64_t downloadFile);
  // The plans of every file of the download that holds this file (itself included), by id.
  std::vector<std::pair<std::int64_t, DownloadFilePlan>> siblingFilePlans(std::int64_t downloadFile);
  void setFinalPath(const std::string& path, std::int64_t downloadFile);
  // The error is written as given: none clears an earlier one.
  void setDownloadFileState(std::int64_t downloadFile, DownloadFileState state, const std::optional<std::string>& error);
  std::optional<DownloadRemovalPlan> removalPlan(std::int64_t download);
  // Parts, files, then the download; also the combine journal when it names this download.
  // The caller's transaction.
  void deleteDownload(std::int64_t download);
  // New places of a download's files. `unpackFolder`: none leaves unpack_dir as it is, a
  // value (a path or none) replaces it. Its own transaction.
  void relocateRows(std::int64_t download, const std::string& destination, const std::string& folder,
                    const std::vector<std::pair<std::int64_t, std::optional<std::string>>>& finalPaths,
                    const std::optional<std::optional<std::string>>& unpackFolder);
  std::optional<std::string> metaValue(const std::string& key);
  void setMetaValue(const std::string& key, const std::optional<std::string>& value);

  // ---- Part bookkeeping, driven by the segment scheduler.

  // Reserved parts (5) become pending again; first thing at every activation.
  void releaseReservedSegments(std::int64_t download);
  // Pending parts of pending or running files that are not held, strictly after the
  // cursor (file id, part), in file and part order.
  std::vector<SegmentJob> segmentPage(std::int64_t download, std::int64_t afterFile, std::int64_t afterPart,
                                      std::int64_t limit);
  std::map<std::int64_t, std::int64_t> pendingSegmentCounts(std::int64_t download);
  // One batch: gone marks, then every part's state, then one counter update per file,
  // then the first error sentence of each file. The caller's transaction.
  void recordSegmentOutcomes(std::span<const SegmentOutcome> outcomes, std::span<const std::int64_t> serverKeys,
                             std::span<const std::pair<std::int64_t, std::string>> fileErrors);
  // Fails every pending part of the file except those to spare; gives their number. The
  // caller's transaction.
  std::int64_t failRemainingSegments(std::int64_t downloadFile, std::span<const std::int64_t> spare);

  // ---- Failure reports and retries.

  // The damaged and failed files (held ones left out) and how many parts can be asked
  // for again. An unknown download gives an empty report.
  FailureReport failureReport(std::int64_t download);
  // Damaged or failed files that have parts to ask for again: (id, final path).
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> filesWithBadParts(std::int64_t download);
  // Puts the files' missing, damaged and failed parts back to pending, their files to
  // running, and, when any part went back, the download to queued with its post-processing
  // cleared. Gives the number of parts. Its own transaction.
  std::int64_t resetBadParts(std::int64_t download, std::span<const std::int64_t> files);

  // ---- Repair files from the library's headers.

  // PAR2 files of the download's group and poster near its date whose names match its
  // own; when none, hints on which headers to fetch.
  RepairSearch repairSearch(std::int64_t download);
  // Adds the library files (each once; ones it holds or that are gone are skipped) and
  // queues the download again to fetch repair files, with verify among its options. Gives
  // the number added. Throws PlimsaError::notFound("download") for a download without
  // files. Its own transaction.
  std::int64_t addRepairFiles(std::int64_t download, std::span<const std::int64_t> files, PostOptions options);

  // ---- Writes of post-processing and of the NZB import.

  void setArchivePassword(std::int64_t download, const std::optional<std::string>& password);
  // Turns an NZB import into a queued download; false when the row is no longer importing.
  bool finishNZBImport(std::int64_t download, const std::string& title, const std::string& sourceKey,
                       const std::optional<std::string>& password);
  // Deletes an unfinished NZB import with its files and parts. The caller's transaction.
  void dropNZBImport(std::int64_t download);

  static constexpr const char* kCombineJournalKey = "combine_journal";

 private:
  Database& db_;
  LikelyTitleReader titles_;
};

}  // namespace plimsa
