// FileSettingsStore: the user's settings as one JSON file, by default
// $XDG_CONFIG_HOME/veldrian/settings.json (~/.config when the variable is unset or not an
// absolute path). The file is read once, when the store is made; keys change in memory at
// once, and each save point hands a copy of the keys to the store's one writer thread, so
// that no save point waits for the disk. The writer lets a burst of save points (a group
// switch, a drag) settle and writes the newest copy once, whole: into a new file beside the
// old one (owner read and write only), flushed to the disk, then renamed over it, so that a
// crash or a power cut at any moment leaves the old file or the new one, never a mixture,
// and loses at most the save points of the last moment. Keys the program does not know are
// kept as they were read. Destroying the store waits for the last write, for a bounded time.
//
// What is written can be read: a save whose text would be larger than the largest file the
// store reads is refused (the old file stays) and says why. A save that a crash cut short
// leaves its new file behind; the next start removes it. A file that does not read as a JSON
// object is renamed aside ("settings.json.unreadable", numbered when that is taken) and the
// settings start from their defaults; a line in the system log and problem() say so. When it
// cannot be renamed aside either, it is never written over: the settings start from their
// defaults and are not saved while the program runs, and problem() says that. The file never holds a
// password: server logins live in the credential store. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ui/model/settings/SettingsDocument.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {

class FileSettingsStore final : public SettingsStore {
 public:
  // Where a step of a save stands, for tests that stop a save part way (see savePoint).
  enum class Step { partWritten, written, renamed };

  // The calls that put a save's bytes on the disk; a test replaces them to see where each
  // one runs. Each returns 0 or the error number.
  class Disk {
   public:
    virtual ~Disk() = default;
    virtual int write(int fd, std::string_view bytes);
    virtual int sync(int fd);
  };

  // The largest file read, and so the largest written.
  static constexpr std::size_t largestFile = 16u << 20;
  // How long the writer waits for a burst of save points to end before it writes.
  static constexpr std::chrono::milliseconds settle{150};
  // How long destroying the store waits for the last write.
  static constexpr std::chrono::seconds lastWriteWait{5};

  // The store over `path`; the folder is made (owner access only) at the first save.
  explicit FileSettingsStore(std::string path, std::shared_ptr<Disk> disk = nullptr,
                             std::chrono::milliseconds settling = settle);
  ~FileSettingsStore() override;
  FileSettingsStore(const FileSettingsStore&) = delete;
  FileSettingsStore& operator=(const FileSettingsStore&) = delete;

  // $XDG_CONFIG_HOME/veldrian/settings.json, else ~/.config/veldrian/settings.json.
  static std::string defaultPath();
  // The store over the default path.
  static std::shared_ptr<FileSettingsStore> user();

  const std::string& path() const noexcept { return path_; }
  // The name the unreadable file was kept under, when the file did not read.
  const std::optional<std::string>& setAside() const noexcept { return setAside_; }
  // Why the last save failed; none after a save that wrote the file.
  std::optional<std::string> lastFailure() const;
  std::optional<std::string> problem() const override;

  std::optional<SettingsValue> object(std::string_view key) const override;
  std::shared_ptr<const SettingsValue> shared(std::string_view key) const override;
  void set(std::optional<SettingsValue> value, std::string_view key) override;
  // Hands the keys to the writer when a key changed since the last save point, or the last
  // write failed. Returns at once.
  void synchronize() override;
  bool flush(std::chrono::milliseconds within) override;

  // Called on the writer thread at each step of a save, for a test's child process to stop
  // at; set before the first save point.
  std::function<void(Step)> savePoint;

  // The writer's state, shared with its thread (which outlives a store whose disk hangs).
  struct Writer;

 private:
  void load();
  void removeWorkFiles();

  std::string path_;
  mutable std::mutex lock_;
  SettingsDocument::SharedValues values_;
  bool changed_ = false;
  // The file could not be read nor kept aside: it is never replaced.
  bool keepFile_ = false;
  std::optional<std::string> setAside_;
  std::shared_ptr<Writer> writer_;
  std::thread thread_;
};

}  // namespace plimsa::ui
