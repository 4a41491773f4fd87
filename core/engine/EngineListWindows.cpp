// The engine's list windows. A group's list is served by one of three stores, chosen here:
//   - a made-up archive list registered in the read store (the demo's and tests' stand-in
//     for an archive), reopened at once;
//   - the group's header archive, as a band over its list, when its archive row is ready and
//     its headers are not being copied into it;
//   - the library's sets otherwise.
// Everything else is the read store's, handed on unchanged. Set ids below zero name posts of
// an archived group; they become library sets (through the archive side) when a set row or
// its files are asked for.
#include <algorithm>
#include <chrono>

#include "core/base/Clock.h"
#include "core/archive/read/ArchiveEngineServices.h"
#include "core/archive/read/ArchivePostOperations.h"
#include "core/archive/store/ArchiveReadyFolder.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/article/PictureFetch.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa {
namespace {

// The most rows one call of files() returns, whatever limit the caller asks for.
constexpr std::int64_t kMaxFilesPerPage = 500;
// The most parts a picture may have and still be previewed; preview() reads one segment beyond it
// to notice a surplus.
constexpr std::int64_t kPreviewMaxParts = 256;
// The preview cache is bounded by count and by bytes, and passing either bound drops the oldest
// pictures. The byte bound is 64 MiB (64 x 1024 x 1024).
constexpr std::size_t kPreviewPictures = 40;
constexpr std::int64_t kPreviewCacheBytes = 67'108'864;

}  // namespace

// What the engine's operations on archived posts need of the engine: the library, the
// archive of a group, a connection of the main server and the list windows.
class EngineArchiveServices final : public ArchiveEngineServices {
 public:
  // A plain reference keeps no engine alive. Whoever uses these services must hold the engine
  // meanwhile, as the engine's own operations do through holdUntilAnswered.
  EngineArchiveServices(Engine& engine, asio::any_io_executor files) : engine_(engine), files_(std::move(files)) {}

  // Hands out a reference and no share, so it is valid only while something else keeps the library
  // alive.
  Database& db() override { return *engine_.db(); }
  std::int64_t activeServerCount() override { return static_cast<std::int64_t>(engine_.activeServers().size()); }

  Task<std::shared_ptr<ArchiveStore>> openArchive(std::int64_t group, bool readOnly) override {
    auto db = engine_.db();
    const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
    // The row is read afresh at each open, because the state can change between calls. A group
    // without a row and one whose archive is not ready give the same error.
    if (!row || row->state != "ready") throw PlimsaError::invalid(ArchivePostWords::notArchived);
    // Finding the folder and opening the store both happen on the files executor, not on the
    // caller's thread. The closure takes a copy of the row, so it does not depend on this frame.
    co_return co_await Offload::run(
        [row = *row, readOnly](const Offload::CancelCheck&) {
          const auto folder = ArchiveReadyFolder::of(row);
          return std::make_shared<ArchiveStore>(folder, row.libraryID, row.groupID, readOnly);
        },
        {}, files_);
  }

  // Each connection taken here has to be given back through releaseConnection. The local share
  // keeps the pool alive during the wait for a free one.
  Task<std::shared_ptr<NNTPClient>> acquireConnection() override {
    auto pool = engine_.pool();
    co_return co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal);
  }
  Task<void> releaseConnection(std::shared_ptr<NNTPClient> client) override {
    auto pool = engine_.pool();
    co_await pool->release(std::move(client));
  }

  // Goes through the engine's own open, so archive operations get the same choice of store as any
  // other caller, with a ticket taken at this call.
  Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query) override {
    co_return co_await engine_.openSetWindow(group, std::move(query));
  }
  Task<RowWindowHandle> rebaseWindow(RowWindowHandle handle, std::int64_t around) override {
    co_return co_await engine_.db()->reader().rebaseWindow(handle, around);
  }
  Task<std::vector<SetRow>> windowRows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) override {
    co_return co_await engine_.db()->reader().windowRows(handle, lower, upper);
  }
  // Being noexcept and not a task, this cannot wait for the close. It spawns it on the reader and
  // returns, so the view may still exist for a moment afterwards. The spawned task owns a share of
  // the library, which keeps the reader alive until the close has run.
  void closeSetWindow(RowWindowHandle handle) noexcept override {
    engine_.db()->reader().spawn([db = engine_.db(), id = handle.id]() -> Task<void> { co_await db->reader().closeView(id); });
  }
  asio::any_io_executor files() override { return files_; }

 private:
  Engine& engine_;
  asio::any_io_executor files_;
};

