// Small operations the rounds share: the paging measure and SDK texts, the group removal the
// demo round watches, the factory of the user's own models over a settings store, the
// removal of a file or folder, and the collection operations over rows and command logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "core/db/SetRecords.h"
#include "ui/model/base/ModelRuntime.h"

namespace plimsa {
class Engine;
}  // namespace plimsa

namespace plimsa::ui {
class AppModel;
class SettingsStore;
struct BarMenu;
}  // namespace plimsa::ui

namespace plimsa::ui::SelfCheck {

// "8 pages in 123 ms": the milliseconds from `start` to `now`, rounded, with no grouping.
std::string pagingMeasure(std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// "sdk 26.0".
std::string sdkText(std::int64_t major, std::int64_t minor);
// Unsubscribes the group and deletes its stored headers.
Task<void> removeGroup(std::shared_ptr<AppModel> model, std::int64_t group);
// A new user model over the store: new settings, a new in-memory credential store, no demo.
std::shared_ptr<AppModel> makeRealModel(const ModelRuntime& runtime, std::shared_ptr<SettingsStore> store);
// Removes the file or folder with its contents; throws the file system's error, also when
// nothing is there.
void removeItem(const std::string& path);
// The buyer's own folders below `root` ("own-header-list" for the headers, "own-downloads"),
// made on the work pool (file work stays off the GUI thread), and settings in `store` that
// name them, saved; with `skipServerSetup`, also "Not now" to the server set-up.
Task<void> saveOwnFolders(const std::string& root, std::shared_ptr<SettingsStore> store, bool skipServerSetup);

// Runs a menu command the way its menu item or key does: looked up by id, run only when it is
// enabled for the model (asked again right before it runs), and awaited. True when it ran.
Task<bool> runMenuCommand(std::string_view id, std::shared_ptr<AppModel> model);
// Of a download's files that have a final path: how many exist on disk, and how many there are.
// No engine, or an engine that cannot list them: none of either.
Task<std::pair<std::int64_t, std::int64_t>> filesOnDisk(std::int64_t download, std::shared_ptr<AppModel> model);
// The files directly in a folder, by name, with their sizes (-1 for a file that cannot be
// read); folders are left out, and a folder that cannot be read gives nothing.
std::map<std::string, std::int64_t> folderSnapshot(const std::string& folder);
// The download's row once post-processing has let go of it; none without an engine or when
// the wait failed.
Task<std::optional<DownloadRow>> finishedRow(std::shared_ptr<Engine> engine, std::int64_t download);
// The file holds exactly these bytes; a file that cannot be read does not.
bool fileHolds(const std::string& path, const std::vector<std::uint8_t>& expected);
// Every path below a folder, sorted; nothing for a folder that cannot be read.
std::vector<std::string> pathsBelow(const std::string& folder);

std::vector<std::string> groupNames(const std::vector<GroupRow>& rows);
bool hasGroup(const std::vector<GroupRow>& rows, std::int64_t id);
std::vector<std::int64_t> downloadIDs(const std::vector<DownloadRow>& rows);
// The final path of every file row that has one.
std::vector<std::string> finalPaths(const std::vector<DownloadFileRow>& rows);
std::vector<std::string> menuTitles(const std::vector<BarMenu>& bar);
// For every tool name, the command "downloads.folder." + name exists and is enabled for the model.
bool folderToolsReady(const std::vector<std::string>& tools, const AppModel& model);
// Every row passes `test`; the first that fails ends the walk.
bool allDownloadsPass(const std::vector<DownloadRow>& rows, const AppModel& model,
                      const std::function<bool(const DownloadRow&, const AppModel&)>& test);
bool allPartsSeen(const std::vector<FileRow>& rows);
bool allPictures(const std::vector<FileRow>& rows);
std::vector<std::string> commandVerbs(const std::vector<std::string>& log);
// Some line, upper-cased, begins "LIST ACTIVE" and the line holds "*veldrian*".
bool askedListActive(const std::vector<std::string>& log);

}  // namespace plimsa::ui::SelfCheck
