/*
 * Turns pending values of the model into message boxes. The watcher runs apply, next builds the
 * question that ranks first, and show opens its box; when the box finishes, the chosen button's
 * action runs on the model if stillAsked still holds. box_ and shown_ describe the same question
 * and are set and cleared together, and the model is held weakly, so an answer given after it has
 * gone does nothing.
 */
#include "ui/views/sheets/Questions.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/views/sheets/LargeGroupViews.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {

using Role = Questions::Button::Role;


// The model's one question about what was downloaded before, whichever road asked it.
QString againTitle(const AppModel& model) { return qt(model.downloadAgainQuestion().value_or(DownloadAgainQuestion{}).title); }
QString againMessage(const AppModel& model) {
  return qtLines(model.downloadAgainQuestion().value_or(DownloadAgainQuestion{}).message);
}

// The count changes only the words: a group without stored sets is still offered both ways of
// removing it.
std::string removeMessage(const GroupRow& group) {
  if (group.setCount < 1) return "The group leaves the list on the left. Downloads are not touched.";
  return std::string(Brand::appName) + " has " + groupedNumber(group.setCount) +
         " sets of this group stored. Deleting them cannot be undone; Update fetches them again from the news "
         "server. Downloads are not touched.";
}

// The two download-again questions' buttons: "Download again", then "Cancel".
std::vector<Questions::Button> againButtons(std::function<void(AppModel&)> confirm,
                                            std::function<void(AppModel&)> cancel) {
  return {{QStringLiteral("Download again"), Role::confirm, std::move(confirm)},
          {QStringLiteral("Cancel"), Role::cancel, std::move(cancel)}};
}

}  // namespace

Questions::Questions(QWidget* window) : QObject(window), window_(window) {}

Questions::~Questions() {
  // Stopped before the box goes, so that no later pass can put a new one up.
  watcher_.stop();
  dismiss();
}

void Questions::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  // The box on show asks for the old model. It goes before model_ changes, so its buttons cannot
  // act on the new one.
  dismiss();
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

// Each branch here copies the pending value into its lambdas, and stillAsked compares the model's
// present value with that copy. The first value that is set wins; once it is cleared, the next
// pass finds the one ranked after it.
std::optional<Questions::Question> Questions::next(const AppModel& model) {
  if (const auto& files = model.duplicateNZBs(); !files.empty()) {
    // Only the first file is asked about. A file added behind it leaves `asked` true, while a
    // different file at the front makes it false.
    const PendingNZB named = files.front();
    const auto asked = [named](const AppModel& m) {
      return !m.duplicateNZBs().empty() && m.duplicateNZBs().front() == named;
    };
    // Each answer takes exactly this one file off the list.
    return Question{againTitle(model), againMessage(model),
                    againButtons([](AppModel& m) { startTask(m, m.confirmDuplicateNZB()); },
                                 [](AppModel& m) { m.cancelDuplicateNZB(); }),
                    asked};
  }
  if (const auto& pending = model.pendingRemoval.get()) {
    const GroupRow group = *pending;
    const auto remove = [group](bool deleteHeaders) {
      return [group, deleteHeaders](AppModel& m) {
        // Cleared before the task starts, which ends the question; the id therefore comes from the
        // copied row. The two removing buttons differ only in deleteHeaders.
        m.pendingRemoval.set(std::nullopt);
        startTask(m, m.unsubscribe(group.id, deleteHeaders));
      };
    };
    return Question{QStringLiteral("Remove \u201c") + qt(group.name) + QStringLiteral("\u201d?"),
                    qtLines(removeMessage(group)),
                    {{QStringLiteral("Remove and delete its stored headers"), Role::destructive, remove(true)},
                     {QStringLiteral("Remove from the list, keep the headers"), Role::confirm, remove(false)},
                     {QStringLiteral("Cancel"), Role::cancel,
                      [](AppModel& m) { m.pendingRemoval.set(std::nullopt); }}},
                    [group](const AppModel& m) { return m.pendingRemoval.get() == group; }};
  }
  if (const auto& pending = model.pendingRedownload.get()) {
    const PendingDownload named = *pending;
    return Question{againTitle(model), againMessage(model),
                    againButtons([](AppModel& m) { startTask(m, m.confirmRedownload()); },
                                 [](AppModel& m) { m.pendingRedownload.set(std::nullopt); }),
                    [named](const AppModel& m) { return m.pendingRedownload.get() == named; }};
  }
  if (const auto& alert = model.alert.get()) {
    const std::string text = *alert;
    // An alert the model words itself has its own heading; any other says whose it is.
    const char* heading = text == AppModel::passwordNotSaved ? AppModel::passwordNotSavedTitle : Brand::appName;
    return Question{QString::fromUtf8(heading),
                    qtLines(text),
                    {{QStringLiteral("OK"), Role::cancel, [](AppModel& m) { m.alert.set(std::nullopt); }}},
                    [text](const AppModel& m) { return m.alert.get() == text; }};
  }
  if (const auto& pending = model.pendingGone.get()) {
    const PendingGone named = *pending;
    // With a download id the cancelling button reads "Leave Paused", without one "Cancel". Either
    // way it only clears the pending value.
    const bool nzb = named.downloadID.has_value();
    return Question{QString::fromUtf8(Words::goneTitle),
                    qtLines(Words::goneQuestion(named.title, named.count, nzb)),
                    {{QString::fromUtf8(Words::tryAnyway), Role::confirm,
                      [](AppModel& m) { startTask(m, m.confirmGone()); }},
                     {nzb ? QStringLiteral("Leave Paused") : QStringLiteral("Cancel"), Role::cancel,
                      [](AppModel& m) { m.pendingGone.set(std::nullopt); }}},
                    [named](const AppModel& m) { return m.pendingGone.get() == named; }};
  }
  // Reached only when none of the five values above is set.
  return LargeFetchQuestion::of(model);
}

