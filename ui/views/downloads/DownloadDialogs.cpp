/*
 * Keeps the windows in step with the downloads model. On a change the watcher runs apply(), where
 * each step compares one value of the model with the dialog it has up, then opens, keeps or drops
 * that dialog. Answers travel the other way: a dialog's finished handler forgets the dialog and
 * then clears or acts on the model's value. Since a value can move on while its dialog is closing,
 * the handlers check that the dialog or the value is still theirs before they touch anything.
 */
#include "ui/views/downloads/DownloadDialogs.h"

#include <QMessageBox>

#include "core/base/concurrency/Offload.h"
#include "core/net/credentials/ArchivePasswords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"
#include "ui/views/downloads/ArchivePasswordSheet.h"
#include "ui/views/downloads/LookWindow.h"

namespace plimsa::ui {

namespace {

using DialogRole = Questions::Button::Role;

// Does nothing itself: the finished handler in showQuestion() clears the question after any
// button's action, and that is all a cancel needs.
DownloadDialogs::Button dialogsCancel() { return {QStringLiteral("Cancel"), DialogRole::cancel, [](AppModel&) {}}; }

}  // namespace

// The window is the QObject parent, so it owns this object, and it is also the parent of the
// dialogs opened here.
DownloadDialogs::DownloadDialogs(QWidget* window) : QObject(window), window_(window) {}

// The watch stops first, so no change of the model can open a dialog again while they are being
// closed.
DownloadDialogs::~DownloadDialogs() {
  watcher_.stop();
  closeAll();
}

// Dialogs of the former model go before model_ changes, because their handlers look the model up
// there. The new model is stored before its watch starts for the same reason.
void DownloadDialogs::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  closeAll();
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

// The order of the tests is the order of precedence: the first value that is set wins, and the
// others wait in the model. Building a question changes nothing, so apply() can call this on each
// run just to compare.
std::optional<DownloadDialogs::Question> DownloadDialogs::next(const AppModel& model) {
  const auto& downloads = *model.downloads();
  if (const auto& pending = downloads.pendingRemove.get()) {
    // Copied, because the closures below outlive this call and must act on the question as it was
    // put to the user, not on what the model holds when the button is pressed.
    const RemoveQuestion question = *pending;
    // Makes the action for either answer; the two buttons differ only in what happens to the
    // files.
    const auto remove = [question](RemoveFiles files) {
      return [question, files](AppModel& m) { startTask(m, m.downloads()->confirmRemove(question, files)); };
    };
    std::vector<Button> buttons{{QString::fromUtf8(DownloadWords::removeFromList), DialogRole::confirm,
                                 remove(RemoveFiles::keep)}};
    // The button list varies in length: two buttons when the files can't go to the Trash, three
    // when they can. showQuestion() finds the answer by its index in this same list.
    if (question.canTrash) {
      buttons.push_back({QString::fromUtf8(DownloadWords::moveFilesToTrash), DialogRole::destructive,
                         remove(RemoveFiles::trash)});
    }
    buttons.push_back(dialogsCancel());
    return Question{qtLines(question.title), qtLines(question.message), std::move(buttons),
                    [question](const AppModel& m) { return m.downloads()->pendingRemove.get() == question; },
                    [](AppModel& m) { m.downloads()->pendingRemove.set(std::nullopt); }};
  }
  if (const auto& pending = downloads.pendingClearFailed.get()) {
    // The count is the question's identity. If it goes from 3 to 4 while the box is up, stillAsked
    // turns false, the box for 3 goes and one for 4 takes its place.
    const std::int64_t count = *pending;
    return Question{qtLines(DownloadWords::clearFailedQuestion(count)),
                    qtLines(DownloadWords::clearFailedHelp(count)),
                    {{QStringLiteral("Clear"), DialogRole::destructive,
                      [](AppModel& m) { startTask(m, m.downloads()->confirmClearFailed()); }},
                     dialogsCancel()},
                    [count](const AppModel& m) { return m.downloads()->pendingClearFailed.get() == count; },
                    [](AppModel& m) { m.downloads()->pendingClearFailed.set(std::nullopt); }};
  }
  if (const auto& pending = downloads.pendingClearSaved.get()) {
    const std::int64_t count = *pending;
    return Question{QString::fromUtf8(DownloadWords::clearSavedQuestion),
                    qtLines(DownloadWords::clearSavedHelp(count)),
                    {{QString::fromUtf8(DownloadWords::clearList), DialogRole::destructive,
                      [](AppModel& m) { startTask(m, m.downloads()->confirmClearSaved()); }},
                     dialogsCancel()},
                    [count](const AppModel& m) { return m.downloads()->pendingClearSaved.get() == count; },
                    [](AppModel& m) { m.downloads()->pendingClearSaved.set(std::nullopt); }};
  }
  if (const auto& pending = downloads.pendingTrash.get()) {
    const TrashQuestion question = *pending;
    return Question{qtLines(question.title),
                    QString::fromUtf8(DownloadWords::trashHelp),
                    {{QString::fromUtf8(DownloadWords::moveToTrash), DialogRole::destructive,
                      [question](AppModel& m) { startTask(m, m.downloads()->confirmTrash(question)); }},
                     dialogsCancel()},
                    [question](const AppModel& m) { return m.downloads()->pendingTrash.get() == question; },
                    [](AppModel& m) { m.downloads()->pendingTrash.set(std::nullopt); }};
  }
  if (const auto& pending = downloads.pendingFind.get()) {
    const FindQuestion question = *pending;
    // Without words about unpacked files the message stays empty, and the box has the question
    // alone.
    const auto unpacked = DownloadWords::findUnpacked(question);
    return Question{qtLines(DownloadWords::findQuestion(question)),
                    unpacked ? qtLines(*unpacked) : QString(),
                    {{QString::fromUtf8(DownloadWords::useThisFolder), DialogRole::confirm,
                      [question](AppModel& m) { startTask(m, m.downloads()->confirmFind(question)); }},
                     dialogsCancel()},
                    [question](const AppModel& m) { return m.downloads()->pendingFind.get() == question; },
                    [](AppModel& m) { m.downloads()->pendingFind.set(std::nullopt); }};
  }
  if (const auto& pending = downloads.pendingUnpack.get()) {
    const UnpackQuestion question = *pending;
    // The question is cleared when the box goes; the unpacking keeps its ids, also those
    // unpacked before.
    return Question{qtLines(question.text),
                    QString(),
                    {{QString::fromUtf8(DownloadWords::unpackAgainButton), DialogRole::confirm,
                      [question](AppModel& m) {
                        startTask(m, m.downloads()->runTool(DownloadTool::unpack, question.ids, true));
                      }},
                     dialogsCancel()},
                    [question](const AppModel& m) { return m.downloads()->pendingUnpack.get() == question; },
                    [](AppModel& m) { m.downloads()->pendingUnpack.set(std::nullopt); }};
  }
  return std::nullopt;
}

// The steps are independent, each with its own value and dialog, so a question and a sheet can be
// up together.
void DownloadDialogs::apply(AppModel& model) {
  applyQuestion(model);
  applyCombine(model);
  applyFailures(model);
  applyPassword(model);
  applyLook(model);
}

void DownloadDialogs::applyQuestion(AppModel& model) {
  auto question = next(model);
  // The question on show stays while the model still asks it.
  if (shown_ && shown_->stillAsked(model) && question && question->title == shown_->title &&
      question->message == shown_->message) {
    return;
  }
  dismissQuestion();
  if (question) showQuestion(std::move(*question));
}

// Question and box are stored together: shown_ has the actions that belong to the buttons of box_.
void DownloadDialogs::showQuestion(Question question) {
  std::vector<QAbstractButton*> buttons;
  box_ = Questions::makeBox(window_, question.title, question.message, question.buttons, buttons);
  shown_ = std::move(question);
  QMessageBox* box = box_;
  connect(box, &QDialog::finished, this, [this, box, buttons] {
    // A box that has been replaced meanwhile must not answer for the one now on show.
    if (box != box_) return;
    const std::size_t index = Questions::chosen(*box, buttons);
    const auto model = model_.lock();
    // The members are emptied before the answer runs, so an apply() set off by the answer finds no
    // box on show. Moving from an optional leaves it engaged, hence the reset() after it.
    const std::optional<Question> answered = std::move(shown_);
    shown_.reset();
    box_ = nullptr;
    box->deleteLater();
    // If the model has moved on, the handler neither acts nor clears: clearing would wipe a newer
    // question the user has not seen.
    if (!model || !answered || !answered->stillAsked(*model)) return;
    // Closing the box without a button is the cancelling answer.
    if (index < answered->buttons.size()) answered->buttons[index].act(*model);
    // Gone by any means: the question is over; a task a button started keeps its value.
    answered->clear(*model);
  });
  // Modal to the one window and opened without blocking; the answer arrives through finished.
  box_->setWindowModality(Qt::WindowModal);
  box_->open();
}

void DownloadDialogs::dismissQuestion() { Questions::dismissBox(box_, shown_, this); }

// Only the presence of a draft counts here. Changes inside it are drawn by the sheet itself.
void DownloadDialogs::applyCombine(AppModel& model) {
  const bool wanted = model.downloads()->combine().has_value();
  if (!wanted && combine_) {
    drop(combine_);
    combine_ = nullptr;
  }
  if (!wanted || combine_) return;
  auto* sheet = new CombineSheet(model.shared_from_this(), window_);
  // Tested first, since assigning an empty function would remove the sheet's own chooser and leave
  // its Choose button without effect.
  if (chooseFolder) sheet->chooseFolder = chooseFolder;
  sheet->setObjectName(QStringLiteral("CombineSheet"));
  combine_ = sheet;
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (combine_ == sheet) combine_ = nullptr;
    sheet->deleteLater();
    // A draft whose files are moving stays, so the model goes on reporting on it.
    if (const auto held = model_.lock()) held->downloads()->cancelCombine();
  });
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void DownloadDialogs::applyFailures(AppModel& model) {
  auto& downloads = *model.downloads();
  const auto id = downloads.failuresShown.get();
  const auto row = id ? downloads.row(*id) : std::nullopt;
  // The id is read only when there is a row, and a row implies an id. Going from download 7 to 9
  // drops the sheet for 7 here and opens the one for 9 further down in the same call.
  if (failures_ && (!row || failuresID_ != *id)) {
    drop(failures_);
    failures_ = nullptr;
  }
  // A download that left the list has no failed files to show: its sheet goes.
  if (id && !row) downloads.failuresShown.set(std::nullopt);
  if (!row || failures_) return;
  const std::int64_t shownID = *id;
  const std::weak_ptr<AppModel> weak = model.shared_from_this();
  // Clears the value only while it still names this sheet's download. A sheet for 7 that finishes
  // after the user asked for 9 leaves the 9 alone, and a second run finds the value gone.
  const auto clearIt = [weak, shownID] {
    const auto held = weak.lock();
    if (held && held->downloads()->failuresShown.peek() == shownID) held->downloads()->failuresShown.set(std::nullopt);
  };
  FailedFilesSheet::FetchHeaders fetch = fetchHeaders;
  if (!fetch) {
    // Used when no fetcher was set from outside; it holds the model weakly, so a fetch asked for
    // after the model is gone is dropped.
    fetch = [weak](const RepairSearch& search) {
      if (const auto held = weak.lock()) held->fetchHeaders(search);
    };
  }
  auto* sheet = new FailedFilesSheet(model.shared_from_this(), *row, downloads.failuresSearchAtOnce.peek(), clearIt,
                                     fetch, window_);
  sheet->setObjectName(QStringLiteral("FailedFilesSheet"));
  failures_ = sheet;
  failuresID_ = shownID;
  connect(sheet, &QDialog::finished, this, [this, sheet, clearIt] {
    if (failures_ == sheet) failures_ = nullptr;
    sheet->deleteLater();
    clearIt();
  });
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

// Follows the same steps as applyFailures(): drop a sheet that no longer fits, clear the value of
// a download that is gone, then open.
void DownloadDialogs::applyPassword(AppModel& model) {
  auto& downloads = *model.downloads();
  const auto id = downloads.passwordAsked.get();
  const auto row = id ? downloads.row(*id) : std::nullopt;
  if (password_ && (!row || passwordID_ != *id)) {
    drop(password_);
    password_ = nullptr;
  }
  if (id && !row) downloads.passwordAsked.set(std::nullopt);
  if (!row || password_) return;
  const std::int64_t shownID = *id;
  auto* sheet = new ArchivePasswordSheet(
      row->title, row->stageMessage,
      [this, shownID](std::optional<std::string> password, bool remember) {
        answerPassword(shownID, std::move(password), remember);
      },
      window_);
  sheet->setObjectName(QStringLiteral("ArchivePasswordSheet"));
  password_ = sheet;
  passwordID_ = shownID;
  connect(sheet, &QDialog::finished, this, [this, sheet, shownID] {
    if (password_ == sheet) password_ = nullptr;
    sheet->deleteLater();
    const auto held = model_.lock();
    // Covers a sheet that finishes by any route; after an answer the value is usually cleared
    // already and the comparison fails.
    if (held && held->downloads()->passwordAsked.peek() == shownID) held->downloads()->passwordAsked.set(std::nullopt);
  });
  sheet->setWindowModality(Qt::WindowModal);
  sheet->open();
}

void DownloadDialogs::answerPassword(std::int64_t id, std::optional<std::string> password, bool remember) {
  const auto model = model_.lock();
  if (!model) return;
  auto& downloads = *model->downloads();
  // Comes before the test for a password, so that a cancelled sheet ends the question too. A value
  // that already names another download is left as it is.
  if (downloads.passwordAsked.peek() == id) downloads.passwordAsked.set(std::nullopt);
  if (!password) return;
  if (remember && model->credentials()) {
    // Kept in the credential store only, written on the work pool: a locked keyring waits
    // on its unlock prompt. A store that fails keeps nothing, and the retry below still
    // gets the password.
    startTask(*model, Offload::run(
                          [store = model->credentials(), kept = *password](const Offload::CancelCheck&) {
                            try {
                              ArchivePasswords::add(kept, *store);
                            } catch (const std::exception&) {
                            }
                          },
                          {}, model->runtime().work));
  }
  // Does not wait for the store above. The password can be moved here because that task took its
  // own copy.
  startTask(*model, downloads.enterPassword(id, std::move(*password)));
}

// Only whether an item is set matters here: going from one item to another keeps the same window.
void DownloadDialogs::applyLook(AppModel& model) {
  const bool wanted = model.downloads()->lookItem.get().has_value();
  if (!wanted && look_) {
    drop(look_);
    look_ = nullptr;
  }
  if (!wanted || look_) return;
  auto* window = new LookWindow(model.shared_from_this(), window_);
  window->setObjectName(QStringLiteral("LookWindow"));
  look_ = window;
  connect(window, &QDialog::finished, this, [this, window] {
    if (look_ == window) look_ = nullptr;
    window->deleteLater();
    if (const auto held = model_.lock()) held->downloads()->lookItem.set(std::nullopt);
  });
  // Shown without modality, unlike the sheets, so the main window stays usable beside it.
  window->show();
}

void DownloadDialogs::drop(QDialog* dialog) {
  // Cut off first, so the finished handler can't run and clear a value that may already belong to
  // the next dialog. Deletion is deferred because a signal of this very dialog may have led here.
  dialog->disconnect(this);
  dialog->hide();
  dialog->deleteLater();
}

void DownloadDialogs::closeAll() {
  dismissQuestion();
  for (QDialog* dialog : {static_cast<QDialog*>(combine_), static_cast<QDialog*>(failures_),
                          static_cast<QDialog*>(password_), static_cast<QDialog*>(look_)}) {
    if (dialog) drop(dialog);
  }
  // A QPointer turns null only when its object is destroyed, and deleteLater() puts that off. Left
  // as they are, these would make the next apply() believe the dialogs are still up.
  combine_ = nullptr;
  failures_ = nullptr;
  password_ = nullptr;
  look_ = nullptr;
}

}  // namespace plimsa::ui
