// AppModel: the download commands. Every way of queuing sets or files ends in download(),
// which keeps one command within its limit, asks about posts gone from the server and about
// sets in Downloads already, and hands the new sets to addToDownloads, which queues them in
// chunks so that each engine call stays bounded and the Downloads list grows chunk by chunk.
#include <algorithm>
#include <filesystem>

#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "core/headers/LikelyTitle.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ui {
namespace {

// The most sets a chunk grows by while its sets share the title of its last one.
constexpr std::size_t chunkStretch = 500;

// Folds the engine's download states into the three cases download() treats differently: fresh
// sets are queued, finished ones are asked about, and those in progress are left out.
enum class Standing { fresh, finished, inProgress };

// A set without an entry counts as fresh, so an empty map makes every set fresh. Cancelled and
// failed downloads are fresh too and can be queued again without a question.
Standing standing(const std::map<std::int64_t, DownloadState>& states, std::int64_t set) {
  const auto found = states.find(set);
  if (found == states.end()) return Standing::fresh;
  switch (found->second) {
    case DownloadState::cancelled:
    case DownloadState::failed:
      return Standing::fresh;
    case DownloadState::done:
    case DownloadState::doneDamaged:
      return Standing::finished;
    default:
      // A state not named above lands here, so a new DownloadState is left out of the queue until
      // it gets a case of its own.
      return Standing::inProgress;
  }
}

}  // namespace

std::string AppModel::tooManySets(std::int64_t count) {
  return groupedNumber(count) + " sets are selected. " + Brand::appName + " queues at most " +
         groupedNumber(maxSetsPerDownload) + " sets at a time; select fewer and press Download again.";
}

// Returns the id of the first download queued, or nothing when the command was refused, failed or
// turned into a question. In the last case the answer comes back later through confirmGone or
// confirmRedownload. Single files are neither counted against the limit nor checked for gone posts
// or earlier downloads.
Task<std::optional<std::int64_t>> AppModel::download(std::vector<std::int64_t> sets, std::vector<std::int64_t> files,
                                                     bool checkGone, std::optional<std::int64_t> rows) {
  // Holds the model across the waits below, since the caller may drop its last reference while
  // this coroutine is suspended.
  const auto keep = shared_from_this();
  const auto source = commands();
  if (!source) co_return std::nullopt;
  if (sets.empty() && files.empty()) co_return std::nullopt;
  if (static_cast<std::int64_t>(sets.size()) > maxSetsPerDownload) {
    alert.set(tooManySets(static_cast<std::int64_t>(sets.size())));
    co_return std::nullopt;
  }
  // confirmGone passes checkGone as false; otherwise a yes to the question would only raise it
  // again.
  if (!sets.empty() && checkGone) {
    std::optional<GoneCount> gone;
    try {
      gone = co_await source->goneCount(sets);
    } catch (...) {
      // Not knowing what is gone asks nothing; the download goes on.
    }
    if (gone && gone->parts > 0) {
      auto title = co_await downloadTitle(sets, files, rows);
      // The whole selection goes into the question, because fresh and finished sets are told apart
      // only after the answer, when confirmGone calls download() again.
      pendingGone.set(PendingGone{std::move(title), sets, files, *gone, std::nullopt});
      co_return std::nullopt;
    }
  }
  std::map<std::int64_t, DownloadState> states;
  try {
    states = co_await source->downloadStates(sets);
  } catch (...) {
    // With no states known every set passes as fresh, so a failed lookup queues the sets rather
    // than stopping the command.
    states.clear();
  }
  std::vector<std::int64_t> fresh;
  std::vector<std::int64_t> finished;
  std::size_t inProgress = 0;
  for (const auto set : sets) {
    switch (standing(states, set)) {
      case Standing::fresh:
        fresh.push_back(set);
        break;
      case Standing::finished:
        finished.push_back(set);
        break;
      case Standing::inProgress:
        ++inProgress;
        break;
    }
  }
  // Has to run before the files are moved away below, and it names the selection as chosen,
  // left-out sets included.
  auto title = co_await downloadTitle(sets, files, rows);
  // Nothing new to queue. Finished sets come first: of three sets with two finished and one in
  // progress, the question is about the two, and the third is not mentioned.
  if (fresh.empty() && files.empty()) {
    if (!finished.empty()) {
      pendingRedownload.set(PendingDownload{std::move(title), std::move(finished), {}});
    } else if (inProgress == 1) {
      flash_.set("“" + title + "” is in Downloads already.");
    } else {
      // At least two sets here: with no files, no fresh and no finished sets, whatever was
      // selected is in progress, and a count of one was handled above.
      flash_.set("These " + decimal(inProgress) + " sets are in Downloads already.");
    }
    co_return std::nullopt;
  }
  const std::size_t leftOut = finished.size() + inProgress;
  const auto id = co_await addToDownloads(std::move(fresh), std::move(files), std::move(title));
  if (!id) co_return std::nullopt;
  if (leftOut > 0) {
    // Setting the flash replaces its text, so the message addToDownloads left is read back and
    // extended. With five sets, three of them fresh, it ends in "2 of the selected sets were in
    // Downloads already and were left out."
    const std::string note = flash_.peek().value_or("");
    flash_.set(note + " " + decimal(leftOut) + " of the selected sets were in Downloads already and were left out.");
  }
  co_return id;
}

