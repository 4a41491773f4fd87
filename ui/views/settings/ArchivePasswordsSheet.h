// ArchivePasswordsSheet: the saved archive passwords, one a line, in a plain-text editor that
// can add the passwords of a text file and writes the list back on Save. A store that cannot
// be read shows its sentence, and nothing is written until a read has succeeded.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/model/settings/PasswordsEditor.h"

class QLabel;
class QPlainTextEdit;

namespace plimsa {
class CredentialStore;
}

namespace plimsa::ui {

class ArchivePasswordsSheet : public QDialog {
 public:
  // The file the user chose, or none when they cancelled.
  using Chosen = std::function<void(std::optional<std::string> path)>;
  // Asks for the text file and returns at once; `chosen` hears the answer later, and not at
  // all when the parent goes first. Tests answer without a dialog.
  using FileChooser = std::function<void(QWidget* parent, Chosen chosen)>;

  ArchivePasswordsSheet(std::shared_ptr<CredentialStore> store, QWidget* parent, FileChooser chooseFile = {});

  // Opens the file chooser; the passwords of the file chosen are added when it answers.
  void addFromFile();
  void save();
  QPlainTextEdit* editor() const { return editor_; }
  QString note() const;

 private:
  void draw();

  std::shared_ptr<CredentialStore> store_;
  FileChooser chooseFile_;
  PasswordsEditor state_;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* note_ = nullptr;
};

// The desktop's open dialog for one plain-text file, opened without a nested event loop: it
// answers through `chosen` once it is closed.
void chooseTextFile(QWidget* parent, ArchivePasswordsSheet::Chosen chosen);

}  // namespace plimsa::ui
