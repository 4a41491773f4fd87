/*
 * Edits the password list by sending a copy of the editor state to the work pool and taking the
 * changed copy back on the main executor. Loading, adding a file and saving all go through
 * runStep, which first picks up the typed text, locks the sheet and starts stepAway. When the step
 * returns, stepAway replaces the state, unlocks, redraws and then hands on the step's answer.
 * Since the whole state is replaced, two steps must not overlap, and busy_ is what keeps them
 * apart.
 */
#include "ui/views/settings/ArchivePasswordsSheet.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

#include "core/base/concurrency/Offload.h"
#include "core/base/Brand.h"
#include "core/net/credentials/CredentialStore.h"
#include "ui/platform/FileChoosers.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/SheetColumn.h"

namespace plimsa::ui {

ArchivePasswordsSheet::ArchivePasswordsSheet(std::shared_ptr<CredentialStore> store, ModelRuntime runtime,
                                             QWidget* parent, FileChooser chooseFile)
    : QDialog(parent), store_(std::move(store)), runtime_(std::move(runtime)), chooseFile_(std::move(chooseFile)) {
  // The default chooser takes its executor from the member runtime_, as the parameter has already
  // been moved from by now.
  if (!chooseFile_) {
    chooseFile_ = [work = runtime_.work](QWidget* parent) {
      return FileChoosers::chooseTextFile(parent, PasswordsEditor::fileMessage, work);
    };
  }
  setObjectName(QStringLiteral("ArchivePasswordsSheet"));
  setFixedWidth(440);
  auto* column = sheetColumn(this, 20, 12, QStringLiteral("Saved archive passwords"), 1.0);
  column->addWidget(noteLabel(qt(std::string("One on each line. ") + Brand::appName +
                                 " tries them, from the top, on a locked archive. They are kept in your keyring."),
                              this));
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(QStringLiteral("passwords"));
  editor_->setAccessibleName(QStringLiteral("Passwords"));
  editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  editor_->setFixedHeight(220);
  // Tab moves on to the buttons instead of putting a tab character into a password.
  editor_->setTabChangesFocus(true);
  column->addWidget(editor_);
  note_ = wrappingLabel({}, this);
  note_->setObjectName(QStringLiteral("note"));
  keepTone(note_, QPalette::WindowText, Palette::orange);
  column->addWidget(note_);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("Add from File\u2026"), this);
  add->setAutoDefault(false);
  connect(add, &QPushButton::clicked, this, [this] { addFromFile(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* saveButton = new QPushButton(QStringLiteral("Save"), this);
  saveButton->setDefault(true);
  connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
  buttons->addWidget(add);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(saveButton);
  column->addLayout(buttons);
  // Cancel is left out of the list setBusy switches off, so the sheet can still be closed while a
  // step waits on the keyring.
  buttons_ = {add, saveButton};

  draw();
  // The step holds its own share of the store, so the store stays alive even if the sheet closes
  // before the load ends.
  runStep([store = store_](PasswordsEditor& editor) {
    editor.load(*store);
    return true;
  });
}

// Must not be called while busy_ is true: a second step would start from the same old state, and
// whichever ended last would overwrite the other's result. Both public actions check this first.
void ArchivePasswordsSheet::runStep(Step step, std::function<void(bool)> then) {
  state_.text = editor_->toPlainText().toStdString();
  setBusy(true);
  asio::co_spawn(runtime_.main,
                 stepAway(QPointer<ArchivePasswordsSheet>(this), state_, std::move(step), runtime_.work, std::move(then)),
                 asio::detached);
}

// A static coroutine whose arguments are all held by value, so it needs nothing from the sheet
// while the step runs.
Task<void> ArchivePasswordsSheet::stepAway(QPointer<ArchivePasswordsSheet> sheet, PasswordsEditor editor, Step step,
                                           asio::any_io_executor work, std::function<void(bool)> then) {
  auto [after, answer] = co_await Offload::run(
      [editor = std::move(editor), step = std::move(step)](const Offload::CancelCheck&) mutable {
        const bool answer = step(editor);
        return std::pair<PasswordsEditor, bool>(std::move(editor), answer);
      },
      {}, std::move(work));
  // The sheet may have been deleted during the wait. Its state, its widgets and the callback,
  // which may hold a bare pointer to it, are used only past this check.
  if (!sheet) co_return;
  sheet->state_ = std::move(after);
  sheet->setBusy(false);
  sheet->draw();
  if (then) then(answer);
}

void ArchivePasswordsSheet::setBusy(bool busy) {
  busy_ = busy;
  editor_->setReadOnly(busy);
  for (auto* button : buttons_) button->setEnabled(!busy);
}

void ArchivePasswordsSheet::draw() {
  // Text is set only when it differs, because setPlainText also resets the cursor and the undo
  // history.
  if (editor_->toPlainText().toStdString() != state_.text) editor_->setPlainText(fieldText(state_.text));
  note_->setText(qt(state_.note.value_or("")));
  note_->setVisible(state_.note.has_value());
}

QString ArchivePasswordsSheet::note() const { return state_.note ? qt(*state_.note) : QString(); }

void ArchivePasswordsSheet::addFromFile() {
  if (busy_) return;
  // The lambda captures nothing and takes the sheet and the chooser as parameters, which the
  // coroutine keeps in its own frame. Captures would be gone with the lambda after the first
  // suspension.
  auto ask = [](QPointer<ArchivePasswordsSheet> sheet, FileChooser choose) -> Task<void> {
    const auto path = co_await choose(sheet.data());
    // busy_ is checked again because a save may have started while the chooser was open. The
    // chosen file is then dropped.
    if (!sheet || !path || sheet->busy_) co_return;
    sheet->runStep([path = *path](PasswordsEditor& editor) {
      editor.addFile(path);
      return true;
    });
  };
  asio::co_spawn(runtime_.main, ask(QPointer<ArchivePasswordsSheet>(this), chooseFile_), asio::detached);
}

void ArchivePasswordsSheet::save() {
  if (busy_) return;
  runStep([store = store_](PasswordsEditor& editor) { return editor.save(*store); },
          [this](bool saved) {
            // A failed save leaves the sheet open with the typed text and any note the step
            // returned.
            if (saved) accept();
          });
}

}  // namespace plimsa::ui
