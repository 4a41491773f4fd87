// The engine's download control and queries: queueing sets and files, steering single
// downloads, reading them, following the list, failures and repair files, gone marks and
// post-processing. The rows live in the download store on the library's thread; fetching
// is the download engine's; the upkeep does what touches files.
#include <chrono>
#include <set>

#include "core/base/Clock.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchivePostOperations.h"
#include "core/base/text/Graphemes.h"
#include "core/db/Database.h"
#include "core/db/GoneMarks.h"
#include "core/download/DownloadEngine.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/NZBImporter.h"
#include "core/engine/Engine.h"
#include "core/headers/LikelyTitle.h"
#include "core/post/PostProcessor.h"

namespace plimsa {
namespace {

constexpr auto kListPoll = std::chrono::milliseconds(250);

// The likely-title rules name the title group of each new download's sets.
LikelyTitleReader titleReader() {
  return [](std::string_view setName, std::string_view poster) {
    auto reading = LikelyTitle::read(setName, poster, true);
    return LikelyTitleReading{reading.key, std::move(reading.shown)};
  };
}

bool anyArchived(const std::vector<std::int64_t>& sets) {
  for (const auto id : sets)
    if (id < 0) return true;
  return false;
}

}  // namespace

Task<std::map<std::int64_t, std::int64_t>> Engine::librarySetsOf(std::vector<std::int64_t> ids) {
  auto services = archiveServices_;
  co_return (co_await ArchivePostOperations(*services).librarySetIDs(std::move(ids), false, false, false)).ids;
}

Task<std::int64_t> Engine::enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files, std::string to,
                                   bool start, PostOptions options) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, sets = std::move(sets), files = std::move(files), to = std::move(to), start,
                               options]() mutable -> Task<std::int64_t> {
    if (sets.empty() && files.empty()) throw PlimsaError::invalid(EngineWords::nothingToDownload);
    // Posts shown from a header archive become library sets first (made again when made
    // before, and refused when the server no longer keeps them); the download refers to
    // those sets and takes their posts' titles.
    std::map<std::int64_t, DownloadTitle> titles;
    if (anyArchived(sets)) {
      // A list id of a group without a ready archive names no post the archive side can map.
      std::set<std::int64_t> groups;
      for (const auto id : sets)
        if (const auto ref = ArchiveListRow::archiveRef(id)) groups.insert(ref->group);
      const bool archived = co_await db_->perform([groups](Database& db) {
        for (const auto group : groups) {
          const auto row = db.archiveGroup(group);
          if (!row || row->state != "ready") return false;
        }
        return true;
      });
      if (!archived) throw PlimsaError::notFound("set");
      auto services = archiveServices_;
      const auto made = co_await ArchivePostOperations(*services).librarySetIDs(sets, true, true, true);
      std::vector<std::int64_t> mapped;
      mapped.reserve(sets.size());
      for (const auto id : sets) {
        const auto found = made.ids.find(id);
        if (found == made.ids.end()) throw PlimsaError::notFound("set");
        mapped.push_back(found->second);
      }
      for (const auto& [set, title] : made.titles) titles.insert_or_assign(set, DownloadTitle{title.key, title.title});
      sets = std::move(mapped);
    }
    std::string folder = std::filesystem::path(to).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::int64_t now = unixSeconds();
    const bool holdPar2 = options.contains(PostOptions::verify());
    const auto id = co_await db_->perform([sets = std::move(sets), titles = std::move(titles), files = std::move(files),
                                           folder, now, options, holdPar2](Database& db) {
      std::vector<std::int64_t> resolved;
      std::set<std::int64_t> seen;
      for (const auto set : sets) {
        const auto to = db.merges()->resolve(set);
        if (seen.insert(to).second) resolved.push_back(to);
      }
      return db.transaction([&] {
        return DownloadStore(db, titleReader())
            .enqueueDownload(resolved, titles, files, folder, now, options, holdPar2);
      });
    });
    if (start) co_await downloader_->start(id);
    co_return id;
  });
}

