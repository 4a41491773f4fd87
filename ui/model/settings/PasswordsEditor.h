// PasswordsEditor: the saved archive passwords sheet's state, one password a line, and its
// three acts: reading the list from the store when the sheet is shown, adding the passwords
// of a text file, and saving the edited list. A list that could not be read is never written
// over: until a read has succeeded, Save writes nothing and the store's sentence stays shown,
// so a store that fails once does not cost the user every saved password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plimsa {
class CredentialStore;
}

namespace plimsa::ui {

class PasswordsEditor {
 public:
  // Exactly 1 MiB is read; one byte more is too large.
  static constexpr std::int64_t mostFileBytes = 1048576;
  static constexpr const char* unreadableFile = "That file could not be read.";
  static constexpr const char* notTaken = "The keyring did not take them. Try again.";
  static constexpr const char* readNow =
      "The saved passwords could be read now and stand above what you typed. Press Save again to keep them.";
  static constexpr const char* fileMessage = "Choose a text file with one password on each line.";

  std::string text;
  std::optional<std::string> note;

  // Fills the text from the store; a store that cannot be read leaves it empty, sets the
  // note to the store's sentence and keeps Save from writing.
  void load(CredentialStore& store);
  bool loaded() const noexcept { return loaded_; }
  // Adds the passwords of the file at `path`; "Added <n>." or the unreadable-file sentence.
  void addFile(const std::string& path);
  // Adds the passwords of `bytes` (a file's content, decoded as UTF-8 with replacements).
  void addText(const std::string& bytes);
  // True when the list is stored and the sheet may close. While the store has not been read,
  // it is read again instead and nothing is written.
  bool save(CredentialStore& store);

  // The file's bytes, read from one open descriptor: none when it is no regular file, cannot
  // be read or holds more than mostFileBytes.
  static std::optional<std::string> readFile(const std::string& path);

 private:
  bool loaded_ = false;
};

}  // namespace plimsa::ui