Task<std::optional<std::int64_t>> AppModel::downloadSet(SetRow set) { co_return co_await download({set.id}, {}, true); }

Task<std::optional<std::int64_t>> AppModel::downloadSelection() {
  const auto keep = shared_from_this();
  if (!parts_.engine) co_return std::nullopt;
  // Tested on the count alone, before the selection is read into ids, so one that is too large is
  // refused without that work.
  if (browser_->selectedSetCount() > maxSetsPerDownload) {
    alert.set(tooManySets(browser_->selectedSetCount()));
    co_return std::nullopt;
  }
  // A row of titles stands for several sets: the title counts the rows chosen.
  const std::int64_t rows = browser_->selectedRowCount();
  auto targets = co_await browser_->selectedTargets();
  // A failed read gets an alert only when it left nothing to queue. Without this test download()
  // would return silently on two empty lists.
  if (browser_->errorText() && targets.sets.empty() && targets.files.empty() && browser_->hasSelection()) {
    alert.set(*browser_->errorText());
    co_return std::nullopt;
  }
  co_return co_await download(std::move(targets.sets), std::move(targets.files), true, rows);
}

// The open set's page takes precedence over the cards, and the cards over the list selection.
Task<std::optional<std::int64_t>> AppModel::downloadCurrent() {
  if (openSet_.peek()) co_return co_await setPageReturn();
  if (showsHome() || showsCards()) co_return co_await cardReturn();
  co_return co_await downloadSelection();
}

// Takes the name of the first set, else of the first file, else "the selection". The rest is
// counted from rows when given, otherwise from sets and files: three sets and one file give "name
// and 3 more", while two rows standing for 40 sets give "name and 1 more".
Task<std::string> AppModel::downloadTitle(std::vector<std::int64_t> sets, std::vector<std::int64_t> files,
                                          std::optional<std::int64_t> rows) {
  const auto keep = shared_from_this();
  std::optional<std::string> base;
  if (const auto source = commands()) {
    try {
      if (!sets.empty()) {
        if (const auto row = co_await source->set(sets.front())) base = row->name;
      }
      if (!base && !files.empty()) {
        if (const auto row = co_await source->file(files.front())) base = row->name;
      }
    } catch (...) {
      // A failed read is no reason to stop the download, so the title falls back to the general
      // words.
      base.reset();
    }
  }
  std::string title = base.value_or("the selection");
  const std::int64_t others = rows.value_or(static_cast<std::int64_t>(sets.size() + files.size()));
  if (others > 1) title += " and " + decimal(others - 1) + " more";
  co_return title;
}