void Questions::apply(AppModel& model) {
  auto question = next(model);
  // The question on show stays while the model still asks it; one it stopped asking goes
  // without an answer.
  if (shown_ && shown_->stillAsked(model) && question && question->title == shown_->title &&
      question->message == shown_->message) {
    return;
  }
  // A question of higher rank also takes the place of the one on show. If a duplicate file arrives
  // while an alert is up, the alert's box goes unanswered, but its value stays set, so it is asked
  // again after the file. Changed words for the same value also bring a new box.
  dismiss();
  if (question) show(model, std::move(*question));
}

QMessageBox* Questions::makeBox(QWidget* window, const QString& title, const QString& message,
                                const std::vector<Button>& buttons, std::vector<QAbstractButton*>& made) {
  auto* box = plainBox(window, QMessageBox::Warning, title, message);
  box->setWindowTitle(QString::fromUtf8(Brand::appName));
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
  made.clear();
  for (const auto& button : buttons) {
    const auto role = button.role == Role::destructive ? QMessageBox::DestructiveRole
                      : button.role == Role::cancel    ? QMessageBox::RejectRole
                                                       : QMessageBox::AcceptRole;
    // QMessageBox arranges its buttons by role and platform, so `made` keeps them in the order of
    // `buttons`. The index from chosen relies on that order to find the right action.
    QPushButton* added = box->addButton(button.text, role);
    made.push_back(added);
    if (button.role == Role::cancel) cancel = added;
    if (button.role == Role::confirm && !confirm) confirm = added;
  }
  const bool destructive =
      std::any_of(buttons.begin(), buttons.end(), [](const Button& b) { return b.role == Role::destructive; });
  // The download-again questions have a confirming button and no destructive one, so Return
  // confirms. The removal question has a destructive one, so Return cancels. An alert has only OK,
  // which has the cancel role and becomes the default too.
  box->setDefaultButton(destructive || !confirm ? cancel : confirm);
  box->setEscapeButton(cancel);
  return box;
}

std::size_t Questions::chosen(const QMessageBox& box, const std::vector<QAbstractButton*>& made) {
  // clickedButton() is null when no button closed the box. Null is not in `made`, so the search
  // runs to the end: with three buttons the index is 3.
  const auto found = std::find(made.begin(), made.end(), box.clickedButton());
  return static_cast<std::size_t>(found - made.begin());
}

void Questions::show(AppModel&, Question question) {
  std::vector<QAbstractButton*> buttons;
  box_ = makeBox(window_, question.title, question.message, question.buttons, buttons);
  shown_ = std::move(question);
  QMessageBox* box = box_;
  // The box stands over the window the user is in, which may go first: a box gone with it is
  // forgotten, never touched again.
  connect(box, &QObject::destroyed, this, [this, box] {
    if (box_ != box) return;
    box_ = nullptr;
    shown_.reset();
  });
  connect(box, &QDialog::finished, this, [this, box, buttons] {
    // A box that is no longer the one on show has no answer to give.
    if (box != box_) return;
    std::size_t index = chosen(*box, buttons);
    const auto model = model_.lock();
    const std::optional<Question> answered = std::move(shown_);
    // Moving from an optional leaves it holding a value, so it needs the reset. Both members are
    // cleared before the action runs, because the action changes the model, and a pass that
    // follows must find nothing on show to be free to open the next question.
    shown_.reset();
    box_ = nullptr;
    // The box is still sending its own signal here, so it is deleted later. The destroyed handler
    // then finds that box_ no longer names it and leaves a newer question alone.
    box->deleteLater();
    if (!model || !answered || !answered->stillAsked(*model)) return;
    // Closing the box without a button is the cancelling answer.
    if (index == buttons.size()) {
      for (std::size_t i = 0; i < answered->buttons.size(); ++i) {
        if (answered->buttons[i].role == Role::cancel) index = i;
      }
    }
    // The check covers a question without a cancelling button, where the index may still be past
    // the end.
    if (index < answered->buttons.size()) answered->buttons[index].act(*model);
  });
  box_->setWindowModality(Qt::WindowModal);
  box_->open();
}

void Questions::dismiss() { dismissBox(box_, shown_, this); }

// Kept out of the dismissBox template because the header only forward-declares QMessageBox and
// cannot call its members. Disconnecting first keeps both finished and destroyed from reaching
// `owner`.
void Questions::closeBox(QMessageBox& box, QObject& owner) {
  box.disconnect(&owner);
  box.hide();
  box.deleteLater();
}

}  // namespace plimsa::ui