std::shared_ptr<ArchiveEngineServices> Engine::makeArchiveServices() {
  return std::make_shared<EngineArchiveServices>(*this, executors_->offload());
}

Task<bool> Engine::headersMoveCopying(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto services = archiveServices_;
  co_return co_await ArchivePostOperations(*services).headerMoveCopying(group);
}

// Ids that could not be resolved may be missing from the map, so callers look each one up with
// find and decide for themselves: set() and files() answer empty, exportNZB throws.
Task<std::map<std::int64_t, std::int64_t>> Engine::materializeSets(std::vector<std::int64_t> ids, bool make,
                                                                   bool remake, bool forDownload) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto services = archiveServices_;
  const auto resolved = co_await ArchivePostOperations(*services).librarySetIDs(std::move(ids), make, remake, forDownload);
  co_return resolved.ids;
}

Task<RowWindowHandle> Engine::openSetWindow(std::int64_t group, SetQuery query, ListBuildProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  ReadStore& reader = db->reader();
  // Taken first, so that an abandon from here on stops every open below.
  const OpenTicket ticket = OpenTicket::current(reader.tickets());
  if (auto handle = co_await reader.openMadeUpBand(group, query)) co_return *handle;

  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  // Read once, so either kind of window below is opened with the same moment.
  const std::int64_t now = unixSeconds();
  // The copying question is asked only when the row is ready. While headers are still being
  // copied, the group falls through to the library's sets.
  if (row && row->state == "ready" && !co_await headersMoveCopying(group)) {
    const auto folder = co_await Offload::run(
        [row = *row](const Offload::CancelCheck&) { return ArchiveReadyFolder::of(row); }, {}, executors_->offload());
    // The query and the progress callback are passed without a move here, while openView at the
    // end may move them, because this branch always returns.
    const auto handle = co_await reader.openArchiveBand(group, folder, row->libraryID, query, now, ticket, progress);
    if (config_.prepareArchiveOrders) {
      // Handed to the shared registry, which builds in the background; never awaited.
      if (const auto wanted = co_await reader.sortOrderWanted(handle)) {
        // The inspection itself is awaited, but it only files the request with the registry; the
        // window is returned without waiting for the sorted order.
        co_await reader.inspect([wanted = *wanted, libraryID = row->libraryID, group](ReadStore& s) {
          const ArchiveSortOrder orders[] = {wanted.second};
          s.sorts().prepare(wanted.first, libraryID, group, orders);
        });
      }
      // Bands list posts one by one for now (no title grouping), so no window waits for
      // a title file.
    }
    co_return handle;
  }
  co_return co_await reader.openView(group, std::move(query), now, ticket, std::move(progress));
}

void Engine::abandonListOpens() {
  // Not a task, so it takes effect during the call. After a shut-down there is no library and
  // nothing to abandon. An open started later takes a fresh ticket.
  if (const auto db = libraryIfOpen()) db->reader().tickets()->abandon();
}

Task<void> Engine::closeSetWindow(RowWindowHandle handle) {
  const auto self = holdUntilAnswered();
  // The shut-down closed every window with the library.
  if (closed_.load()) co_return;
  auto db = db_;
  co_await db->reader().closeView(handle.id);
}

Task<std::vector<SetRow>> Engine::rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().windowRows(handle, lower, upper);
}

