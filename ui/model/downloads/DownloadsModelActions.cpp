// Performing download actions, and the per-download operations of row buttons and sheets.
// Engine errors are dropped here: each call's error ends that call, the operation goes on
// with the next id or its refresh, and what returns a value returns its empty one;
// failureReport alone hands its error on.
#include "core/base/PlimsaError.h"
#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "core/queue/FailureReport.h"
#include "core/queue/RepairSearch.h"
#include "ui/model/downloads/Attempt.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/FileManager.h"

namespace plimsa::ui {
namespace {

// The ids keep the order of the rows, so the front of the result is the first row in the order
// that targets or savedTargets gave.
std::vector<std::int64_t> idsOf(const auto& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

// An empty result sends perform on to its own switches; the three tools take one shared path for
// both lists.
std::optional<DownloadTool> toolOf(DownloadAction action) {
  switch (action) {
    case DownloadAction::checkAndRepair: return DownloadTool::checkAndRepair;
    case DownloadAction::unpack: return DownloadTool::unpack;
    case DownloadAction::join: return DownloadTool::join;
    default: return std::nullopt;
  }
}

}  // namespace

// Works on the selection as it stands at the start: nothing is awaited between the isEnabled test
// and the reading of the targets, so both see the same selection, and a change made while an
// engine call runs does not alter which ids are worked on. The front() calls further down count on
// isEnabled letting an action through only when at least one row allows it.
Task<void> DownloadsModel::perform(DownloadAction action, DownloadsPlace place) {
  const auto keep = shared_from_this();
  // A copy of the pointer, because attach may put another engine in engine_ during a wait; the
  // direct calls below all go to the engine the action began with.
  const auto engine = engine_;
  if (!engine || !isEnabled(action, place)) co_return;

  if (const auto tool = toolOf(action)) {
    const auto ids = place == DownloadsPlace::downloads ? idsOf(targets(action)) : idsOf(savedTargets(action));
    co_await runTool(*tool, ids, false);
    co_return;
  }

  if (place == DownloadsPlace::saved) {
    const auto chosen = savedTargets(action);
    const auto ids = idsOf(chosen);
    switch (action) {
      case DownloadAction::retry:
        // One id at a time, and an error on one does not keep the next from being tried. Both
        // lists are reloaded afterwards, where the Downloads branch refreshes just its own.
        for (const auto id : ids) co_await attempt(engine->retryFailed(id));
        co_await refreshLists();
        break;
      case DownloadAction::showInFinder: co_await reveal(ids); break;
      case DownloadAction::quickLook: co_await lookAt(ids); break;
      case DownloadAction::combine: startCombine(ids); break;
      case DownloadAction::open: {
        // Only a folder is opened, and only one that is where it was left.
        const auto& first = chosen.front();
        if (!missing_.peek().count(first.id) && first.place && fileManager) fileManager->openFolder(*first.place, sayWhereFilesAre());
        break;
      }
      case DownloadAction::removeFromSaved: co_await removeFromSaved(ids); break;
      case DownloadAction::moveToTrash: askTrash(ids); break;
      default: break;
    }
    co_return;
  }

  const auto chosen = targets(action);
  const auto ids = idsOf(chosen);
  switch (action) {
    case DownloadAction::pause:
      // The rows say so at once; the pause itself waits for the parts in flight.
      pausing_.modify([&](Ids& pausing) { pausing.insert(ids.begin(), ids.end()); });
      // All the rows are marked before the first wait, so with three chosen the third already
      // shows as pausing while the first is still being stopped.
      for (const auto id : ids) co_await attempt(engine->pause(id));
      co_await refreshNow();
      // The marks go after the refresh, so that a row does not look unpaused between the engine's
      // answer and the new list. They are taken out id by id instead of emptying the set: if 1 and
      // 2 are paused here and 3 by another call still running, 3 keeps its mark.
      pausing_.modify([&](Ids& pausing) {
        for (const auto id : ids) pausing.erase(id);
      });
      break;
    case DownloadAction::resume:
      for (const auto id : ids) co_await attempt(engine->resume(id));
      co_await refreshNow();
      break;
    case DownloadAction::retry:
      for (const auto& row : chosen) {
        // A failed download is resumed as a whole; one in another state that allows Retry has its
        // failed files fetched again. The state is that of the row copied at the start, not one
        // reread between calls.
        if (row.state == DownloadState::failed) {
          co_await attempt(engine->resume(row.id));
        } else {
          co_await attempt(engine->retryFailed(row.id));
        }
      }
      co_await refreshNow();
      break;
    case DownloadAction::downloadNext:
    case DownloadAction::downloadLast:
      // One call with the whole list, so the engine gets the ids in their shown order; the flag is
      // true for downloadNext and false for downloadLast.
      co_await attempt(engine->moveInQueue(ids, action == DownloadAction::downloadNext));
      co_await refreshNow();
      break;
    case DownloadAction::showInFinder: co_await reveal(ids); break;
    case DownloadAction::quickLook: co_await lookAt(ids); break;
    case DownloadAction::combine: startCombine(ids); break;
    case DownloadAction::failedFiles:
    case DownloadAction::findRepairFiles:
      // Set before failuresShown, so that whoever reacts to the id finds the right flag. Failed
      // Files sets it to false, which clears a true left by an earlier Find Repair Files.
      failuresSearchAtOnce.set(action == DownloadAction::findRepairFiles);
      failuresShown.set(ids.front());
      break;
    case DownloadAction::enterPassword: passwordAsked.set(ids.front()); break;
    case DownloadAction::checkAgain: co_await checkAgain(ids.front(), std::nullopt); break;
    case DownloadAction::finishWithWhatArrived:
      co_await attempt(engine->finishWithWhatArrived(ids.front()));
      co_await refreshNow();
      break;
    case DownloadAction::remove: askRemove(ids); break;
    default: break;
  }
}

// The call is a parameter by value, so it and its captures live in this coroutine until the
// engine's task has ended; the plain functions below can therefore pass a temporary lambda. The
// refresh also follows a failed call.
Task<void> DownloadsModel::callThenRefresh(std::function<Task<void>(DownloadsEngine&)> call) {
  const auto keep = shared_from_this();
  if (const auto engine = engine_) {
    co_await attempt(call(*engine));
    co_await refreshNow();
  }
}

// Unlike perform, this and the next four operations test no state and pass the id straight to the
// engine; this one leaves pausing_ alone.
Task<void> DownloadsModel::pause(std::int64_t id) {
  return callThenRefresh([id](DownloadsEngine& engine) { return engine.pause(id); });
}

Task<void> DownloadsModel::cancel(std::int64_t id) {
  return callThenRefresh([id](DownloadsEngine& engine) { return engine.cancel(id); });
}

Task<void> DownloadsModel::stopSteps(std::int64_t id) {
  return callThenRefresh([id](DownloadsEngine& engine) { return engine.stopPostProcessing(id); });
}

Task<void> DownloadsModel::resume(std::int64_t id) {
  return callThenRefresh([id](DownloadsEngine& engine) { return engine.resume(id); });
}

Task<void> DownloadsModel::checkAgain(std::int64_t id, std::optional<PostOptions> options) {
  return callThenRefresh([id, options](DownloadsEngine& engine) { return engine.retryPostProcessing(id, options); });
}

Task<void> DownloadsModel::enterPassword(std::int64_t id, std::string password) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  // An empty password changes nothing: no call, no new check and no refresh.
  if (!engine || password.empty()) co_return;
  // Awaited before the check starts, so that its steps come after the password was handed over.
  co_await attempt(engine->setArchivePassword(id, std::move(password)));
  // Checked again whether or not the password was kept: the steps say what went wrong.
  co_await attempt(engine->retryPostProcessing(id, std::nullopt));
  co_await refreshNow();
}

Task<void> DownloadsModel::pauseAllActive() {
  return callEachThenRefresh(
      [](const DownloadRow& row) {
        // Rows in other states, such as paused or failed ones, are left out.
        return row.state == DownloadState::queued || row.state == DownloadState::running ||
               row.state == DownloadState::waitingForDoor;
      },
      [](DownloadsEngine& engine, std::int64_t id) { return engine.pause(id); });
}

// Cancelled downloads stay cancelled: only the menu's Resume of a selected one takes them up.
Task<void> DownloadsModel::resumeAll() {
  return callEachThenRefresh(
      [](const DownloadRow& row) {
        // A download in waitingForDoor is taken by Pause All and by Resume All alike; a failed one
        // by neither.
        return row.state == DownloadState::paused || row.state == DownloadState::waitingForDoor;
      },
      [](DownloadsEngine& engine, std::int64_t id) { return engine.resume(id); });
}

// The rows as they are when it starts, each awaited in the list's order.
Task<void> DownloadsModel::callEachThenRefresh(std::function<bool(const DownloadRow&)> which,
                                               std::function<Task<void>(DownloadsEngine&, std::int64_t)> call) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return;
  // A copy, since a new list may replace rows_ during a wait and would invalidate the loop's
  // iterators.
  const auto list = rows_.peek();
  for (const auto& row : list) {
    if (which(row)) co_await attempt(call(*engine, row.id));
  }
  // Once for the whole run, also when no row matched.
  co_await refreshNow();
}

