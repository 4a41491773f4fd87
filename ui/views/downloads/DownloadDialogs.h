// DownloadDialogs: everything the downloads operations ask or open, carried once by the main
// window so it comes up over whichever page is shown: six questions (remove, clear failed,
// clear Saved, move to the Trash, use another folder, unpack again), the combine, failed-files
// and archive password sheets, and the look window. It decides nothing: each dialog is up
// while its value of the downloads model is set, each answer goes back to the model with the
// value the dialog was opened for, and closing a dialog by any means clears its value (the
// combine draft only while it is not moving). Questions come one at a time, in that order; a
// question whose value the model changed meanwhile goes away without acting. A failed-files
// or password sheet whose download left the list closes and clears its value.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/model/observe/Watcher.h"
#include "ui/views/sheets/Questions.h"
#include "ui/views/downloads/ArchivePasswordSheet.h"
#include "ui/views/downloads/CombineSheet.h"
#include "ui/views/downloads/FailedFilesSheet.h"
#include "ui/views/downloads/LookWindow.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace plimsa::ui {

class AppModel;

class DownloadDialogs : public QObject {
 public:
  using Button = Questions::Button;
  struct Question {
    QString title;
    // Empty for none.
    QString message;
    std::vector<Button> buttons;
    std::function<bool(const AppModel&)> stillAsked;
    // Sets the question's value back to nothing.
    std::function<void(AppModel&)> clear;
  };

  explicit DownloadDialogs(QWidget* window);
  ~DownloadDialogs() override;

  void bind(const std::shared_ptr<AppModel>& model);

  // The question the downloads model asks now, first in the order above.
  static std::optional<Question> next(const AppModel& model);

  // Starts a header fetch for the failed-files sheet's Fetch More Headers; none: the
  // application model's.
  FailedFilesSheet::FetchHeaders fetchHeaders;
  // The combine sheet's folder chooser; none: the desktop's.
  CombineSheet::FolderChooser chooseFolder;

  QMessageBox* box() const noexcept { return box_; }
  CombineSheet* combineSheet() const noexcept { return combine_; }
  FailedFilesSheet* failedFilesSheet() const noexcept { return failures_; }
  ArchivePasswordSheet* passwordSheet() const noexcept { return password_; }
  LookWindow* lookWindow() const noexcept { return look_; }

 private:
  void apply(AppModel& model);
  void applyQuestion(AppModel& model);
  void showQuestion(Question question);
  void dismissQuestion();
  void applyCombine(AppModel& model);
  void applyFailures(AppModel& model);
  void applyPassword(AppModel& model);
  void applyLook(AppModel& model);
  void answerPassword(std::int64_t id, std::optional<std::string> password, bool remember);
  // Takes a dialog away without any answer of its going back.
  void drop(QDialog* dialog);
  void closeAll();

  QWidget* window_;
  std::weak_ptr<AppModel> model_;
  QMessageBox* box_ = nullptr;
  std::optional<Question> shown_;
  QPointer<CombineSheet> combine_;
  QPointer<FailedFilesSheet> failures_;
  std::int64_t failuresID_ = 0;
  QPointer<ArchivePasswordSheet> password_;
  std::int64_t passwordID_ = 0;
  QPointer<LookWindow> look_;
  Watcher watcher_;
};

}  // namespace plimsa::ui
