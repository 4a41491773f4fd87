#include "ui/platform/FileSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/platform/FileHandle.h"
#include "ui/model/settings/SettingsDocument.h"

namespace plimsa::ui {
namespace {

// Far beyond any settings this program writes; a larger file is not the program's.
constexpr std::size_t kLargestFile = 16u << 20;
// How many names "settings.json.unreadable", "-2", ... are tried before the file is left be.
constexpr int kAsideNames = 100;
// The new file of a save is "settings.json.saving-" and six random characters.
constexpr const char* kWorkSuffix = ".saving-";

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void logLine(const std::string& line) { ::syslog(LOG_WARNING, "%s", line.c_str()); }

// The whole file, or none when it is not a regular file of at most kLargestFile bytes that
// can be read. `missing` tells a file that is not there at all.
std::optional<std::string> wholeFile(const std::string& path, bool& missing) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(kLargestFile + 1, '\0');
  try {
    bytes.resize(readFully(file.get(), bytes.data(), bytes.size()));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (bytes.size() > kLargestFile) return std::nullopt;
  return bytes;
}

// Renames the file at `path` to the first free name of "<path>.unreadable", "-2", ...;
// never replaces anything. The name used, or none.
std::optional<std::string> putAside(const std::string& path) {
  for (int n = 1; n <= kAsideNames; ++n) {
    const std::string aside = path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

FileSettingsStore::FileSettingsStore(std::string path) : path_(std::move(path)) { load(); }

std::string FileSettingsStore::defaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] == '/' ? home : "/tmp") + "/.config";
  }
  return base + "/veldrian/settings.json";
}

std::shared_ptr<FileSettingsStore> FileSettingsStore::user() { return std::make_shared<FileSettingsStore>(defaultPath()); }

void FileSettingsStore::load() {
  removeWorkFiles();
  bool missing = false;
  const auto text = wholeFile(path_, missing);
  if (missing) return;
  if (text) {
    if (auto values = SettingsDocument::read(*text)) {
      values_ = std::move(*values);
      return;
    }
  }
  // Kept aside rather than written over: whatever it holds stays for the user to look at.
  setAside_ = putAside(path_);
  logLine("Veldrian: the settings file " + path_ + " could not be read" +
          (setAside_ ? "; it was kept as " + *setAside_ : "") + ", and the settings start from their defaults.");
}

void FileSettingsStore::removeWorkFiles() {
  // A save cut short by a crash leaves its new file unrenamed; the file it was to replace is whole.
  const auto slash = path_.rfind('/');
  const std::string prefix = path_.substr(slash == std::string::npos ? 0 : slash + 1) + kWorkSuffix;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folderOf(path_), error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) ::unlink(it->path().c_str());
  }
}

std::optional<std::string> FileSettingsStore::lastFailure() const {
  std::lock_guard hold(lock_);
  return lastFailure_;
}

std::optional<SettingsValue> FileSettingsStore::object(std::string_view key) const {
  std::lock_guard hold(lock_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void FileSettingsStore::set(std::optional<SettingsValue> value, std::string_view key) {
  std::lock_guard hold(lock_);
  const auto it = values_.find(key);
  if (!value) {
    if (it == values_.end()) return;
    values_.erase(it);
  } else if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(*value));
  } else if (it->second == *value) {
    return;
  } else {
    it->second = std::move(*value);
  }
  changed_ = true;
}

void FileSettingsStore::synchronize() {
  std::lock_guard hold(lock_);
  if (!changed_) return;
  try {
    write(SettingsDocument::write(values_));
    changed_ = false;
    lastFailure_.reset();
  } catch (const std::system_error& failure) {
    // The old file stays whole; the next save point tries again. One log line per reason.
    const std::string reason = failure.code().message();
    if (lastFailure_ != reason) {
      logLine("Veldrian: the settings could not be saved to " + path_ + ": " + reason + ".");
    }
    lastFailure_ = reason;
  }
}

void FileSettingsStore::write(const std::string& text) {
  const auto fail = [](int error) { throw std::system_error(error, std::generic_category()); };
  const std::string folder = folderOf(path_);
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), made);
  // The program's own folder is its owner's alone; one already there is left as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);

  std::string temporary = path_ + kWorkSuffix + "XXXXXX";
  FileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));  // owner read and write only
  if (!file) fail(errno);
  try {
    const std::size_t half = text.size() / 2;
    writeFully(file.get(), text.data(), half);
    if (savePoint) savePoint(Step::partWritten);
    writeFully(file.get(), text.data() + half, text.size() - half);
    if (::fsync(file.get()) != 0) fail(errno);
    file.close();
    if (savePoint) savePoint(Step::written);
    if (::rename(temporary.c_str(), path_.c_str()) != 0) fail(errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename itself reaches the disk with its folder.
  if (FileHandle directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory) {
    (void)::fsync(directory.get());
  }
  if (savePoint) savePoint(Step::renamed);
}

}  // namespace plimsa::ui
