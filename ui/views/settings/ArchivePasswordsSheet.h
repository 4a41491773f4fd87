// ArchivePasswordsSheet: the saved archive passwords, one a line, in a plain-text editor that
// can add the passwords of a text file and writes the list back on Save. A store that cannot
// be read shows its sentence, and nothing is written until a read has succeeded. The keyring
// and the file are read and written on the model's work pool: a locked keyring waits on its
// unlock prompt for as long as the user takes, and a file may sit on a slow share. While one
// of those steps runs the sheet holds still, its editor read-only and its buttons off.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "ui/model/base/ModelRuntime.h"
#include "ui/model/settings/PasswordsEditor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace plimsa {
class CredentialStore;
}

namespace plimsa::ui {

class ArchivePasswordsSheet : public QDialog {
 public:
  // Asks for the text file: the path chosen, or none when the user cancelled. Tests answer
  // without a dialog.
  using FileChooser = std::function<Task<std::optional<std::string>>(QWidget* parent)>;

  ArchivePasswordsSheet(std::shared_ptr<CredentialStore> store, ModelRuntime runtime, QWidget* parent,
                        FileChooser chooseFile = {});

  // Opens the file chooser and returns; the passwords of the file chosen are added when it
  // answers and the file has been read.
  void addFromFile();
  void save();
  // True while the keyring or a file is being read or written.
  bool busy() const noexcept { return busy_; }
  QPlainTextEdit* editor() const { return editor_; }
  QString note() const;

 private:
  // One step of the editor that may touch the keyring or the disk; its answer is passed on.
  using Step = std::function<bool(PasswordsEditor&)>;
  // Runs `step` on a copy of the editor on the work pool, takes the copy back and then calls
  // `then` with the step's answer, unless the sheet has gone meanwhile.
  void runStep(Step step, std::function<void(bool)> then = {});
  static Task<void> stepAway(QPointer<ArchivePasswordsSheet> sheet, PasswordsEditor editor, Step step,
                             asio::any_io_executor work, std::function<void(bool)> then);
  void setBusy(bool busy);
  void draw();

  std::shared_ptr<CredentialStore> store_;
  ModelRuntime runtime_;
  FileChooser chooseFile_;
  PasswordsEditor state_;
  bool busy_ = false;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* note_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

}  // namespace plimsa::ui
