#include "ui/selfcheck/SelfCheckTools.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/engine/Brand.h"
#include "core/net/CredentialStore.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "ui/selfcheck/CheckText.h"

namespace plimsa::ui::SelfCheck {

namespace {

std::string toolsUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::string pagingMeasure(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  const std::chrono::duration<double, std::milli> took = now - start;
  return "8 pages in " + CheckText::number(static_cast<std::int64_t>(std::llround(took.count()))) + " ms";
}

std::string sdkText(std::int64_t major, std::int64_t minor) {
  return "sdk " + CheckText::number(major) + "." + CheckText::number(minor);
}

Task<void> removeGroup(std::shared_ptr<AppModel> model, std::int64_t group) {
  co_await model->unsubscribe(group, true);
}

std::shared_ptr<AppModel> makeRealModel(const ModelRuntime& runtime, std::shared_ptr<SettingsStore> store) {
  return AppModel::make(runtime, std::make_shared<AppSettings>(std::move(store), false), nullptr,
                        std::make_shared<InMemoryCredentialStore>(), PartnerList{});
}

void removeItem(const std::string& path) {
  std::error_code error;
  const auto removed = std::filesystem::remove_all(path, error);
  if (error) throw std::filesystem::filesystem_error("remove", path, error);
  if (removed == 0)
    throw std::filesystem::filesystem_error("remove", path, std::make_error_code(std::errc::no_such_file_or_directory));
}

std::vector<std::string> groupNames(const std::vector<GroupRow>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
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

std::vector<std::string> commandVerbs(const std::vector<std::string>& log) {
  std::vector<std::string> verbs;
  for (const auto& line : log) {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string::npos) continue;
    const auto end = line.find(' ', begin);
    verbs.push_back(toolsUpper(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
  }
  return verbs;
}

bool askedListActive(const std::vector<std::string>& log) {
  const std::string pattern = std::string("*") + Brand::demoGroupWord + "*";
  for (const auto& line : log)
    if (toolsUpper(line).rfind("LIST ACTIVE", 0) == 0 && line.find(pattern) != std::string::npos) return true;
  return false;
}

}  // namespace plimsa::ui::SelfCheck
