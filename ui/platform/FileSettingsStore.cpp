#include "ui/platform/FileSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/text/Decimal.h"
#include "core/platform/FileHandle.h"
#include "ui/model/settings/SettingsDocument.h"

namespace plimsa::ui {
namespace {

// Far beyond any settings this program writes; a larger file is not the program's.
constexpr std::size_t kLargestFile = FileSettingsStore::largestFile;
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
    // No file at all, not even a folder for it: nothing to keep.
    missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(kLargestFile + 1, '\0');
  try {
    bytes.resize(readFully(file.get(), bytes.data(), bytes.size()));
  } catch (const SystemError&) {
    return std::nullopt;
  }
  if (bytes.size() > kLargestFile) return std::nullopt;
  return bytes;
}

// Renames the file at `path` to the first free name of "<path>.unreadable", "-2", ...;
// never replaces anything. The name used, or none.
std::optional<std::string> putAside(const std::string& path) {
  for (int n = 1; n <= kAsideNames; ++n) {
    const std::string aside = path + ".unreadable" + (n == 1 ? "" : "-" + decimal(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

SettingsDocument::SharedValues sharedOf(SettingsValue::Dictionary values) {
  SettingsDocument::SharedValues out;
  for (auto& [key, value] : values) out.emplace(key, std::make_shared<const SettingsValue>(std::move(value)));
  return out;
}

}  // namespace

int FileSettingsStore::Disk::write(int fd, std::string_view bytes) {
  try {
    writeFully(fd, bytes.data(), bytes.size());
    return 0;
  } catch (const SystemError& failure) {
    return failure.code();
  }
}

int FileSettingsStore::Disk::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

struct FileSettingsStore::Writer {
  // One save point's keys on their way to the disk.
  struct Handed {
    SettingsDocument::SharedValues values;
    std::function<void(Step)> savePoint;
  };

  Writer(std::string path, std::shared_ptr<Disk> disk, std::chrono::milliseconds settling)
      : path(std::move(path)), disk(std::move(disk)), settling(settling) {}

  // The thread's work: each handed copy, the newest of a burst, written in turn.
  void run();
  // Writes one copy; the reason when it could not.
  std::optional<std::string> save(const Handed& handed);
  void write(const std::string& text, const Handed& handed);

  const std::string path;
  const std::shared_ptr<Disk> disk;
  const std::chrono::milliseconds settling;

  std::mutex lock;
  std::condition_variable wake;  // a copy was handed over, a flush hurries, or the store goes
  std::condition_variable idle;  // a write ended
  std::optional<Handed> pending;
  bool writing = false;
  int hurrying = 0;
  bool stopping = false;
  // The last write failed: the next save point hands its keys over even when none changed.
  bool unsaved = false;
  std::optional<std::string> lastFailure;
};

void FileSettingsStore::Writer::run() {
  std::unique_lock hold(lock);
  for (;;) {
    wake.wait(hold, [&] { return pending || stopping; });
    if (!pending) return;
    // The save points of one gesture come within moments of each other; the newest stands
    // for them all. A flush or the store's end does not wait.
    if (hurrying == 0 && !stopping) wake.wait_for(hold, settling, [&] { return hurrying > 0 || stopping; });
    const Handed handed = std::move(*pending);
    pending.reset();
    writing = true;
    hold.unlock();
    auto failure = save(handed);
    hold.lock();
    writing = false;
    if (failure) {
      // The old file stays whole; the next save point tries again. One log line per reason.
      if (lastFailure != failure) logLine("Veldrian: the settings could not be saved to " + path + ": " + *failure + ".");
      unsaved = true;
    } else {
      unsaved = false;
    }
    lastFailure = std::move(failure);
    idle.notify_all();
  }
}

std::optional<std::string> FileSettingsStore::Writer::save(const Handed& handed) {
  try {
    const std::string text = SettingsDocument::write(handed.values);
    // A file the next start would not read is no save: the one there stays.
    if (text.size() > kLargestFile) {
      return "the settings would take more than " + decimal(kLargestFile >> 20) +
             " MB, more than the file may hold, so the file was left as it was";
    }
    write(text, handed);
    return std::nullopt;
  } catch (const SystemError& failure) {
    return failure.sentence();
  }
}

FileSettingsStore::FileSettingsStore(std::string path, std::shared_ptr<Disk> disk, std::chrono::milliseconds settling)
    : path_(std::move(path)),
      writer_(std::make_shared<Writer>(path_, disk ? std::move(disk) : std::make_shared<Disk>(), settling)) {
  load();
}

FileSettingsStore::~FileSettingsStore() {
  if (!thread_.joinable()) return;
  const bool written = flush(lastWriteWait);
  {
    std::lock_guard hold(writer_->lock);
    writer_->stopping = true;
  }
  writer_->wake.notify_all();
  // A disk that hangs keeps its write: the thread holds what it needs and ends with the program.
  if (written) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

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
      values_ = sharedOf(std::move(*values));
      return;
    }
  }
  // Kept aside rather than written over: whatever it holds stays for the user to look at.
  setAside_ = putAside(path_);
  keepFile_ = !setAside_;
  logLine("Veldrian: the settings file " + path_ + " could not be read" +
          (setAside_ ? "; it was kept as " + *setAside_ + ", and the settings start from their defaults."
                     : " nor kept under another name; the settings start from their defaults and are not saved "
                       "while the program runs, so that the file stays as it is."));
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
  std::lock_guard hold(writer_->lock);
  return writer_->lastFailure;
}

std::optional<std::string> FileSettingsStore::problem() const {
  // A file put aside is said too: the program otherwise starts as on a first start, without a
  // word of the settings it lost.
  if (setAside_) {
    return "The settings file could not be read, so the settings start from their defaults. It was kept as " +
           *setAside_ + ".";
  }
  if (!keepFile_) return std::nullopt;
  return "The settings file could not be read, so the settings start from their defaults. Changes are not saved "
         "while Veldrian runs, so that the file stays as it is: " +
         path_;
}

std::optional<SettingsValue> FileSettingsStore::object(std::string_view key) const {
  std::lock_guard hold(lock_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it->second;
}

std::shared_ptr<const SettingsValue> FileSettingsStore::shared(std::string_view key) const {
  std::lock_guard hold(lock_);
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

void FileSettingsStore::set(std::optional<SettingsValue> value, std::string_view key) {
  std::lock_guard hold(lock_);
  const auto it = values_.find(key);
  if (!value) {
    if (it == values_.end()) return;
    values_.erase(it);
  } else if (it == values_.end()) {
    values_.emplace(std::string(key), std::make_shared<const SettingsValue>(std::move(*value)));
  } else if (*it->second == *value) {
    return;
  } else {
    // A new value rather than a changed one: a copy handed to the writer keeps the old.
    it->second = std::make_shared<const SettingsValue>(std::move(*value));
  }
  changed_ = true;
}

void FileSettingsStore::synchronize() {
  if (keepFile_) return;
  std::lock_guard hold(lock_);
  {
    std::lock_guard writing(writer_->lock);
    if (!changed_ && !writer_->unsaved) return;
    // A copy of the keys alone: the values are shared, never changed in place.
    writer_->pending = Writer::Handed{values_, savePoint};
    writer_->unsaved = false;
  }
  changed_ = false;
  if (!thread_.joinable()) thread_ = std::thread([writer = writer_] { writer->run(); });
  writer_->wake.notify_all();
}

bool FileSettingsStore::flush(std::chrono::milliseconds within) {
  std::unique_lock hold(writer_->lock);
  ++writer_->hurrying;
  writer_->wake.notify_all();
  const bool done = writer_->idle.wait_for(hold, within, [&] { return !writer_->pending && !writer_->writing; });
  --writer_->hurrying;
  return done;
}

void FileSettingsStore::Writer::write(const std::string& text, const Handed& handed) {
  const auto fail = [](int error) { throw SystemError(error); };
  const std::string folder = folderOf(path);
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), made);
  // The program's own folder is its owner's alone; one already there is left as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);

  std::string temporary = path + kWorkSuffix + "XXXXXX";
  FileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));  // owner read and write only
  if (!file) fail(errno);
  const auto& savePoint = handed.savePoint;
  try {
    const std::size_t half = text.size() / 2;
    if (const int error = disk->write(file.get(), std::string_view(text).substr(0, half))) fail(error);
    if (savePoint) savePoint(Step::partWritten);
    if (const int error = disk->write(file.get(), std::string_view(text).substr(half))) fail(error);
    if (const int error = disk->sync(file.get())) fail(error);
    file.close();
    if (savePoint) savePoint(Step::written);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename itself reaches the disk with its folder.
  if (FileHandle directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory) {
    (void)disk->sync(directory.get());
  }
  if (savePoint) savePoint(Step::renamed);
}

}  // namespace plimsa::ui
