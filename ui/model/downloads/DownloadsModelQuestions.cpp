// The questions asked before removing, trashing, forgetting, re-pointing and unpacking again,
// and what answering them does. Each confirmation clears its question before its first
// engine call, so the dialog closes at once and cannot be answered twice.
#include <filesystem>

#include "core/base/concurrency/Offload.h"
#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "core/queue/Relocator.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/downloads/Attempt.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsEngine.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/RowStates.h"

namespace plimsa::ui {
namespace {

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

}  // namespace

void DownloadsModel::warnLines(const std::vector<std::string>& lines) const {
  if (!lines.empty() && warn) warn(joined(lines, "\n"));
}

// The shared pointer keeps the model alive while the coroutine is suspended; without it the second
// refresh could run on a destroyed object. It requires that the model is owned by a shared_ptr.
// The other coroutines here hold one for the same reason.
Task<void> DownloadsModel::refreshLists() {
  const auto keep = shared_from_this();
  co_await refreshNow();
  co_await refreshSaved();
}

// No ids means the current selection, while an empty list means nothing at all. Ids that are no
// longer listed drop out, and if none remain the question is set to empty. The kept rows follow
// the order of rows_, so the title names the first of them there.
void DownloadsModel::askRemove(std::optional<std::vector<std::int64_t>> ids) {
  const Ids asked = ids ? Ids(ids->begin(), ids->end()) : selection.peek();
  std::vector<DownloadRow> kept;
  for (const auto& listed : rows_.peek()) {
    if (asked.count(listed.id)) kept.push_back(listed);
  }
  pendingRemove.set(removeQuestion(kept));
}

std::optional<RemoveQuestion> DownloadsModel::removeQuestion(const std::vector<DownloadRow>& rows) {
  if (rows.empty()) return std::nullopt;
  RemoveQuestion question;
  for (const auto& listed : rows) question.ids.push_back(listed.id);
  const auto count = static_cast<std::int64_t>(rows.size());
  question.title = DownloadWords::removeTitle(rows.front().title, count);
  std::int64_t unfinished = 0;
  std::int64_t finished = 0;
  std::int64_t folderJobs = 0;
  // A folder job is counted as such whatever its state, so each row falls into exactly one group.
  // Two unfinished rows, one finished and one folder job give three sentences: unfinished (2 of
  // 4), finished too, folder job too.
  for (const auto& listed : rows) {
    if (listed.isFolderJob) {
      ++folderJobs;
    } else if (RowStates::isFinished(listed.state)) {
      ++finished;
    } else {
      ++unfinished;
    }
  }
  // A folder the user picked for a tool is never the download's to trash.
  if (folderJobs == count) {
    question.message = DownloadWords::removeFolderJob;
    question.canTrash = false;
    return question;
  }
  std::vector<std::string> sentences;
  if (unfinished >= 1) sentences.push_back(DownloadWords::removeUnfinished(unfinished, count));
  if (finished >= 1) {
    sentences.emplace_back(unfinished >= 1 ? DownloadWords::removeFinishedToo : DownloadWords::removeFinished);
  }
  if (folderJobs >= 1) sentences.emplace_back(DownloadWords::removeFolderJobToo);
  question.message = joined(sentences, " ");
  question.canTrash = true;
  return question;
}

// The question is taken by value because clearing pendingRemove destroys the one held there, and
// because its ids must outlive the awaits below.
Task<RemoveReport> DownloadsModel::confirmRemove(RemoveQuestion question, RemoveFiles files) {
  const auto keep = shared_from_this();
  pendingRemove.set(std::nullopt);
  const auto engine = engine_;
  if (!engine) co_return RemoveReport{};
  // The list may have changed since the question: only what is still listed is acted on.
  const Ids asked(question.ids.begin(), question.ids.end());
  std::vector<DownloadRow> listed;
  for (const auto& row : rows_.peek()) {
    if (asked.count(row.id)) listed.push_back(row);
  }
  // The rows say at once that they are being removed, and stay so until the list no longer
  // holds them.
  Ids marked;
  for (const auto& row : listed) marked.insert(row.id);
  removing_.modify([&](Ids& ids) { ids.insert(marked.begin(), marked.end()); });
  RemoveReport report;
  std::int64_t busy = 0;
  // Both must hold: a request to trash on a question that does not allow it takes the other
  // branch, which keeps files.
  if (files == RemoveFiles::trash && question.canTrash) {
    std::vector<std::int64_t> ids;
    for (const auto& row : listed) ids.push_back(row.id);
    // A call that brought no result becomes an empty report, so the code still goes on to refresh
    // the lists and take the marks away.
    report = (co_await attempt(engine->removeDownloads(std::move(ids), RemoveFiles::trash))).value_or(RemoveReport{});
  } else {
    // Finished downloads leave the list and stay in Saved with their files; the others go.
    std::vector<DownloadRow> finished;
    std::vector<std::int64_t> others;
    for (const auto& row : listed) {
      // A finished folder job goes with the others and is removed, not just cleared from the list.
      if (RowStates::isFinished(row.state) && !row.isFolderJob) {
        finished.push_back(row);
      } else {
        others.push_back(row.id);
      }
    }
    std::vector<std::int64_t> toClear;
    for (const auto& row : finished) {
      // Work still going on is stopped before the row is handed to clearFromList() below.
      if (RowStates::isBusy(row.stage)) co_await attempt(engine->stopPostProcessing(row.id));
      toClear.push_back(row.id);
    }
    const auto cleared = (co_await attempt(engine->clearFromList(std::move(toClear)))).value_or(0);
    // Finished rows the engine did not clear are reported as busy: 5 finished and 3 cleared leave
    // 2. If the call brought no result, all 5 count.
    busy = static_cast<std::int64_t>(finished.size()) - cleared;
    report =
        (co_await attempt(engine->removeDownloads(std::move(others), RemoveFiles::keep))).value_or(RemoveReport{});
    // Added after the report was assigned, which would have overwritten it. With 3 cleared and 2
    // removed the caller gets 5.
    report.removed += cleared;
  }
  co_await refreshLists();
  // Runs after the refresh, so a row is not unmarked while the old list still shows it. Only the
  // ids marked by this call are erased, since another removal may have marks of its own.
  removing_.modify([&](Ids& ids) {
    for (const auto id : marked) ids.erase(id);
  });
  auto lines = DownloadWords::removeResult(report);
  if (busy > 0) lines.push_back(DownloadWords::stillBusy(busy));
  warnLines(lines);
  co_return report;
}

// The lists are refreshed even without an engine or a result; the count is then 0.
Task<std::int64_t> DownloadsModel::clearFinished() {
  const auto keep = shared_from_this();
  std::int64_t cleared = 0;
  if (const auto engine = engine_) cleared = (co_await attempt(engine->clearFinished())).value_or(0);
  co_await refreshLists();
  co_return cleared;
}

// A count of zero also takes away a question that is still open. The number is only for the
// dialog: confirmClearFailed() passes neither it nor any ids to the engine.
void DownloadsModel::askClearFailed() {
  const auto count = failedCount();
  pendingClearFailed.set(count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
}

Task<RemoveReport> DownloadsModel::confirmClearFailed() {
  const auto keep = shared_from_this();
  pendingClearFailed.set(std::nullopt);
  const auto engine = engine_;
  if (!engine) co_return RemoveReport{};
  const auto report = (co_await attempt(engine->clearFailed())).value_or(RemoveReport{});
  co_await refreshLists();
  warnLines(DownloadWords::removeResult(report));
  co_return report;
}

// Unlike askRemove(), a request that matches nothing leaves pendingTrash as it was. The pointers
// into saved_ are fine because nothing here suspends or changes that list.
void DownloadsModel::askTrash(std::vector<std::int64_t> ids) {
  const Ids asked(ids.begin(), ids.end());
  std::vector<const SavedRow*> kept;
  for (const auto& row : saved_.peek()) {
    if (asked.count(row.id)) kept.push_back(&row);
  }
  if (kept.empty()) return;
  TrashQuestion question;
  for (const auto* row : kept) question.ids.push_back(row->id);
  question.title = DownloadWords::trashQuestion(kept.front()->title, static_cast<std::int64_t>(kept.size()));
  pendingTrash.set(std::move(question));
}

Task<RemoveReport> DownloadsModel::confirmTrash(TrashQuestion question) {
  const auto keep = shared_from_this();
  pendingTrash.set(std::nullopt);
  const auto engine = engine_;
  if (!engine) co_return RemoveReport{};
  const auto report =
      (co_await attempt(engine->removeDownloads(std::move(question.ids), RemoveFiles::trash))).value_or(RemoveReport{});
  co_await refreshLists();
  warnLines(DownloadWords::removeResult(report));
  co_return report;
}

Task<void> DownloadsModel::askClearSaved() {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine || saved_.peek().empty()) co_return;
  // The number asked about is the engine's count, not the size of saved_. With 0, or no result, no
  // question is put.
  const auto count = (co_await attempt(engine->clearSavedCount())).value_or(0);
  pendingClearSaved.set(count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
}

Task<std::int64_t> DownloadsModel::confirmClearSaved() {
  const auto keep = shared_from_this();
  pendingClearSaved.set(std::nullopt);
  std::int64_t forgotten = 0;
  if (const auto engine = engine_) forgotten = (co_await attempt(engine->clearSaved())).value_or(0);
  co_await refreshLists();
  co_return forgotten;
}

// Only asks for a plan and puts the question; relocate() is not called before confirmFind(). The
// folder is passed on as it is first and moved into the question last, since both need it.
Task<void> DownloadsModel::find(std::int64_t id, std::string folder) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine) co_return;
  const auto plan = co_await attempt(engine->relocatePlan(id, folder));
  if (!plan) co_return;
  if (plan->found < 1) {
    if (warn) warn(DownloadWords::findNone);
    co_return;
  }
  pendingFind.set(FindQuestion{id, std::move(folder), plan->found, plan->of, plan->unpacked});
}