Task<std::map<std::int64_t, DownloadState>> Engine::downloadStates(std::vector<std::int64_t> sets) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, sets = std::move(sets)]() mutable -> Task<std::map<std::int64_t, DownloadState>> {
    if (!anyArchived(sets)) {
      co_return co_await db_->perform(
          [sets = std::move(sets)](Database& db) { return DownloadStore(db).downloadStateOfSet(sets); });
    }
    // A list shows an archived post's download under the post's own id: the states of the
    // library sets made from the posts, keyed back by list id. Posts never made into sets
    // have no download yet.
    const auto made = co_await librarySetsOf(std::move(sets));
    std::vector<std::int64_t> library;
    for (const auto& [id, set] : made) library.push_back(set);
    const auto states = co_await db_->perform(
        [library = std::move(library)](Database& db) { return DownloadStore(db).downloadStateOfSet(library); });
    std::map<std::int64_t, DownloadState> shown;
    for (const auto& [id, set] : made) {
      if (const auto state = states.find(set); state != states.end()) shown.emplace(id, state->second);
    }
    co_return shown;
  });
}

// Steering a download never fails: once the engine has shut down there is nothing to steer.
Task<void> Engine::resume(std::int64_t download) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, download]() -> Task<void> { co_await downloader_->start(download); });
}

Task<void> Engine::pause(std::int64_t download) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, download]() -> Task<void> {
    co_await downloader_->stop(download, DownloadState::paused, std::nullopt, false);
  });
}

Task<void> Engine::cancel(std::int64_t download) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, download]() -> Task<void> {
    co_await downloader_->stop(download, DownloadState::cancelled, std::nullopt, false);
  });
}

Task<DownloadRow> Engine::waitForDownload(std::int64_t download) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // Waits beside the strand, so that the engine stays free for other calls meanwhile.
  auto downloader = downloader_;
  auto db = db_;
  co_await downloader->scheduler()->waitActivated(download);
  co_await downloader->scheduler()->wait(download);
  auto row = co_await db->perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row) throw PlimsaError::notFound("download");
  co_return *row;
}

Task<void> Engine::resumeUnfinishedDownloads() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // A combine a previous run left in its journal is settled before any download starts.
  co_await upkeep_->finishCombineJournal();
  co_await onEngine([this]() -> Task<void> {
    const auto ids = co_await db_->perform([](Database& db) { return DownloadStore(db).activeDownloadIDs(); });
    for (const auto id : ids) co_await downloader_->start(id);
    co_await post_->resume();
  });
}

Task<DownloadList> Engine::downloadList() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([](Database& db) { return DownloadStore(db).downloadList(); });
}

Task<std::optional<DownloadRow>> Engine::download(std::int64_t id) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([id](Database& db) { return DownloadStore(db).downloadRow(id); });
}

Task<std::vector<DownloadFileRow>> Engine::downloadFiles(std::int64_t id) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([id](Database& db) { return DownloadStore(db).downloadFileRows(id); });
}

AsyncQueue<DownloadList> Engine::downloads(CancelToken token) {
  AsyncQueue<DownloadList> queue;
  if (closed_.load()) {
    // The list ends with the engine.
    queue.close();
    return queue;
  }
  const auto source = linkedSource(token);
  detach(
      [db = db_, clock = config_.clock, queue, source]() -> Task<void> {
        const auto token = source.token();
        std::optional<std::vector<DownloadRow>> last;
        try {
          while (!token.cancelled()) {
            // Rows change only by a commit: at rest the list is not read again, and the
            // process does not wake for it.
            const auto committed = db->commits().next();
            bool read = false;
            try {
              auto list = co_await db->perform([](Database& d) { return DownloadStore(d).downloadList(); });
              read = true;
              // The rows are compared, not the count: a commit that changed no row of the
              // list sends nothing.
              if (!last || list.rows != *last) {
                last = list.rows;
                queue.push(std::move(list));
              }
            } catch (const Cancelled&) {
              throw;
            } catch (const std::exception&) {
              // The last list stays; the next round tries again.
            }
            // At most one list every pause while writes go on.
            co_await clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(kListPoll), token);
            if (read) co_await committed.wait(token);
          }
        } catch (const Cancelled&) {
        }
        queue.close();
      });
  return queue;
}

