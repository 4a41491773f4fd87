/*
 * Edits one news server, new or stored, in a sheet. The fields and switches change the form held
 * by edit_, and nearly every change ends in draw, which works out all notes, limits and button
 * states afresh from edit_, test_ and saving_. Testing and saving run as tasks, and while a
 * password is being saved both buttons are off and the spinner shows. Code that resumes after a
 * wait in this file's coroutines must first check that the sheet still exists.
 */
#include "ui/views/settings/ServerEditSheet.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/sheets/FormScroll.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetHeight.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/settings/ConnectionTest.h"
#include "ui/views/settings/ServerFields.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/settings/SignLine.h"
#include "ui/views/settings/Stepper.h"

namespace plimsa::ui {

// build must come before draw, which uses every widget made there. The first draw happens before
// the answer about a saved login is known; the task below draws again once it arrives.
ServerEditSheet::ServerEditSheet(std::shared_ptr<AppModel> model, ServerDraft draft, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), edit_(std::move(draft)) {
  setObjectName(QStringLiteral("ServerEditSheet"));
  build();
  draw();
  SheetHeight::keep(this);
  // Whether a login is saved for the server, asked once of the store off the main thread.
  if (!edit_.draft().isNew) {
    QPointer<ServerEditSheet> self(this);
    startTask(*model_, [](QPointer<ServerEditSheet> self, std::shared_ptr<AppModel> model, std::string id) -> Task<void> {
      const bool saved = co_await model->hasSavedPassword(std::move(id));
      // The sheet can be closed before the store answers.
      if (!self) co_return;
      self->edit_.hasSavedPassword = saved;
      self->draw();
    }(self, model_, edit_.draft().server.id));
  }
}

// The base class deletes the child widgets after edit_ and the other members are gone, so a
// handler still running then would use dead members. The reports are therefore stopped here, while
// the members still exist.
ServerEditSheet::~ServerEditSheet() { stopChildReports(this); }

void ServerEditSheet::build() {
  setFixedWidth(540);
  auto* column = sheetColumn(this, 20, 14, qt(edit_.title()), 1.25);

  auto* form = new QFormLayout;
  // Only these fields set typed_, which turns the line about what is missing from a plain note
  // into a fault. The TLS switch and the steppers leave it as it is.
  fields_ = ServerFields::make(this, edit_.form, "For example: My news server", [this] {
    typed_ = true;
    draw();
  });
  tls_ = new QCheckBox(QStringLiteral("Encrypted (TLS)"), this);
  tls_->setObjectName(QStringLiteral("tls"));
  // Checked before the connect: the handler calls draw, which needs widgets that are not made yet.
  // The same order is kept for several_ below.
  tls_->setChecked(edit_.form.useTLS);
  connect(tls_, &QCheckBox::toggled, this, [this](bool on) {
    edit_.form.useTLS = on;
    draw();
  });
  plainWarning_ = wrappingLabel(QStringLiteral("Without encryption, the user name and password travel unprotected."), this);
  keepTone(plainWarning_, QPalette::WindowText, Palette::red);
  keyNote_ = new SignLine(this);
  keyNote_->setObjectName(QStringLiteral("keyNote"));

  // Fills connections_ and connectionStepper_ by reference. A new count also matters to the row
  // for kept connections, whose range draw sets again.
  auto* connectionRow = connectionsRow(this, connections_, connectionStepper_,
                                       QStringLiteral("1 to %1").arg(ServerConfig::mostConnections),
                                       [this](std::int64_t count) {
                                         edit_.setConnections(count);
                                         draw();
                                       });

  keptShown_ = plainLabel(QString(), this);
  keptShown_->setObjectName(QStringLiteral("kept"));
  keptShown_->setFixedWidth(60);
  keptShown_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  keptStepper_ = new Stepper(this);
  keptStepper_->setObjectName(QStringLiteral("keptStepper"));
  connect(keptStepper_, &QSpinBox::valueChanged, this, [this](int value) {
    edit_.stepKept(value);
    draw();
  });
  auto* keptRow = new QHBoxLayout;
  keptRow->addWidget(keptShown_);
  keptRow->addWidget(keptStepper_);
  keptRow->addStretch(1);
  share_ = noteLabel({}, this);
  share_->setObjectName(QStringLiteral("share"));
  notMain_ = noteLabel(QString::fromUtf8(AppSettings::keptNotMainNote), this);
  several_ = new QCheckBox(QStringLiteral("Ask for several parts at once"), this);
  several_->setObjectName(QStringLiteral("several"));
  several_->setChecked(edit_.severalAtOnce);
  connect(several_, &QCheckBox::toggled, this, [this](bool on) {
    edit_.severalAtOnce = on;
    draw();
  });

  fields_.addRows(form, QStringLiteral("Name"), tls_, plainWarning_);
  form->addRow(keyNote_);
  form->addRow(QStringLiteral("Connections at once"), connectionRow);
  form->addRow(QString::fromUtf8(AppSettings::keptForHeadersLabel), keptRow);
  if (auto* label = form->labelForField(keptRow)) label->setToolTip(QString::fromUtf8(AppSettings::keptForHeadersHelp));
  form->addRow(share_);
  form->addRow(notMain_);
  form->addRow(several_);
  form->addRow(noteLabel(QString::fromUtf8(AppSettings::severalPartsNote), this));
  // On a screen too low for the whole sheet the form scrolls and the buttons stay below it.
  auto* scroll = new FormScroll(this);
  QVBoxLayout* fields = scroll->column();
  fields->setSpacing(column->spacing());
  fields->addLayout(form);
  // Stands inside the scrolling form, unlike result_, which is placed under the buttons.
  problem_ = addSignLine(fields, scroll->widget(), "problem");
  // Height beyond what the lines need goes below them, not between them.
  fields->addStretch(1);
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  testButton_ = testButton(this);
  connect(testButton_, &QPushButton::clicked, this, [this] { test(); });
  auto* spinner = new QProgressBar(this);
  // An empty range makes the bar a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setFixedWidth(40);
  spinner->setTextVisible(false);
  spinner_ = spinner;
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Keeps Return for Save, the default button.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  saveButton_ = new QPushButton(QStringLiteral("Save"), this);
  saveButton_->setObjectName(QStringLiteral("save"));
  saveButton_->setDefault(true);
  connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
  buttons->addWidget(testButton_);
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(saveButton_);
  column->addLayout(buttons);
  // Below the buttons, so that they stay under the pointer as the answer comes and goes.
  result_ = addSignLine(column, this, "result");
}

void ServerEditSheet::draw() {
  const ServerForm& typed = edit_.form;
  plainWarning_->setVisible(!typed.useTLS);
  fields_.password->setPlaceholderText(qt(edit_.passwordPrompt()));
  // The key note has text only while the destination differs from the stored one; otherwise it is
  // given an empty string.
  keyNote_->display("key.fill", Palette::orange, edit_.destinationChanged() ? edit_.keyNote() : std::string());
  showConnections(*connections_, *connectionStepper_, typed.connections);
  keptShown_->setText(QString::number(edit_.keptValue()));
  {
    // Narrowing the range can change the value by itself: at 6 with a new most of 4, the box drops
    // to 4 and reports it, which would call stepKept and draw again from inside draw.
    const QSignalBlocker quiet(keptStepper_);
    keptStepper_->setRange(0, edit_.keptMost());
    // Set after the range, or a value above the old limit would be cut: with an old most of 4 and
    // a new most of 9, a value of 7 would end as 4.
    keptStepper_->setValue(edit_.keptValue());
  }
  // With a single connection there is nothing to divide, so the stepper works from 2 connections
  // up.
  keptStepper_->setEnabled(typed.connections >= 2);
  share_->setText(qt(AppSettings::shareWords(typed.connections, edit_.keptValue())));
  const auto main = model_->settings().mainServer();
  // Shown only when a main server exists and it is another one than this; with no main server the
  // note stays hidden.
  notMain_->setVisible(main && main->id != edit_.draft().server.id);
  const auto problem = edit_.problem();
  // A new server's sheet says what it still needs plainly, not as a fault, until something is typed.
  const bool untouched = edit_.draft().isNew && !typed_;
  problem_->display(untouched ? "" : "xmark.octagon.fill", untouched ? ToneOf(Palette::secondaryText) : ToneOf(Palette::red),
                    problem.value_or(""));
  // The wait for the keyring takes over the result line, so a test answer is not shown during a
  // save.
  if (saving_) {
    result_->display("key.fill", Palette::text, askingKeyring);
  } else {
    // The result is asked for by the server as it is typed now, not as it was when the test began.
    showTestResult(*result_, test_.resultFor(edit_.typedServer()));
  }
  spinner_->setVisible(test_.testing || saving_);
  testButton_->setEnabled(edit_.canTest(test_.testing) && !saving_);
  saveButton_->setEnabled(edit_.canSave() && !saving_);
}

void ServerEditSheet::test() {
  test_.start(model_, edit_.typedServer(), edit_.form.password, this, [this] { draw(); });
}

// With an empty password the save is started and the sheet closes at once. With one, the sheet
// stays open until saveServer has finished, showing the keyring note and the spinner.
void ServerEditSheet::save() {
  // Return and a click can both land here, so a second call during a save is dropped.
  if (!edit_.canSave() || saving_) return;
  std::string password = std::move(edit_.form.password);
  // A moved-from string has no promised content, so it is cleared outright; from here on the local
  // variable holds the password, and the visible field is emptied too.
  edit_.form.password.clear();
  fields_.password->clear();
  if (password.empty()) {
    startTask(*model_, model_->saveServer(edit_.typedServer(), std::move(password)));
    accept();
    return;
  }
  saving_ = true;
  // Drawn before the task starts, so the buttons are already off when the wait begins.
  draw();
  QPointer<ServerEditSheet> self(this);
  // Model, server and password are passed by value, so the save does not depend on the sheet:
  // Cancel still works during the wait, and only the steps after it need the sheet.
  startTask(*model_, [](QPointer<ServerEditSheet> self, std::shared_ptr<AppModel> model, ServerConfig server,
                        std::string password) -> Task<void> {
    co_await model->saveServer(std::move(server), std::move(password));
    // Closed meanwhile, the sheet has nothing left to say.
    if (!self) co_return;
    self->saving_ = false;
    self->accept();
  }(self, model_, edit_.typedServer(), std::move(password)));
}

}  // namespace plimsa::ui