// Finds where the chunk beginning at start ends, one past its last index, without splitting a run
// of one title if it can. With count 1000, start 0 and perChunk 100, the key at index 99 is
// compared with those from 100 on; if index 130 is the first to differ, the chunk is 0 to 129 and
// 130 is returned.
Task<std::size_t> AppModel::chunkEndOf(std::size_t count, std::size_t start, std::size_t perChunk,
                                       std::function<Task<std::uint64_t>(std::size_t)> keyAt) {
  const std::size_t nominal = start + perChunk;
  const std::size_t end = std::min(nominal, count);
  // The last chunk has nothing after it to stretch into. The second test covers an empty range,
  // for which end - 1 would not be an index inside the chunk.
  if (nominal >= count || start >= end) co_return end;
  const std::uint64_t key = co_await keyAt(end - 1);
  // Key 0 means unknown, so two such sets must not be taken for the same title.
  if (key == 0) co_return end;
  // Bounds the stretch, and with it the number of awaited key reads: in the example above a run
  // that never changes is cut at 600.
  const std::size_t limit = std::min(end + chunkStretch, count);
  for (std::size_t i = end; i < limit; ++i) {
    if (co_await keyAt(i) != key) co_return i;
  }
  co_return limit;
}

Task<std::size_t> AppModel::chunkEnd(std::vector<std::int64_t> sets, std::size_t start) {
  const auto keep = shared_from_this();
  const auto source = commands();
  // A set that cannot be read has key 0, which no title shares.
  auto keyAt = [source, &sets](std::size_t index) -> Task<std::uint64_t> {
    if (!source) co_return 0;
    std::optional<SetRow> row;
    try {
      row = co_await source->set(sets[index]);
    } catch (...) {
      // Unread: key 0, which no title shares.
      co_return 0;
    }
    if (!row) co_return 0;
    co_return LikelyTitle::read(row->name, row->poster, false).key;
  };
  // At least 1 for each chunk, so that the end always lies past start while sets remain; with 0
  // the loop in addToDownloads would never move on. The lambda's reference to sets stays valid
  // because this frame holds the vector until the wait is over.
  co_return co_await chunkEndOf(sets.size(), start, static_cast<std::size_t>(std::max<std::int64_t>(setsPerDownload, 1)),
                                keyAt);
}

// Queues without asking anything, which is why both download() and confirmRedownload end here.
// Returns the first chunk's id, also when a later chunk failed.
Task<std::optional<std::int64_t>> AppModel::addToDownloads(std::vector<std::int64_t> sets,
                                                           std::vector<std::int64_t> files, std::string title) {
  const auto keep = shared_from_this();
  const auto source = commands();
  if (!source) co_return std::nullopt;
  const auto folder = co_await downloadFolderPath();
  if (!folder) co_return std::nullopt;
  // Tested after the folder wait, with no suspension before the flag is set. Testing it earlier
  // would let two commands pass while both wait for the folder.
  if (adding_) {
    flash_.set("The selection from before is still being added to Downloads.");
    co_return std::nullopt;
  }
  // Each way out from here on must pass the line that clears the flag, or later additions are
  // refused. That is why an exception is stored and reported after the try block.
  adding_ = true;
  const std::size_t total = sets.size();
  // Read once, so all chunks of one command get the same options even if the settings change
  // meanwhile.
  const PostOptions options = settings_->postOptions();
  std::size_t start = 0;
  std::optional<std::int64_t> firstID;
  std::exception_ptr failure;
  try {
    // The body runs at least once, so files chosen without sets are queued too: the chunk is then
    // empty and the loop ends after one round.
    do {
      const std::size_t end = co_await chunkEnd(sets, start);
      std::vector<std::int64_t> chunk(sets.begin() + static_cast<std::ptrdiff_t>(start),
                                      sets.begin() + static_cast<std::ptrdiff_t>(end));
      // The files go with the first chunk only; sent with each one they would be queued again
      // every time.
      const auto id = co_await source->enqueue(std::move(chunk), start == 0 ? files : std::vector<std::int64_t>{},
                                               *folder, options);
      if (!firstID) firstID = id;
      co_await downloads_->refreshNow();
      // Moves on only after the chunk is queued, so the count in a failure message never includes
      // sets that were not.
      start = end;
      if (start < total) {
        flash_.set("Adding to Downloads: " + groupedNumber(static_cast<std::int64_t>(start)) + " of " +
                   groupedNumber(static_cast<std::int64_t>(total)) + " sets.");
      }
    } while (start < total);
  } catch (...) {
    failure = std::current_exception();
  }
  adding_ = false;
  restAfterWork();
  // If 300 of 700 sets were in when a chunk failed, the alert says "300 of 700 sets were added"
  // and the id is still returned, as those downloads exist.
  if (failure) {
    const std::string before =
        firstID ? groupedNumber(static_cast<std::int64_t>(start)) + " of " +
                      groupedNumber(static_cast<std::int64_t>(total)) +
                      " sets were added to Downloads. The rest could not be added. "
                : std::string("The download could not be started. ");
    alert.set(before + plimsaMessage(failure, nullptr));
    co_return firstID;
  }
  flash_.set("Added to Downloads: " + title + ".");
  co_return firstID;
}

