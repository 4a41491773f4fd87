// CombineSheet: names a new folder, chooses where it is made, moves the chosen downloads'
// files into it and follows the move. A thin view over the downloads model's combine draft:
// it keeps nothing of its own, and closes only when the model lets the draft go, so that
// neither Escape nor the window's close can hide a move that is still running.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/concurrency/Task.h"
#include "ui/views/sheets/SheetDialog.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace plimsa::ui {

class ElidedLabel;

class CombineSheet : public SheetDialog {
 public:
  using FolderChooser =
      std::function<Task<std::optional<std::string>>(std::optional<std::string> start, std::string message)>;

  static constexpr const char* chooseMessage = "Choose the folder the new folder is made in.";
  static constexpr const char* stopHelp =
      "The download that is being moved goes back to where it was. What was moved before stays in the new folder.";
  static constexpr const char* notChosen = "not chosen yet";

  CombineSheet(const std::shared_ptr<AppModel>& model, QWidget* parent);
  ~CombineSheet() override;

  // Asks for the folder; the desktop's chooser unless a test answers.
  FolderChooser chooseFolder;

  QLineEdit* nameField() const noexcept { return name_; }
  QLabel* correction() const noexcept { return correction_; }
  ElidedLabel* insidePath() const noexcept { return inside_; }
  QPushButton* chooseButton() const noexcept { return choose_; }
  QPushButton* combineButton() const noexcept { return combine_; }
  QPushButton* cancelButton() const noexcept { return cancel_; }
  QWidget* editing() const noexcept { return editing_; }
  QWidget* moving() const noexcept { return moving_; }
  QProgressBar* progress() const noexcept { return progress_; }
  QLabel* progressLine() const noexcept { return progressLine_; }
  QPushButton* stopButton() const noexcept { return stop_; }

  void choose();
  // Escape, Cancel and the window's close: the model drops the draft unless it is moving.
  void reject() override;

 private:
  void draw(AppModel& model);

  QLineEdit* name_;
  QLabel* correction_;
  ElidedLabel* inside_;
  QPushButton* choose_;
  QPushButton* cancel_;
  QPushButton* combine_;
  QWidget* editing_;
  QWidget* moving_;
  QProgressBar* progress_;
  QLabel* progressLine_;
  QPushButton* stop_;
};

}  // namespace plimsa::ui