Task<std::int64_t> Engine::count(RowWindowHandle handle) {
  const auto self = holdUntilAnswered();
  // Answers zero after a shut-down, where rows and the other reads throw, so a zero does not prove
  // that the list is empty.
  if (closed_.load()) co_return 0;
  auto db = db_;
  co_return co_await db->reader().count(handle.id);
}

Task<std::vector<std::int64_t>> Engine::setIDs(RowWindowHandle handle, IndexSet positions) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().setIDs(handle, std::move(positions));
}

Task<std::optional<std::int64_t>> Engine::position(RowWindowHandle handle, std::int64_t set) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().position(handle, set);
}

Task<std::map<std::int64_t, std::int64_t>> Engine::positions(RowWindowHandle handle, std::vector<std::int64_t> sets) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().positions(handle, std::move(sets));
}

Task<WindowNews> Engine::news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                              std::optional<std::int64_t> lastShown) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().news(handle, firstShown, lastShown);
}

Task<std::pair<std::vector<std::optional<SetRow>>, bool>> Engine::rowsAgain(RowWindowHandle handle,
                                                                            std::vector<std::int64_t> ids) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  auto again = co_await db->reader().rowsAgain(handle, std::move(ids));
  // Rows are moved out and the flag is read beside them; moving one member leaves the other
  // intact.
  co_return std::pair{std::move(again.rows), again.inOrder};
}

Task<std::vector<std::optional<SetRow>>> Engine::setsAgain(std::vector<std::int64_t> ids) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().setsAgain(std::move(ids));
}

Task<std::optional<std::int64_t>> Engine::setTotal(std::vector<std::int64_t> groups) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().setTotal(std::move(groups));
}

Task<WindowGrowth> Engine::grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // The read store grows inside one read transaction of its own connection.
  co_return co_await db->reader().grow(handle, keepThrough, lastShown);
}

Task<std::optional<SetRow>> Engine::set(std::int64_t id) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // Ids from zero up are the library's own and need no translation.
  if (id >= 0) co_return co_await db->perform([id](Database& d) { return d.setRow(id); });
  const auto made = co_await materializeSets({id}, true, false, false);
  const auto it = made.find(id);
  if (it == made.end()) co_return std::nullopt;
  auto row = co_await db->perform([set = it->second](Database& d) { return d.setRow(set); });
  // The caller knows the post by its archive id, so that id is put back. For example, -42 made as
  // set 1007 is read as row 1007 and returned with id -42. The row may still be absent if the set
  // went away between the two steps.
  if (row) row->id = id;
  co_return row;
}

Task<std::vector<FileRow>> Engine::files(std::int64_t set, std::int64_t offset, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // Raised to zero before the first-page test below, so an offset of -5 counts as the first page
  // and makes the post again.
  offset = std::max<std::int64_t>(offset, 0);
  // A limit of 0 becomes 1 and a limit of 2000 becomes 500.
  limit = std::clamp<std::int64_t>(limit, 1, kMaxFilesPerPage);
  if (set >= 0) {
    // fileRows takes the limit before the offset, the reverse of this method's own order; both are
    // plain integers, so a swap would compile.
    co_return co_await db->perform([set, offset, limit](Database& d) { return d.fileRows(set, limit, offset); });
  }
  // The first page makes the post again (the archive may know more of it now); later pages
  // read what the first one made.
  const auto made = co_await materializeSets({set}, true, offset == 0, false);
  const auto it = made.find(set);
  if (it == made.end()) co_return std::vector<FileRow>{};
  auto rows = co_await db->perform([lib = it->second, offset, limit](Database& d) { return d.fileRows(lib, limit, offset); });
  // The rows come back under the library set's id; the id asked for is restored so that they match
  // the caller's list.
  for (auto& row : rows) row.setID = set;
  co_return rows;
}

Task<std::optional<FileRow>> Engine::file(std::int64_t id) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // The row is returned as the library has it. Its set id is not turned back into an archive id,
  // unlike in files().
  co_return co_await db->perform([id](Database& d) { return d.fileRow(id); });
}

