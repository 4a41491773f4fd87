/*
 * Builds models and settings for the self-check's rounds, runs menu commands for them, reads back
 * what is on disk, and boils rows and command logs down to plain values a check can compare.
 * Nothing here reports a check: each helper hands its result to the round that called it. Reads
 * that fail come back as an empty, missing or -1 result, so that the caller's comparison decides,
 * while removeItem throws. The coroutines take their model, store or engine as a shared pointer by
 * value, which keeps it alive while they are suspended.
 */
#include "ui/selfcheck/SelfCheckTools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/menu/MenuMap.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/selfcheck/CheckText.h"

namespace plimsa::ui::SelfCheck {

namespace {

// Changes ASCII letters only, whatever the locale: 'c' is 99 - 97 + 65 = 67, 'C'. Other bytes,
// such as those of UTF-8 sequences, pass through unchanged.
std::string toolsUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::string pagingMeasure(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // Kept as fractional milliseconds so that llround rounds to the nearest: 122.6 gives 123, where
  // a cast to whole milliseconds would cut it to 122.
  const std::chrono::duration<double, std::milli> took = now - start;
  return "8 pages in " + decimal(static_cast<std::int64_t>(std::llround(took.count()))) + " ms";
}

std::string sdkText(std::int64_t major, std::int64_t minor) {
  return "sdk " + decimal(major) + "." + decimal(minor);
}

Task<void> removeGroup(std::shared_ptr<AppModel> model, std::int64_t group) {
  co_await model->unsubscribe(group, true);
}

std::shared_ptr<AppModel> makeRealModel(const ModelRuntime& runtime, std::shared_ptr<SettingsStore> store) {
  // The null argument is the demo environment. Each call makes a fresh credential store, so two
  // models made here share settings through `store` but no logins; a round that needs shared
  // logins has to build its models itself.
  return AppModel::make(runtime, std::make_shared<AppSettings>(std::move(store), false), nullptr,
                        std::make_shared<InMemoryCredentialStore>(), PartnerList{});
}

Task<void> saveOwnFolders(const std::string& root, std::shared_ptr<SettingsStore> store, bool skipServerSetup) {
  const std::string headers = root + "/own-header-list", downloads = root + "/own-downloads";
  // The paths are captured by value because the work runs on another thread. create_directories
  // also makes `root` when it is missing, and a folder that already exists is no error.
  co_await Offload::run([headers, downloads](const Offload::CancelCheck&) {
    std::error_code ignored;
    std::filesystem::create_directories(headers, ignored);
    std::filesystem::create_directories(downloads, ignored);
  });
  // This object lives only until the end of the function; what a later model sees is what reached
  // `store`.
  AppSettings own(std::move(store), false);
  own.dataFolder.set(headers);
  own.downloadFolder.set(downloads);
  own.save();
  if (skipServerSetup) own.skipServerSetup();
}

void removeItem(const std::string& path) {
  std::error_code error;
  const auto removed = std::filesystem::remove_all(path, error);
  // The error is looked at before the count: on failure remove_all returns the largest value of
  // its type, not 0. A count of 0 without an error means nothing was at the path, which is turned
  // into an error below.
  if (error) throw std::filesystem::filesystem_error("remove", path, error);
  if (removed == 0)
    throw std::filesystem::filesystem_error("remove", path, std::make_error_code(std::errc::no_such_file_or_directory));
}

Task<bool> runMenuCommand(std::string_view id, std::shared_ptr<AppModel> model) {
  const auto command = MenuMap::command(id, *model);
  // An unknown id and a disabled command give the same false; nothing has run in either case.
  if (!command || !command->state(*model).enabled) co_return false;
  co_await MenuCommand::perform(*command, model);
  co_return true;
}

Task<std::pair<std::int64_t, std::int64_t>> filesOnDisk(std::int64_t download, std::shared_ptr<AppModel> model) {
  std::vector<DownloadFileRow> rows;
  if (const auto engine = model->engine()) {
    try {
      rows = co_await engine->downloadFiles(download);
    } catch (const std::exception&) {
      rows.clear();
    }
  }
  // With three rows of which two have a final path, and one of those files missing, the result is
  // {1, 2}. When nothing could be listed it is {0, 0}, so equal numbers alone do not show that any
  // file exists.
  std::int64_t present = 0;
  std::int64_t total = 0;
  for (const auto& path : finalPaths(rows)) {
    ++total;
    std::error_code error;
    if (std::filesystem::exists(path, error)) ++present;
  }
  co_return std::pair{present, total};
}

Task<std::optional<DownloadRow>> finishedRow(std::shared_ptr<Engine> engine, std::int64_t download) {
  if (!engine) co_return std::nullopt;
  try {
    // Awaited inside the try, so that an exception from the wait is caught here and not passed on
    // to the caller.
    co_return co_await engine->waitForPostProcessing(download);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

bool fileHolds(const std::string& path, const std::vector<std::uint8_t>& expected) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::string read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The sizes are compared first because std::equal takes no end for `expected` and would run past
  // it. The cast matters where char is signed: a byte 0xFF would read as -1 and never equal 255.
  return read.size() == expected.size() &&
         std::equal(read.begin(), read.end(), expected.begin(),
                    [](char a, std::uint8_t b) { return static_cast<unsigned char>(a) == b; });
}

std::map<std::string, std::int64_t> folderSnapshot(const std::string& folder) {
  std::map<std::string, std::int64_t> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Has its own error code: a failure to tell one entry's kind must not end the walk, which
    // stops as soon as `error` is set.
    std::error_code kindError;
    if (it->is_directory(kindError)) continue;
    // The bytes read, not the size the folder lists: a file that cannot be read counts -1.
    std::ifstream file(it->path(), std::ios::binary);
    std::int64_t bytes = -1;
    if (file) {
      file.seekg(0, std::ios::end);
      const auto end = file.tellg();
      // tellg gives -1 on failure, and `bytes` then keeps its -1; an empty file gives 0.
      if (file && end >= 0) bytes = static_cast<std::int64_t>(end);
    }
    files[it->path().filename().string()] = bytes;
  }
  return files;
}

std::vector<std::string> pathsBelow(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  // Folders are listed as well as files. An error midway ends the walk, and the paths found before
  // it are still returned.
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    paths.push_back(it->path().string());
  // The file system gives entries in no fixed order; sorting lets two listings be compared
  // directly.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> groupNames(const std::vector<GroupRow>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

bool hasGroup(const std::vector<GroupRow>& rows, std::int64_t id) {
  for (const auto& row : rows)
    if (row.id == id) return true;
  return false;
}

std::vector<std::int64_t> downloadIDs(const std::vector<DownloadRow>& rows) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

std::vector<std::string> finalPaths(const std::vector<DownloadFileRow>& rows) {
  std::vector<std::string> paths;
  for (const auto& row : rows)
    if (row.finalPath) paths.push_back(*row.finalPath);
  return paths;
}

std::vector<std::string> menuTitles(const std::vector<BarMenu>& bar) {
  std::vector<std::string> titles;
  for (const auto& menu : bar) titles.push_back(menu.title);
  return titles;
}

// An empty list of tools gives true.
bool folderToolsReady(const std::vector<std::string>& tools, const AppModel& model) {
  for (const auto& tool : tools) {
    const auto command = MenuMap::command("downloads.folder." + tool, model);
    if (!command || !command->state(model).enabled) return false;
  }
  return true;
}

bool allDownloadsPass(const std::vector<DownloadRow>& rows, const AppModel& model,
                      const std::function<bool(const DownloadRow&, const AppModel&)>& test) {
  // No rows at all also pass, here and in allPartsSeen and allPictures, so a caller that expects
  // rows must check for them separately.
  for (const auto& row : rows)
    if (!test(row, model)) return false;
  return true;
}

bool allPartsSeen(const std::vector<FileRow>& rows) {
  for (const auto& row : rows)
    if (row.partsSeen != row.totalParts) return false;
  return true;
}

bool allPictures(const std::vector<FileRow>& rows) {
  for (const auto& row : rows)
    if (row.kind != FileKind::picture) return false;
  return true;
}

// Blank lines add nothing, so the result can be shorter than the log.
std::vector<std::string> commandVerbs(const std::vector<std::string>& log) {
  std::vector<std::string> verbs;
  for (const auto& line : log) {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) continue;
    const auto end = line.find(' ', begin);
    // For "  group misc.test" begin is 2 and end is 7, so five characters are taken: "GROUP". A
    // line with no space after its verb is taken to its end.
    verbs.push_back(toolsUpper(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
  }
  return verbs;
}

bool askedListActive(const std::vector<std::string>& log) {
  const std::string pattern = std::string("*") + Brand::demoGroupWord + "*";
  // rfind with position 0 tests the start of the line only, so leading spaces make it fail. The
  // command may be in either case, but the pattern is looked for in the line as logged, with its
  // case.
  for (const auto& line : log)
    if (toolsUpper(line).rfind("LIST ACTIVE", 0) == 0 && line.find(pattern) != std::string::npos) return true;
  return false;
}

}  // namespace plimsa::ui::SelfCheck
