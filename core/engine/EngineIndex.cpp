// The engine's operations that hand the interface's call straight to the part that does the
// work: the download housekeeping, NZB export, the in-word index and the archived
// posts' upkeep. Those that may change downloads run on the engine's strand, like
// the engine's other download operations.
#include "core/archive/read/ArchiveEngineServices.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/db/Database.h"
#include "core/queue/NZBWriter.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"

namespace plimsa {

// The operations here that never fail answer their empty value once the engine has shut
// down: nothing is removed, cleared or run.
Task<RemoveReport> Engine::removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) {
  // Kept in the coroutine's frame, so the engine is held across each wait below. The closures in
  // these operations capture a bare this and count on that hold.
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return RemoveReport{};
  // The ids move into the closure, so the job owns them while it waits its turn on the strand.
  co_return co_await onEngine([this, ids = std::move(ids), files]() -> Task<RemoveReport> {
    co_return co_await upkeep_->removeDownloads(ids, files);
  });
}

Task<void> Engine::finishCombineJournal() {
  const auto self = holdUntilAnswered();
  // With nothing to hand back, a shut-down engine simply returns: the caller cannot tell this from
  // a journal that was finished.
  if (closed_.load()) co_return;
  co_await onEngine([this]() -> Task<void> { co_await upkeep_->finishCombineJournal(); });
}

Task<std::vector<SavedRow>> Engine::savedList(std::int64_t limit) {
  const auto self = holdUntilAnswered();
  // Throws where the clearing operations answer zero, because an empty list here would read as
  // "nothing was saved". The read also goes to the upkeep directly, without a turn on the strand.
  throwIfClosed();
  co_return co_await upkeep_->savedList(limit);
}

Task<std::int64_t> Engine::clearFromList(std::vector<std::int64_t> ids) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return 0;
  co_return co_await onEngine(
      [this, ids = std::move(ids)]() -> Task<std::int64_t> { co_return co_await upkeep_->clearFromList(ids); });
}

Task<std::int64_t> Engine::clearFinished() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return 0;
  co_return co_await onEngine([this]() -> Task<std::int64_t> { co_return co_await upkeep_->clearFinished(); });
}

Task<RemoveReport> Engine::clearFailed() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return RemoveReport{};
  co_return co_await onEngine([this]() -> Task<RemoveReport> { co_return co_await upkeep_->clearFailed(); });
}

Task<std::int64_t> Engine::clearSavedCount() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return 0;
  // Asked off the strand, unlike clearSaved below. Other strand work can run between the two
  // calls, so this number may differ from the one clearSaved returns.
  co_return co_await upkeep_->clearSavedCount();
}

Task<std::int64_t> Engine::clearSaved() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return 0;
  co_return co_await onEngine([this]() -> Task<std::int64_t> { co_return co_await upkeep_->clearSaved(); });
}

Task<void> Engine::moveInQueue(std::vector<std::int64_t> ids, bool toFront) {
  const auto self = holdUntilAnswered();
  // No test of closed_ here, as there is no empty value to answer: what happens after a shut-down
  // is left to onEngine. The same holds for the other operations below that go to the strand
  // without a test.
  co_await onEngine([this, ids = std::move(ids), toFront]() -> Task<void> { co_await upkeep_->moveInQueue(ids, toFront); });
}

Task<bool> Engine::runTool(DownloadTool tool, std::int64_t download) {
  const auto self = holdUntilAnswered();
  // False therefore has two sources: the upkeep's own answer and an engine that has shut down.
  if (closed_.load()) co_return false;
  co_return co_await onEngine([this, tool, download]() -> Task<bool> { co_return co_await upkeep_->runTool(tool, download); });
}

// The overload for a folder on disk instead of a known download. It answers with a number, not a
// bool, and has no early answer for a closed engine.
Task<std::int64_t> Engine::runTool(DownloadTool tool, std::filesystem::path folder) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, tool, folder = std::move(folder)]() -> Task<std::int64_t> {
    co_return co_await upkeep_->runToolOnFolder(tool, folder);
  });
}

Task<bool> Engine::finishWithWhatArrived(std::int64_t download) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine(
      [this, download]() -> Task<bool> { co_return co_await upkeep_->finishWithWhatArrived(download); });
}

