// SettingsWindow: the settings of one application model in a top-level window: a scrolling
// form of the sections Servers, Folders, Headers and After a download, and below it the
// pinned apply bar that says when the servers or the data folder differ from what the
// running engine was built from. The window presents the server edit sheet, the saved
// archive passwords sheet and the remove-server question, and saves the settings when it
// closes. The shell makes a new one for each model the session switches to.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/concurrency/Task.h"

#include "core/net/ServerConfig.h"
#include "ui/model/observe/Watcher.h"
#include "ui/model/settings/ServerForm.h"

class QLabel;
class QPushButton;

namespace plimsa::ui {

class AppModel;

class SettingsWindow : public QWidget {
 public:
  static constexpr int width = 600;
  // On a screen with less room the window is as large as the screen lets it be, and can be
  // made as low as this; its form scrolls.
  static constexpr int leastHeight = 300;
  static constexpr const char* notInUse = "The changes are not in use yet.";
  static constexpr const char* useButton = "Use these settings";
  // The question when the window closes with changes that can be used but are not in use:
  // its title is the note's sentence.
  static constexpr const char* closeHelp =
      "Use the changed servers and data folder now, or discard the changes and keep the settings in use.";
  static constexpr const char* discardButton = "Discard";

  // Without a height the window takes its content's height and does not scroll.
  SettingsWindow(std::shared_ptr<AppModel> model, std::optional<int> height = 720, QWidget* parent = nullptr);
  ~SettingsWindow() override;

  const std::shared_ptr<AppModel>& model() const noexcept { return model_; }

  // Asks for a folder (the desktop's chooser over this window unless a test answers).
  using FolderChooser =
      std::function<Task<std::optional<std::string>>(std::string message, std::optional<std::string> startingAt)>;
  FolderChooser chooseFolder;

  // The view state the sections set: a server to add or edit, one to remove, the passwords.
  void edit(ServerDraft draft);
  void askToRemove(ServerConfig server);
  void showPasswords();

  QDialog* editSheet() const { return editSheet_; }
  QMessageBox* removeQuestion() const { return removeQuestion_; }
  QMessageBox* closeQuestion() const { return closeQuestion_; }
  QDialog* passwordsSheet() const { return passwordsSheet_; }
  QLabel* applyNote() const { return applyNote_; }
  QPushButton* applyButton() const { return applyButton_; }

  // The apply rule: the note shows, and the button is on, when these hold.
  static bool noteShown(const AppModel& model);
  static bool canApply(const AppModel& model);

 protected:
  // A close (the window's button, Ctrl+W, Escape) with changes not in use asks first, in
  // this window, whether to use them: a closed window never hides that choice.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void follow(AppModel& model);
  void apply();
  void askBeforeClosing();

  std::shared_ptr<AppModel> model_;
  std::optional<int> height_;
  QLabel* applyNote_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPointer<QDialog> editSheet_;
  QPointer<QMessageBox> removeQuestion_;
  QPointer<QMessageBox> closeQuestion_;
  // Set once the question is answered: the close it asked about goes ahead.
  bool closeAnswered_ = false;
  QPointer<QDialog> passwordsSheet_;
  Watcher watcher_;
};

// The settings window for the model in use.
QWidget* makeSettingsWindow(std::shared_ptr<AppModel> model);

}  // namespace plimsa::ui
