// FileSettingsStore: the user's settings as one JSON file, by default
// $XDG_CONFIG_HOME/veldrian/settings.json (~/.config when the variable is unset or not an
// absolute path). The file is read once, when the store is made; keys change in memory, and
// each save point writes the whole file anew: into a new file beside it (owner read and
// write only), flushed to the disk, then renamed over the old one, so that a crash or a
// power cut at any moment leaves the old file or the new one, never a mixture. Keys the
// program does not know are kept as they were read.
//
// A save that a crash cut short leaves its new file behind; the next start removes it.
// A file that does not read as a JSON object is renamed aside ("settings.json.unreadable",
// numbered when that is taken) and the settings start from their defaults; a line in the
// system log says so. The file never holds a password: server logins live in the
// credential store. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {

class FileSettingsStore final : public SettingsStore {
 public:
  // Where a step of a save stands, for tests that stop a save part way (see savePoint).
  enum class Step { partWritten, written, renamed };

  // The store over `path`; the folder is made (owner access only) at the first save.
  explicit FileSettingsStore(std::string path);

  // $XDG_CONFIG_HOME/veldrian/settings.json, else ~/.config/veldrian/settings.json.
  static std::string defaultPath();
  // The store over the default path.
  static std::shared_ptr<FileSettingsStore> user();

  const std::string& path() const noexcept { return path_; }
  // The name the unreadable file was kept under, when the file did not read.
  const std::optional<std::string>& setAside() const noexcept { return setAside_; }
  // Why the last save failed; none after a save that wrote the file.
  std::optional<std::string> lastFailure() const;

  std::optional<SettingsValue> object(std::string_view key) const override;
  void set(std::optional<SettingsValue> value, std::string_view key) override;
  // Writes the file when a key changed since the last write.
  void synchronize() override;

  // Called at each step of a save, for a test's child process to stop at.
  std::function<void(Step)> savePoint;

 private:
  void load();
  void removeWorkFiles();
  void write(const std::string& text);

  std::string path_;
  mutable std::mutex lock_;
  SettingsValue::Dictionary values_;
  bool changed_ = false;
  std::optional<std::string> setAside_;
  std::optional<std::string> lastFailure_;
};

}  // namespace plimsa::ui