// The task holds the model weakly while the chooser is open, so an unanswered dialog does not keep
// it alive. The chooser and starting folder are copied in because they are used without the model.
void AppModel::pickFolder(DownloadTool tool) {
  if (!parts_.engine || !asker.chooseFolder) return;
  keepTask(ModelTask::start(runtime_.main, [weak = weak_from_this(), tool, choose = asker.chooseFolder,
                                            start = settings_->downloadFolder.peek()](CancelToken) -> Task<void> {
    const auto folder = co_await choose(start, DownloadWords::folderMessage(tool));
    if (!folder) co_return;
    if (const auto self = weak.lock()) co_await self->runTool(tool, *folder);
  }));
}

// Reports a failure in an alert and returns nothing. On success the list is refreshed before
// Downloads is selected, so the new row can be there when the view changes.
Task<std::optional<std::int64_t>> AppModel::runTool(DownloadTool tool, std::string folder) {
  const auto keep = shared_from_this();
  const auto engine = parts_.engine;
  if (!engine) co_return std::nullopt;
  std::int64_t id = 0;
  std::exception_ptr failure;
  try {
    id = co_await engine->runTool(tool, std::filesystem::path(folder));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    alert.set(plimsaMessage(failure, nullptr));
    co_return std::nullopt;
  }
  co_await downloads_->refreshNow();
  co_await select(SidebarItem::downloads(), false);
  // The note names the folder the tool runs on, which the engine takes normalised: "a/." is a.
  std::string name = std::filesystem::path(folder).lexically_normal().string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // The trailing slashes had to go first: "/x/a/." normalises to "/x/a/", whose filename is empty,
  // while "/x/a" gives "a".
  flash_.set(DownloadWords::folderStarted(tool, std::filesystem::path(name).filename().string()));
  co_return id;
}

void AppModel::findSaved(std::int64_t saved) {
  if (!parts_.engine || !asker.chooseFolder) return;
  // The row is copied into the task, since the list may change while the chooser is open.
  const auto row = downloads_->savedRow(saved);
  if (!row) return;
  keepTask(ModelTask::start(
      runtime_.main, [weak = weak_from_this(), saved, choose = asker.chooseFolder, row = *row](CancelToken) -> Task<void> {
        const auto folder =
            co_await choose(row.destination, "Choose the folder the files of “" + row.title + "” are in now.");
        if (!folder) co_return;
        if (const auto self = weak.lock()) {
          const auto downloads = self->downloads_;
          co_await downloads->find(saved, *folder);
        }
      }));
}

// Answers yes to either kind of gone question. One with a download id came from importNZB, whose
// download exists already and is resumed; one without came from download(), and its sets and files
// are queued now.
Task<std::optional<std::int64_t>> AppModel::confirmGone() {
  const auto keep = shared_from_this();
  auto question = pendingGone.peek();
  if (!question) co_return std::nullopt;
  // Cleared before the first wait, so a second confirmation finds no question and cannot queue the
  // same sets twice.
  pendingGone.set(std::nullopt);
  if (question->downloadID) {
    co_await downloads_->resume(*question->downloadID);
    co_return question->downloadID;
  }
  co_return co_await download(std::move(question->sets), std::move(question->files), false);
}

void AppModel::cancelGone() { pendingGone.set(std::nullopt); }

Task<std::optional<std::int64_t>> AppModel::confirmRedownload() {
  const auto keep = shared_from_this();
  auto question = pendingRedownload.peek();
  if (!question) co_return std::nullopt;
  pendingRedownload.set(std::nullopt);
  // Goes past download(), which would find the same sets finished and ask again.
  co_return co_await addToDownloads(std::move(question->sets), std::move(question->files), std::move(question->title));
}

}  // namespace plimsa::ui