std::vector<std::int64_t> Engine::serverKeys() const {
  std::vector<std::int64_t> keys;
  for (const auto& server : activeServers_) keys.push_back(GoneMarks::serverKey(server.id));
  return keys;
}

Task<FailureReport> Engine::failures(std::int64_t download) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await upkeep_->failures(download);
}

Task<std::int64_t> Engine::retryFailed(std::int64_t download) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, download]() -> Task<std::int64_t> { co_return co_await upkeep_->retryFailed(download); });
}

Task<RepairSearch> Engine::findRepairFiles(std::int64_t download) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await upkeep_->findRepairFiles(download);
}

Task<std::int64_t> Engine::addRepairFiles(std::int64_t download, std::vector<std::int64_t> files, PostOptions options) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, download, files = std::move(files), options]() mutable -> Task<std::int64_t> {
    co_return co_await upkeep_->addRepairFiles(download, std::move(files), options);
  });
}

Task<GoneCount> Engine::goneCount(std::vector<std::int64_t> sets) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  std::vector<std::int64_t> library;
  std::set<std::int64_t> seen;
  if (!anyArchived(sets)) {
    for (const auto id : sets)
      if (seen.insert(id).second) library.push_back(id);
  } else {
    // Archived posts count through the library sets made from them; posts never made into
    // sets count for nothing.
    for (const auto& [id, set] : co_await librarySetsOf(std::move(sets)))
      if (seen.insert(set).second) library.push_back(set);
  }
  co_return co_await db->perform([library = std::move(library)](Database& d) { return d.goneCount(library); });
}

Task<GoneCount> Engine::goneCountOfDownload(std::int64_t download) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform(
      [download, keys = serverKeys()](Database& db) { return db.goneCountOfDownload(download, keys); });
}

Task<bool> Engine::matchGoneMarksToServers() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return false;
  try {
    co_return co_await db_->perform([keys = serverKeys()](Database& db) { return db.matchGoneMarksToServers(keys); });
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<std::int64_t> Engine::goneMarkChanges() {
  const auto self = holdUntilAnswered();
  // The count starts at 0 with each opening of the library; a closed one has none.
  if (closed_.load()) co_return 0;
  co_return co_await db_->perform([](Database& db) { return db.goneChanges(); });
}

Task<void> Engine::tidyGoneMarks(CancelToken token) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  auto db = db_;
  std::optional<GonePartCursor> cursor;
  while (!token.cancelled()) {
    try {
      cursor = co_await db->perform([cursor](Database& d) { return d.tidyGoneMarksStep(cursor, 2000); });
    } catch (const std::exception&) {
      co_return;
    }
    if (!cursor) co_return;
  }
}

Task<DownloadRow> Engine::waitForPostProcessing(std::int64_t download) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto post = post_;
  auto db = db_;
  co_await post->wait(download);
  auto row = co_await db->perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row) throw PlimsaError::notFound("download");
  co_return *row;
}

Task<void> Engine::retryPostProcessing(std::int64_t download, std::optional<PostOptions> options) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, download, options]() -> Task<void> {
    if (held_->contains(download)) co_return;
    co_await post_->retry(download, options);
  });
}

Task<void> Engine::stopPostProcessing(std::int64_t download) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  co_await onEngine([this, download]() -> Task<void> { co_await post_->stop(download); });
}

Task<void> Engine::setArchivePassword(std::int64_t download, std::string password) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::optional<std::string> value;
  if (!password.empty()) value = std::string(graphemes::prefix(password, NZBImporter::kPasswordCharacters));
  co_await db_->perform(
      [download, value](Database& db) { DownloadStore(db).setArchivePassword(download, value); });
}

}  // namespace plimsa