Task<PreviewImage> Engine::preview(std::int64_t file) {
  const auto self = holdUntilAnswered();
  // The cache's three fields, previews_, previewBytes_ and previewOrder_, are touched only on the
  // strand here, so they need no lock. Other calls can still run at each wait inside.
  co_return co_await onEngine([this, file]() -> Task<PreviewImage> {
    // A hit does not move the picture in previewOrder_, so pictures leave by age of arrival, not
    // by last use.
    if (const auto it = previews_.find(file); it != previews_.end()) co_return it->second;
    auto db = db_;
    const auto row = co_await db->perform([file](Database& d) { return d.fileRow(file); });
    if (!row) throw PlimsaError::notFound("file");
    if (row->kind != FileKind::picture) throw PlimsaError::notAPicture();
    if (row->partsSeen < row->totalParts || row->partsBad > 0) throw PlimsaError::incomplete();
    // Both sizes are tested from the stored row, before any connection is used.
    if (row->totalParts > kPreviewMaxParts || row->bytes > config_.previewMaxBytes) throw PlimsaError::tooLarge(row->bytes);
    // One more than the limit is asked for. If a file claims 256 parts but 257 segments are
    // stored, the count comes back as 257 and the test below refuses it; a read of 256 would hide
    // the surplus.
    auto segments = co_await db->perform([file](Database& d) { return d.segments(file, 0, kPreviewMaxParts + 1); });
    if (static_cast<std::int64_t>(segments.size()) != row->totalParts) throw PlimsaError::incomplete();

    // Keeps the fetch limit between one byte and the whole cache: a setting of 0 gives 1, and a
    // setting of 100,000,000 gives 67,108,864.
    const std::int64_t maxBytes = std::clamp<std::int64_t>(config_.previewMaxBytes, 1, kPreviewCacheBytes);
    std::optional<PreviewImage> picture;
    std::optional<DoorError> door;
    try {
      picture = co_await fetchPictureParts(*row, std::move(segments), servers_, executors_->work(), config_.previewConnections,
                                           maxBytes,
                                           ConnectionPool::Priority::normal, std::nullopt, life_.token());
    } catch (const DoorError& e) {
      door = e;
    }
    // Only a DoorError is turned into a sentence that names the main server; other exceptions
    // leave the method as they were thrown. Past this line the picture is set.
    if (door) throw PlimsaError::invalid(door->sentence(mainServer()));

    // Another call may have filled the cache meanwhile; the first picture stays.
    if (!previews_.contains(file)) {
      // The three fields change together: previewBytes_ is the sum of the cached data sizes, and
      // previewOrder_ lists the cached files, oldest first.
      previewBytes_ += static_cast<std::int64_t>(picture->data.size());
      previews_.emplace(file, *picture);
      previewOrder_.push_back(file);
    }
    // The newest picture stays even if it alone is over the byte bound. With 60 MiB cached, a new
    // picture of 10 MiB makes 70, so the oldest go until the sum is 64 MiB or less.
    while (previewOrder_.size() > 1 && (previewOrder_.size() > kPreviewPictures || previewBytes_ > kPreviewCacheBytes)) {
      const std::int64_t oldest = previewOrder_.front();
      previewOrder_.erase(previewOrder_.begin());
      if (const auto it = previews_.find(oldest); it != previews_.end()) {
        // Subtracted before the erase, which ends the entry whose size is read.
        previewBytes_ -= static_cast<std::int64_t>(it->second.data.size());
        previews_.erase(it);
      }
    }
    // The cache holds its own copy, so the local picture can be moved to the caller.
    co_return std::move(*picture);
  });
}

Task<std::pair<std::int64_t, std::int64_t>> Engine::previewCacheUse() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
  co_return co_await onEngine([this]() -> Task<std::pair<std::int64_t, std::int64_t>> {
    // Both numbers are read in one step on the strand with no wait between them, so they describe
    // the same state of the cache.
    co_return std::pair{static_cast<std::int64_t>(previews_.size()), previewBytes_};
  });
}

}  // namespace plimsa
