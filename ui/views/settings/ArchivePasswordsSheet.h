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
  // Asks for the text file; none when the user cancels. Tests answer without a dialog.
  using FileChooser = std::function<std::optional<std::string>(QWidget* parent)>;

  ArchivePasswordsSheet(std::shared_ptr<CredentialStore> store, QWidget* parent, FileChooser chooseFile = {});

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

// The desktop's open dialog for one plain-text file.
std::optional<std::string> chooseTextFile(QWidget* parent);

}  // namespace plimsa::ui
