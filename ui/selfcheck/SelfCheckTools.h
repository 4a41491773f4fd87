// Small operations the rounds share: the paging measure and SDK texts, the group removal the
// demo round watches, the factory of the user's own models over a settings store, the
// removal of a file or folder, and the collection operations over rows and command logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "core/db/SetRecords.h"
#include "ui/model/base/ModelRuntime.h"

namespace plimsa::ui {
class AppModel;
class SettingsStore;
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

std::vector<std::string> groupNames(const std::vector<GroupRow>& rows);
bool allPartsSeen(const std::vector<FileRow>& rows);
bool allPictures(const std::vector<FileRow>& rows);
std::vector<std::string> commandVerbs(const std::vector<std::string>& log);
// Some line, upper-cased, begins "LIST ACTIVE" and the line holds "*veldrian*".
bool askedListActive(const std::vector<std::string>& log);

}  // namespace plimsa::ui::SelfCheck
