// Show in File Manager and the look window: the rows and files asked of the engine here, one
// download at a time; the disk looked at on the work pool.
#include "core/base/concurrency/Offload.h"
#include "ui/model/downloads/Attempt.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/FileManager.h"

namespace plimsa::ui {

// The list in memory is tried first; the engine is asked only for a download that is not in it,
// such as one that is only in Saved.
Task<std::optional<DownloadRow>> DownloadsModel::anyRow(std::int64_t id) {
  for (const auto& listed : rows_.peek()) {
    if (listed.id == id) co_return listed;
  }
  const auto engine = engine_;
  if (!engine) co_return std::nullopt;
  co_return (co_await attempt(engine->download(id))).value_or(std::nullopt);
}

Task<void> DownloadsModel::reveal(std::vector<std::int64_t> ids) {
  const auto keep = shared_from_this();
  // Counted before the ids are moved away, because finderPick() cuts its own copy and the note has
  // to give the full number.
  const auto count = static_cast<std::int64_t>(ids.size());
  const auto pick = co_await finderPick(std::move(ids));
  if (pick.urls.empty()) {
    if (warn) warn(DownloadWords::nothingSaved);
    co_return;
  }
  std::string notes;
  if (count > static_cast<std::int64_t>(RevealTargets::mostDownloads)) {
    notes = DownloadWords::revealFirst(static_cast<std::int64_t>(RevealTargets::mostDownloads), count);
  }
  if (pick.otherDisk) notes += (notes.empty() ? "" : " ") + std::string(DownloadWords::someOnAnotherDisk);
  if (!notes.empty() && say) say(notes);
  if (fileManager) fileManager->showItems(pick.urls, sayWhereFilesAre());
}

// The callback holds the model weakly: a file manager that answers late neither keeps the model
// alive nor calls into a destroyed one.
FileManager::Unshown DownloadsModel::sayWhereFilesAre() {
  return [weak = weak_from_this()](const std::string& folder) {
    if (const auto self = weak.lock(); self && self->warn) self->warn(DownloadWords::noFileManager(folder));
  };
}

Task<FinderPick> DownloadsModel::finderPick(std::vector<std::int64_t> ids) {
  const auto keep = shared_from_this();
  if (ids.size() > RevealTargets::mostDownloads) ids.resize(RevealTargets::mostDownloads);
  std::vector<DownloadRow> found;
  for (const auto id : ids) {
    if (auto listed = co_await anyRow(id)) found.push_back(std::move(*listed));
  }
  // Tests how many were asked for, not how many were found: two ids of which one is found still
  // take the path for several.
  if (ids.size() == 1) {
    if (found.empty()) co_return FinderPick{};
    co_return co_await revealPlan(std::move(found.front()));
  }
  // Several: each offers its unpack folder, else the folder of its first file.
  std::vector<RevealPlan> plans;
  // An unpack folder makes the file lookup needless. Otherwise the first file with a final path is
  // enough, and the loop stops there.
  for (const auto& row : found) {
    RevealPlan plan{row.unpackFolder, {}, row.destination};
    if (!row.unpackFolder) {
      for (const auto& file : co_await files(row.id)) {
        if (file.finalPath) {
          plan.files.push_back(*file.finalPath);
          break;
        }
      }
    }
    plans.push_back(std::move(plan));
  }
  // The lambda runs on another thread, so it owns the plans and a copy of diskOf instead of
  // reading the model. The mount points are read there too, and only when no diskOf is set.
  co_return co_await Offload::run([plans = std::move(plans), diskOf = diskOf](const Offload::CancelCheck&) {
    return RevealTargets::finderSelection(RevealTargets::revealCandidates(plans),
                                          diskOf ? diskOf : RevealTargets::mountPoints());
  }, {}, filesPool());
}

// For a single download every file with a final path goes into the plan, along with any unpack
// folder, not just the first as with several.
Task<FinderPick> DownloadsModel::revealPlan(DownloadRow row) {
  const auto keep = shared_from_this();
  RevealPlan plan{row.unpackFolder, {}, row.destination};
  for (const auto& file : co_await files(row.id)) {
    if (file.finalPath) plan.files.push_back(*file.finalPath);
  }
  co_return co_await Offload::run([plan = std::move(plan), diskOf = diskOf](const Offload::CancelCheck&) {
    return RevealTargets::finderSelection(RevealTargets::revealCandidates({plan}),
                                          diskOf ? diskOf : RevealTargets::mountPoints());
  }, {}, filesPool());
}

Task<void> DownloadsModel::lookAt(std::vector<std::int64_t> ids) {
  const auto keep = shared_from_this();
  auto items = co_await lookTargets(std::move(ids));
  if (items.empty()) {
    if (warn) warn(DownloadWords::nothingToLookAt);
    co_return;
  }
  // Copied before the list is moved away. The list is set before the item, so whatever reacts to
  // the item finds the list it belongs to.
  auto first = items.front();
  lookItems.set(std::move(items));
  lookItem.set(std::move(first));
}

// Downloads that cannot be found are skipped without a word; lookAt() warns only if nothing at all
// is left to show.
Task<std::vector<std::string>> DownloadsModel::lookTargets(std::vector<std::int64_t> ids) {
  const auto keep = shared_from_this();
  std::vector<LookRecord> records;
  for (const auto id : ids) {
    const auto listed = co_await anyRow(id);
    if (!listed) continue;
    LookRecord record{listed->unpackFolder, {}};
    // Repair files are never looked at.
    for (const auto& file : co_await files(id)) {
      // A file without a final path has no place on disk to offer yet, so it is left out.
      if (file.role == DownloadFileRole::data && file.finalPath) record.files.push_back(*file.finalPath);
    }
    records.push_back(std::move(record));
  }
  co_return co_await Offload::run([records = std::move(records)](const Offload::CancelCheck&) {
    // The limit applies to all records together, not to each download.
    return RevealTargets::lookFiles(records, RevealTargets::mostLooked);
  }, {}, filesPool());
}

}  // namespace plimsa::ui
