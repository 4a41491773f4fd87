// Which download actions a row allows, and whether an action is enabled for a selection.
#include <algorithm>

#include "ui/model/base/Figures.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/RowStates.h"

namespace plimsa::ui {

// Answers from the row alone and knows nothing of the selection. isEnabled and targets both ask
// here, so a menu item and the rows it then acts on follow the same rule.
bool DownloadsModel::allows(DownloadAction action, const DownloadRow& row) {
  const auto state = row.state;
  const bool finished = RowStates::isFinished(state);
  // False while a step runs for the row's stage. Actions that require idle are refused then, even
  // if the download itself has finished.
  const bool idle = !RowStates::stepRuns(row.stage);
  // Damaged and failed files weigh the same here: one of either is enough.
  const bool failures = figures::add(row.filesDamaged, row.filesFailed) > 0;
  switch (action) {
    case DownloadAction::pause:
      // waitingForDoor is listed under both pause and resume, so a waiting row offers both.
      return state == DownloadState::queued || state == DownloadState::running ||
             state == DownloadState::waitingForDoor;
    case DownloadAction::resume:
      return state == DownloadState::paused || state == DownloadState::cancelled ||
             state == DownloadState::waitingForDoor;
    // A failed row can be retried whatever its stage. A finished row needs lost files and no
    // running step: with one damaged file it qualifies when idle, but not during a step.
    case DownloadAction::retry: return state == DownloadState::failed || (finished && failures && idle);
    case DownloadAction::downloadNext:
    case DownloadAction::downloadLast: return !finished && !row.isFolderJob;
    // Something was written, whatever the state.
    case DownloadAction::showInFinder:
    case DownloadAction::quickLook:
      // Damaged files count as written and failed ones do not: 0 done and 1 damaged passes, 0 done
      // and 3 failed does not. A folder job or a recorded unpack folder passes without any count.
      return row.isFolderJob || row.unpackFolder.has_value() || figures::add(row.filesDone, row.filesDamaged) > 0;
    case DownloadAction::combine: return finished && idle && !row.isFolderJob;
    case DownloadAction::checkAndRepair:
    case DownloadAction::unpack:
    case DownloadAction::join: return finished && idle;
    case DownloadAction::failedFiles: return finished && failures;
    case DownloadAction::findRepairFiles: return finished && failures && idle;
    case DownloadAction::enterPassword: return finished && row.stage == PostStage::needsPassword;
    case DownloadAction::checkAgain:
      return finished && (row.stage == PostStage::finishedWithProblem || row.stage == PostStage::stopped);
    case DownloadAction::finishWithWhatArrived:
      return (state == DownloadState::cancelled || state == DownloadState::failed) && !row.isFolderJob;
    case DownloadAction::remove: return true;
    case DownloadAction::open:
    case DownloadAction::removeFromSaved:
    // Refused for every download row; the SavedRow overload is the one that can allow these three.
    case DownloadAction::moveToTrash: return false;
  }
  // Reached only by a value that no case names. With no default label above, a compiler that
  // checks enum switches can point out an action that was added but not handled.
  return false;
}

// The caller looks up what is missing and passes it in; an empty optional means the files are in
// place.
bool DownloadsModel::allows(DownloadAction action, const SavedRow& row, const std::optional<MissingKind>& missing) {
  const bool present = !missing.has_value();
  const bool idle = !RowStates::stepRuns(row.stage);
  switch (action) {
    case DownloadAction::retry: return present && idle && row.state == DownloadState::doneDamaged;
    case DownloadAction::showInFinder:
    case DownloadAction::quickLook:
    case DownloadAction::open: return present;
    case DownloadAction::combine:
    case DownloadAction::checkAndRepair:
    case DownloadAction::unpack:
    case DownloadAction::join:
    case DownloadAction::moveToTrash: return present && idle;
    // Missing files do not keep a download from being forgotten.
    case DownloadAction::removeFromSaved: return idle;
    // Queue actions such as pause have no meaning for a saved row. An action added later is also
    // refused here until it gets its own case.
    default: return false;
  }
}

namespace {

std::optional<MissingKind> missingOf(const std::map<std::int64_t, MissingKind>& missing, std::int64_t id) {
  const auto it = missing.find(id);
  if (it == missing.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Ids passed in replace the selection entirely. An empty set that is passed in still counts as
// given, so the answer is false and the selection is not consulted.
bool DownloadsModel::isEnabled(DownloadAction action, DownloadsPlace place, const std::optional<Ids>& ids) const {
  if (!engine_) return false;
  if (place == DownloadsPlace::downloads) {
    const auto& chosen = ids ? *ids : selection.get();
    std::vector<const DownloadRow*> concerned;
    const auto& removing = removing_.get();
    for (const auto& row : rows_.get()) {
      // Rows already being removed are left out, and a chosen id that has no row adds nothing.
      if (chosen.count(row.id) && !removing.count(row.id)) concerned.push_back(&row);
    }
    // Needed before the all_of below, which is true for an empty range and would enable combine
    // with nothing chosen.
    if (concerned.empty()) return false;
    // Counts the rows left after filtering: two chosen ids, one of them being removed, still pass
    // as one download.
    if (DownloadActions::isForOneDownload(action) && concerned.size() > 1) return false;
    const auto allowed = [&](const DownloadRow* row) { return allows(action, *row); };
    // Combine needs every row to qualify. For the other actions one is enough: with one paused row
    // among three, resume is enabled and targets later picks out that row.
    if (action == DownloadAction::combine) return std::all_of(concerned.begin(), concerned.end(), allowed);
    return std::any_of(concerned.begin(), concerned.end(), allowed);
  }
  const auto& chosen = ids ? *ids : savedSelection.get();
  const auto& missing = missing_.get();
  std::vector<const SavedRow*> concerned;
  for (const auto& row : saved_.get()) {
    if (chosen.count(row.id)) concerned.push_back(&row);
  }
  if (concerned.empty()) return false;
  const auto allowed = [&](const SavedRow* row) { return allows(action, *row, missingOf(missing, row->id)); };
  if (action == DownloadAction::combine) return std::all_of(concerned.begin(), concerned.end(), allowed);
  return std::any_of(concerned.begin(), concerned.end(), allowed);
}

// Walks the sorted rows, so the result has the list's order and not that of the ids. It returns
// copies, which stay valid when the list is replaced.
std::vector<DownloadRow> DownloadsModel::targets(DownloadAction action) const {
  const auto& chosen = selection.peek();
  std::vector<DownloadRow> found;
  for (const auto& row : sortedRows_.peek()) {
    if (chosen.count(row.id) && allows(action, row)) found.push_back(row);
  }
  return found;
}

std::vector<SavedRow> DownloadsModel::savedTargets(DownloadAction action) const {
  const auto& chosen = savedSelection.peek();
  const auto& missing = missing_.peek();
  std::vector<SavedRow> found;
  for (const auto& row : saved_.peek()) {
    if (chosen.count(row.id) && allows(action, row, missingOf(missing, row.id))) found.push_back(row);
  }
  return found;
}

}  // namespace plimsa::ui