// Uses none of the engine's state, so it needs neither the hold nor the strand and answers at
// once, after a shut-down too.
std::string Engine::combineFolderName(std::string_view typed) { return Combiner::folderName(typed); }

Task<CombineReport> Engine::combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                                    CombineProgress progress, CancelToken token) {
  const auto self = holdUntilAnswered();
  // The linked source lives in the closure for the whole combine, since it carries the link to the
  // caller's token. Passing on only its token and dropping the source would lose the caller's
  // cancel.
  co_return co_await onEngine([this, ids = std::move(ids), name = std::move(name), inside = std::move(inside),
                               progress = std::move(progress), stop = linkedSource(token)]() -> Task<CombineReport> {
    co_return co_await upkeep_->combine(ids, name, inside, progress, stop.token());
  });
}

Task<RelocationPreview> Engine::relocatePlan(std::int64_t download, std::string folder) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // The preview runs off the strand, so downloads may change between it and a later relocate. A
  // plan is not a promise of what relocate will find.
  co_return co_await upkeep_->relocatePlan(download, std::move(folder));
}

Task<std::int64_t> Engine::relocate(std::int64_t download, std::string folder) {
  const auto self = holdUntilAnswered();
  co_return co_await onEngine([this, download, folder = std::move(folder)]() -> Task<std::int64_t> {
    co_return co_await upkeep_->relocate(download, folder);
  });
}

Task<void> Engine::exportNZB(std::int64_t set, std::string to) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // A share of the library of this call's own, so the Database object lives through every wait
  // below whatever becomes of db_ meanwhile.
  auto db = db_;
  // A post listed from a header archive becomes a library set first, as it does for its files.
  if (set < 0) {
    // The flags ask to make the set if needed, not to make an existing one again, and not for a
    // download. For example, set -42 may come back as the pair -42 and 1007, and 1007 is then what
    // gets exported.
    const auto made = co_await materializeSets({set}, true, false, false);
    const auto found = made.find(set);
    // An id that could not be resolved is absent from the map. The export ends here, before the
    // writer is given the target path.
    if (found == made.end()) throw PlimsaError::notFound("set");
    set = found->second;
  }
  // Written from the engine's own pool, whose threads the writer's file work goes to.
  co_await runOn(executors_->offload(), [db, set, to = std::move(to)]() mutable -> Task<void> {
    co_await NZBExport::exportSet(*db, set, std::move(to));
  });
}

Task<void> Engine::exportFileNZB(std::int64_t file, std::string to) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // The file id goes to the writer unchanged: there is no step for ids below zero as in exportNZB.
  // The closure is mutable so that the path can be moved out of it.
  co_await runOn(executors_->offload(), [db, file, to = std::move(to)]() mutable -> Task<void> {
    co_await NZBExport::exportFile(*db, file, std::move(to));
  });
}

Task<void> Engine::setInWordSearch(bool on) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_await db->perform([on](Database& d) { d.setInWordSearch(on); });
}

Task<bool> Engine::inWordSearch() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  // A closed engine throws instead of answering false, so a false comes from the library itself.
  co_return co_await db->perform([](Database& d) { return d.inWordSearchOn(); });
}

Task<bool> Engine::inWordSearchReady() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->perform([](Database& d) { return d.inWordSearchReady(); });
}

Task<void> Engine::setArchiveMessageIDDays(std::int64_t group, std::optional<std::int64_t> days) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // ArchivePostOperations is built on a reference to the services, so this share must stay in the
  // frame until the wait ends. The temporary itself lives to the end of the awaited expression.
  auto services = archiveServices_;
  co_await ArchivePostOperations(*services).setArchiveMessageIDDays(group, days);
}

Task<DroppedMessageIDs> Engine::dropOldArchiveMessageIDs(std::int64_t group, std::int64_t now) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto services = archiveServices_;
  // The caller supplies the present time; no clock is read here, so the call can be repeated with
  // the same moment.
  co_return co_await ArchivePostOperations(*services).dropOldArchiveMessageIDs(group, now);
}

Task<ArchiveMaterializeCheck> Engine::archiveMaterializeCheck(std::int64_t group, std::int64_t sample, bool stat) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto services = archiveServices_;
  co_return co_await ArchivePostOperations(*services).archiveMaterializeCheck(group, sample, stat);
}

}  // namespace plimsa
