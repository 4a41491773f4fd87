#include "ui/model/settings/PasswordsEditor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "core/net/credentials/ArchivePasswords.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa::ui {

namespace {

std::string passwordLines(const std::vector<std::string>& passwords) {
  std::string joined;
  for (const auto& password : passwords) {
    if (!joined.empty()) joined += '\n';
    joined += password;
  }
  return joined;
}

// The saved list; throws the store's error when it cannot be read.
std::vector<std::string> savedPasswords(CredentialStore& store) {
  const auto login = store.login(ArchivePasswords::account);
  return login ? ArchivePasswords::clean(login->password) : std::vector<std::string>{};
}

}  // namespace

void PasswordsEditor::load(CredentialStore& store) {
  try {
    text = passwordLines(savedPasswords(store));
    loaded_ = true;
  } catch (const std::exception& error) {
    text.clear();
    note = plimsaMessage(error);
    loaded_ = false;
  }
}

void PasswordsEditor::addFile(const std::string& path) {
  const auto bytes = readFile(path);
  if (!bytes) {
    note = unreadableFile;
    return;
  }
  addText(*bytes);
}

void PasswordsEditor::addText(const std::string& bytes) {
  const auto before = ArchivePasswords::clean(text);
  const auto after = ArchivePasswords::clean(text + "\n" + repairUtf8(bytes));
  text = passwordLines(after);
  const auto added = static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
  note = "Added " + decimal(added) + ".";
}

bool PasswordsEditor::save(CredentialStore& store) {
  // The store never answered: what the editor shows is not the saved list, and writing it
  // would replace every saved password.
  if (!loaded_) {
    try {
      const auto saved = savedPasswords(store);
      // Read at last: the saved passwords come first, what was typed meanwhile after them,
      // and the user sees the whole list before it is written.
      text = passwordLines(ArchivePasswords::clean(passwordLines(saved) + "\n" + text));
      loaded_ = true;
      note = readNow;
    } catch (const std::exception& error) {
      note = plimsaMessage(error);
    }
    return false;
  }
  try {
    ArchivePasswords::save(ArchivePasswords::clean(text), store);
  } catch (...) {
    note = notTaken;
    return false;
  }
  return true;
}

std::optional<std::string> PasswordsEditor::readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= mostFileBytes) {
    // The size is checked again by what the read gives: a file that grew is refused too.
    std::string bytes(static_cast<std::size_t>(mostFileBytes) + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= static_cast<std::size_t>(mostFileBytes)) {
      bytes.resize(got);
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace plimsa::ui