Task<void> DownloadsModel::confirmFind(FindQuestion question) {
  const auto keep = shared_from_this();
  pendingFind.set(std::nullopt);
  const auto engine = engine_;
  if (!engine) co_return;
  std::optional<std::string> problem;
  // Not wrapped in attempt(), so that an error and a result of 0 each get their own words. The
  // problem is kept for later because a coroutine cannot await inside a catch block, and the lists
  // must be refreshed either way.
  try {
    if (co_await engine->relocate(question.id, question.folder) == 0) problem = DownloadWords::findNone;
  } catch (const std::exception& error) {
    problem = plimsaMessage(error);
  }
  if (problem && warn) warn(*problem);
  co_await refreshLists();
}

// A first unpacking may stop at a question. Answering it comes back through confirmUnpackAgain()
// with again set, which skips the check; otherwise the same question would be put once more.
Task<void> DownloadsModel::runTool(DownloadTool tool, std::vector<std::int64_t> ids, bool again) {
  const auto keep = shared_from_this();
  const auto engine = engine_;
  if (!engine || ids.empty()) co_return;
  if (tool == DownloadTool::unpack && !again) {
    // What an earlier unpacking left is still there: ask before unpacking over it.
    std::vector<std::string> folders;
    for (const auto id : ids) {
      // The result is an optional inside an optional; a call without a result and a download that
      // was not found both end up empty.
      const auto found = (co_await attempt(engine->download(id))).value_or(std::nullopt);
      if (found && found->unpackFolder) folders.push_back(*found->unpackFolder);
    }
    // Looking at the disk can block, so it happens on the files pool. The folders are copied into
    // the lambda, which touches nothing of the model.
    const auto existing = co_await Offload::run([folders](const Offload::CancelCheck&) {
      std::vector<std::string> names;
      for (const auto& folder : folders) {
        // With the error code exists() reports a failure instead of throwing, and a folder that
        // cannot be examined counts as absent.
        std::error_code error;
        if (std::filesystem::exists(folder, error)) {
          auto path = std::filesystem::path(folder);
          // A path that ends in a slash has no file name: "/a/b/" first becomes "/a/b", which then
          // gives "b".
          if (!path.has_filename()) path = path.parent_path();
          names.push_back(path.filename().string());
        }
      }
      return names;
    }, {}, filesPool());
    if (!existing.empty()) {
      // The question carries all ids, not only those whose folder exists. With 5 ids and 2 folders
      // found it names the first folder and the numbers 2 and 5, and a yes unpacks all 5.
      pendingUnpack.set(UnpackQuestion{
          ids, DownloadWords::unpackAgain(existing.front(), static_cast<std::int64_t>(existing.size()),
                                          static_cast<std::int64_t>(ids.size()))});
      co_return;
    }
  }
  for (const auto id : ids) co_await attempt(engine->runTool(tool, id));
  co_await refreshLists();
}

Task<void> DownloadsModel::confirmUnpackAgain(UnpackQuestion question) {
  const auto keep = shared_from_this();
  pendingUnpack.set(std::nullopt);
  co_await runTool(DownloadTool::unpack, std::move(question.ids), true);
}

}  // namespace plimsa::ui
