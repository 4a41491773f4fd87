// AppModel: NZB files in and out. Files reach the model from outside (opened or dropped),
// from the chooser and from the sample's own NZB; every road ends in one import, which
// reports in the status line or an alert and turns an NZB imported before into a question
// asked one file at a time.
#include <filesystem>
#include <system_error>

#include "core/base/concurrency/Offload.h"
#include "core/queue/NZBError.h"
#include "core/base/Brand.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/base/ShownText.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/DemoEnvironment.h"

namespace plimsa::ui {
namespace {

// Returns -1 for anything but a hex digit, which keeps it apart from the digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodedLocalPath(const std::string& given) {
  static constexpr std::string_view scheme = "file://";
  // No file name holds a NUL: the system would read such a path only up to it.
  if (!given.empty() && given.front() == '/') {
    if (given.find('\0') != std::string::npos) return std::nullopt;
    return given;
  }
  if (given.size() <= scheme.size() || given.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  std::string rest = given.substr(scheme.size());
  // "file://localhost/x" and "file:///x" name the same file; another host is not local.
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must be there, so a lone "%" or "%4" at the end is kept as text. In "%41" the
    // digits 4 and 1 make 4 * 16 + 1 = 65, the letter A. A character of several UTF-8 bytes is
    // rebuilt one byte at a time.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int high = hexValue(rest[i + 1]);
      const int low = hexValue(rest[i + 2]);
      if (high >= 0 && low >= 0) {
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    path.push_back(rest[i]);
  }
  // Tested again after decoding, because "%00" turns into a NUL only there.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Works on the text alone, without asking the disk: "/a/b/../c/" becomes "/a/c", and symbolic
// links are not followed. The root keeps its one slash.
std::string normalisedPath(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The file's name as the flash and the alerts show it: one line, whatever it holds.
std::string nzbFileName(const std::string& path) {
  // Without trailing slashes, as the filename of a path that ends in one is empty.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return ShownText::line(std::filesystem::path(trimmed).filename().string());
}

}  // namespace

std::optional<std::string> AppModel::localPathOf(const std::string& given) { return decodedLocalPath(given); }

// Compares normalised text, and a folder counts as inside itself. The character after the prefix
// must be a slash: "/data/sample2/x" begins with "/data/sample" but has a 2 there, so it is
// outside.
bool AppModel::insideFolder(const std::string& path, const std::string& root) {
  const auto file = normalisedPath(path);
  const auto folder = normalisedPath(root);
  if (file == folder) return true;
  // The root already ends in its slash, so the general test below would wrongly look for a second
  // one.
  if (folder == "/") return file.size() > 1 && file.front() == '/';
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

// Returns the folder only if it is there at this moment; otherwise an alert has told the user why,
// and callers just stop.
Task<std::optional<std::string>> AppModel::downloadFolderPath() {
  const auto keep = shared_from_this();
  // A copy, so that the folder tested is the one returned even if the setting changes during the
  // wait.
  const std::optional<std::string> folder = settings_->downloadFolder.peek();
  if (!folder) {
    alert.set("Choose a download folder in Settings first.");
    co_return std::nullopt;
  }
  // A folder on a drive that went to sleep or a network share that went away can take
  // seconds to answer.
  const bool there = co_await Offload::run(
      [path = *folder](const Offload::CancelCheck&) {
        // The overload with an error code does not throw; a folder that cannot be examined counts
        // as not available.
        std::error_code error;
        return std::filesystem::is_directory(path, error);
      },
      {}, runtime_.work);
  if (!there) {
    alert.set("The download folder is not available:\n" + *folder +
              "\nConnect the drive it is on, or choose another folder in Settings.");
    co_return std::nullopt;
  }
  co_return folder;
}

// Entries that are no local path are dropped silently. The rest are imported one after another, or
// kept in pendingNZBs_ while the engine or one of the two folders is missing.
Task<void> AppModel::openNZBs(std::vector<std::string> given) {
  const auto keep = shared_from_this();
  std::vector<std::string> paths;
  for (const auto& item : given) {
    if (auto path = localPathOf(item)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) co_return;
  // The sample imports only files under its own root. Others are handed to the session for the
  // user's own setup, or, when the session is gone, met with an alert.
  if (demo_ && demo_->isSample()) {
    std::vector<std::string> inside;
    std::vector<std::string> outside;
    for (auto& path : paths) (insideFolder(path, demo_->root()) ? inside : outside).push_back(std::move(path));
    if (!outside.empty()) {
      if (const auto owner = session.lock()) {
        owner->keepForOwnSetup(std::move(outside));
      } else {
        alert.set(SampleWords::fileKept());
      }
    }
    // The loop above moved the strings out of paths, so the list must be replaced before it is
    // used again.
    paths = std::move(inside);
    if (paths.empty()) co_return;
  }
  if (parts_.engine && settings_->downloadFolder.peek() && settings_->dataFolder.peek()) {
    for (auto& path : paths) co_await importNZB(std::move(path), false);
    co_return;
  }
  pendingNZBs_.modify([&](std::vector<std::string>& waiting) { waiting.insert(waiting.end(), paths.begin(), paths.end()); });
  // The alert is for a start that failed; while the first-run screen is showing, the files wait
  // without one.
  if (const auto& problem = startProblem_.peek(); problem && !showFirstRun.peek()) {
    alert.set(std::string(Brand::appName) + " adds the NZB as soon as it can start.\n" + *problem);
  }
}

Task<void> AppModel::openSampleNZB() {
  if (!demo_ || !demo_->isSample() || !demo_->sampleNZB()) co_return;
  co_await openNZBs({*demo_->sampleNZB()});
}

void AppModel::chooseNZB() {
  if (!asker.chooseNZBFiles) return;
  keepTask(ModelTask::start(runtime_.main, [weak = weak_from_this(), choose = asker.chooseNZBFiles](CancelToken) -> Task<void> {
    auto chosen = co_await choose();
    // An empty answer means nothing was chosen.
    if (chosen.empty()) co_return;
    if (const auto self = weak.lock()) co_await self->openNZBs(std::move(chosen));
  }));
}

// Returns the download's id, or nothing if the file was refused, failed, waits for an engine or
// became a question. With allowDuplicate false, an NZB imported before goes into duplicateNZBs_,
// and confirmDuplicateNZB calls again with true.
Task<std::optional<std::int64_t>> AppModel::importNZB(std::string path, bool allowDuplicate) {
  const auto keep = shared_from_this();
  const auto engine = parts_.engine;
  if (!engine) co_return std::nullopt;
  const auto folder = co_await downloadFolderPath();
  if (!folder) co_return std::nullopt;
  const auto source = commands();
  if (!source) {
    // The engine was let go while the folder was looked at (a restart, the quit): the file
    // waits for the next engine, as one opened before the start does.
    pendingNZBs_.modify([&](std::vector<std::string>& waiting) { waiting.push_back(path); });
    co_return std::nullopt;
  }
  const auto name = nzbFileName(path);
  flash_.set("Reading " + name + "…");
  NZBImportResult result;
  std::exception_ptr failure;
  try {
    result = co_await source->importNZB(path, *folder, settings_->postOptions(), allowDuplicate);
  } catch (const NZBError& error) {
    // A duplicate is a question rather than a failure, so the "Reading" flash is cleared and no
    // alert is shown.
    if (error.kind() == NZBError::Kind::duplicate) {
      flash_.set(std::nullopt);
      const PendingNZB entry{path, error.text()};
      // A path already waiting is not added again, so opening one file twice asks once.
      if (std::none_of(duplicateNZBs_.peek().begin(), duplicateNZBs_.peek().end(),
                       [&](const PendingNZB& waiting) { return waiting.url == path; })) {
        duplicateNZBs_.modify([&](std::vector<PendingNZB>& queue) { queue.push_back(entry); });
      }
      co_return std::nullopt;
    }
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    flash_.set(std::nullopt);
    alert.set("“" + name + "” was not added.\n" + plimsaMessage(failure, nullptr));
    co_return std::nullopt;
  }
  co_await downloads_->refreshNow();
  co_await select(SidebarItem::downloads(), false);
  flash_.set("Added to Downloads: " + result.title + ".");
  // The download is already queued here, so the question carries its id and empty lists;
  // confirmGone then resumes it instead of queuing anything.
  if (result.gone.parts != 0) pendingGone.set(PendingGone{result.title, {}, {}, result.gone, result.downloadID});
  co_return result.downloadID;
}

// Waiting NZB files come before sets, and only the front one is shown; the next appears once it is
// answered.
std::optional<DownloadAgainQuestion> AppModel::downloadAgainQuestion() const {
  if (const auto& files = duplicateNZBs_.get(); !files.empty()) {
    return DownloadAgainQuestion{downloadAgainTitle, duplicateNZBQuestion(files.front().title)};
  }
  if (const auto& sets = pendingRedownload.get()) {
    return DownloadAgainQuestion{downloadAgainTitle, duplicateNZBQuestion(sets->title)};
  }
  return std::nullopt;
}

std::string AppModel::duplicateNZBQuestion(const std::string& title) {
  return "“" + ShownText::line(title) + "” was downloaded before. A second copy would be saved beside the first.";
}

Task<std::optional<std::int64_t>> AppModel::confirmDuplicateNZB() {
  if (duplicateNZBs_.peek().empty()) co_return std::nullopt;
  // Copied out before the erase, which would leave a reference to the front entry dangling.
  // Removing it before the import lets a second confirmation take the next file.
  const PendingNZB entry = duplicateNZBs_.peek().front();
  duplicateNZBs_.modify([](std::vector<PendingNZB>& queue) { queue.erase(queue.begin()); });
  co_return co_await importNZB(entry.url, true);
}

void AppModel::cancelDuplicateNZB() {
  if (duplicateNZBs_.peek().empty()) return;
  duplicateNZBs_.modify([](std::vector<PendingNZB>& queue) { queue.erase(queue.begin()); });
}

Task<bool> AppModel::saveNZB(SetRow set, std::string to) {
  const auto keep = shared_from_this();
  if (!parts_.engine) co_return false;
  std::exception_ptr failure;
  try {
    // No wait lies between the engine test and this call, so the engine is still there. The
    // temporary source lives until the whole expression ends, which is after the export.
    co_await commands()->exportNZB(set.id, to);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    alert.set("The NZB file could not be saved. " + plimsaMessage(failure, nullptr));
    co_return false;
  }
  flash_.set("Saved " + nzbFileName(to) + ".");
  co_return true;
}

std::shared_ptr<CommandSource> AppModel::commands() {
  // Made for each command, so that no source keeps an engine the model has let go.
  if (!parts_.engine) return nullptr;
  // commandsOf, when set, replaces the engine's own source; callers must test the result, which is
  // null without an engine.
  return commandsOf ? commandsOf(parts_.engine) : CommandSource::of(parts_.engine);
}

void AppModel::keepTask(ModelTask task) {
  // Finished tasks are dropped whenever a new one is kept, so the list does not grow with each
  // dialog opened.
  std::erase_if(looseTasks_, [](const ModelTask& held) { return held.finished(); });
  looseTasks_.push_back(std::move(task));
}

}  // namespace plimsa::ui