Task<std::optional<FailureReport>> DownloadsModel::failures(std::int64_t id) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return std::nullopt;
  // Empty both for an error and for no engine; a view that must tell them apart uses
  // failureReport.
  co_return co_await attempt(engine->failures(id));
}

Task<FailureReport> DownloadsModel::failureReport(std::int64_t id) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) throw PlimsaError::invalid(noEngineForReport);
  co_return co_await engine->failures(id);
}

Task<std::int64_t> DownloadsModel::retryFailed(std::int64_t id) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return 0;
  // 0 stands for no engine, for an error and for nothing to retry alike.
  const auto count = (co_await attempt(engine->retryFailed(id))).value_or(0);
  co_await refreshNow();
  co_return count;
}

Task<std::optional<RepairSearch>> DownloadsModel::findRepairFiles(std::int64_t id) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return std::nullopt;
  co_return co_await attempt(engine->findRepairFiles(id));
}

Task<std::int64_t> DownloadsModel::addRepairFiles(std::int64_t id, RepairSearch search, PostOptions options) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return 0;
  // Just the files of the search are passed on, moved out of this coroutine's own copy.
  const auto count = (co_await attempt(engine->addRepairFiles(id, std::move(search.files), options))).value_or(0);
  co_await refreshNow();
  co_return count;
}

Task<std::vector<DownloadFileRow>> DownloadsModel::files(std::int64_t id) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return std::vector<DownloadFileRow>{};
  co_return (co_await attempt(engine->downloadFiles(id))).value_or(std::vector<DownloadFileRow>{});
}

// Asks no question, unlike moveToTrash, and does nothing at all for an empty list.
Task<void> DownloadsModel::removeFromSaved(std::vector<std::int64_t> ids) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine || ids.empty()) co_return;
  // The records go; the files stay on disk.
  co_await attempt(engine->removeDownloads(std::move(ids), RemoveFiles::keep));
  co_await refreshLists();
}

}  // namespace plimsa::ui
