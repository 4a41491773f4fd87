/*
 * Builds the sheet for a first news server around one ServerSetup, which holds what the user has
 * entered. Each edit goes into that state first, and draw() then works out the warning, the
 * problem line, the test result and the buttons from it. Testing and saving both take the typed
 * server and password from there, and saving waits for the model in a coroutine that the sheet may
 * not outlive. The model decides when the sheet goes away, so dismissing it only sends a request.
 */
#include "ui/views/settings/ServerSetupSheet.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/sheets/SheetHeight.h"
#include "ui/views/ViewTask.h"
#include "ui/views/look/Palette.h"
#include "ui/views/settings/PartnersSheet.h"
#include "ui/views/settings/ServersSection.h"
#include "ui/views/settings/ConnectionTest.h"
#include "ui/views/settings/ServerFields.h"
#include "ui/views/settings/SheetColumn.h"
#include "ui/views/settings/SignLine.h"

namespace plimsa::ui {

ServerSetupSheet::ServerSetupSheet(std::shared_ptr<AppModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("ServerSetupSheet"));
  setFixedWidth(540);
  auto* column = sheetColumn(this, 22, 14, QStringLiteral("Add your news server"), 1.4);
  column->addWidget(noteLabel(qt(std::string(Brand::appName) +
                                 " fetches from the news server of your provider. Its address and your login are in "
                                 "the provider's welcome mail or on its website."),
                              this));
  // Without a partners button the whole row, question included, is left out. The sample offer
  // below can be null in the same way.
  if (auto* partners = partnersButton(*model_, "Get a News Server\u2026", this)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(noteLabel(QStringLiteral("No news server yet? You need an account with a news provider."), this));
    row->addWidget(partners);
    row->addStretch(1);
    column->addLayout(row);
  }
  if (auto* offer = ServersSection::sampleOffer(*model_, this)) column->addLayout(offer);

  auto* form = new QFormLayout;
  fields_ = ServerFields::make(this, setup_.form, "For example: My news server", [this] { draw(); });
  fields_.password->setPlaceholderText(QStringLiteral("Kept in the keyring only"));
  tls_ = new QCheckBox(QStringLiteral("Encrypted (TLS)"), this);
  tls_->setObjectName(QStringLiteral("tls"));
  // Ticked before the handler is connected: the handler calls draw(), which uses widgets that are
  // not made yet.
  tls_->setChecked(true);
  connect(tls_, &QCheckBox::toggled, this, [this](bool on) {
    setup_.setTLS(on);
    // The port is copied back in case setTLS changed it. setText does not emit textEdited, so the
    // form is not read again and draw() has to be called here.
    fields_.port->setText(fieldText(setup_.form.portText));
    draw();
  });
  auto* warning = new SignLine(this);
  warning->display("exclamationmark.triangle.fill", Palette::red,
                "Without encryption, the user name and password travel unprotected. The usual port is then 119.");
  plainWarning_ = warning;
  auto* connectionRow = connectionsRow(
      this, connections_, stepper_,
      QStringLiteral("1 to %1; your provider says how many you may use").arg(ServerConfig::mostConnections),
      [this](std::int64_t count) {
        // draw() then shows the count that setup_ holds in both field and stepper, whichever of
        // them reported and whatever was typed.
        setup_.setConnections(count);
        draw();
      });
  fields_.addRows(form, QStringLiteral("Name (optional)"), tls_, plainWarning_);
  form->addRow(QStringLiteral("Connections at once"), connectionRow);
  column->addLayout(form);
  problem_ = addSignLine(column, this, "problem");
  // Height beyond what the column needs goes above the buttons, not between its lines.
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  testButton_ = testButton(this);
  connect(testButton_, &QPushButton::clicked, this, [this] { test(); });
  auto* notNow = new QPushButton(QStringLiteral("Not now"), this);
  notNow->setObjectName(QStringLiteral("notNow"));
  // Push buttons in a dialog are auto-default unless told otherwise, and would take over Return
  // when focused. Return is meant for the save button.
  notNow->setAutoDefault(false);
  notNow->setToolTip(qt(std::string(Brand::appName) +
                        " starts without a news server. You can add one later in Settings, under Servers."));
  connect(notNow, &QPushButton::clicked, this, [this] { reject(); });
  saveButton_ = new QPushButton(QStringLiteral("Save and Start"), this);
  saveButton_->setObjectName(QStringLiteral("saveAndStart"));
  saveButton_->setDefault(true);
  connect(saveButton_, &QPushButton::clicked, this, [this] { saveAndStart(); });
  buttons->addWidget(testButton_);
  buttons->addStretch(1);
  buttons->addWidget(notNow);
  buttons->addWidget(saveButton_);
  column->addLayout(buttons);
  // Below the buttons, so that they stay under the pointer as the answer comes and goes.
  result_ = addSignLine(column, this, "result");
  // Needs every widget above, as several of the pointers have no value until they are assigned
  // here. The watcher starts after it, so follow() meets a finished sheet.
  draw();
  SheetHeight::keep(this);
  watcher_ = watchModel(model_, [this](AppModel& m) { follow(m); });
}

// The members are destroyed before the QDialog base deletes the child widgets. A signal from a
// child in between would run a handler that uses setup_ or fields_ after their end, so reports and
// watcher are ended here first.
ServerSetupSheet::~ServerSetupSheet() {
  stopChildReports(this);
  watcher_.stop();
}

// The cast holds only while nothing but a PartnersSheet is put into partnersSheet_. The QPointer
// gives null once that sheet is deleted.
PartnersSheet* ServerSetupSheet::partners() const { return static_cast<PartnersSheet*>(partnersSheet_.data()); }

// QDialog::reject is deliberately not called, so the sheet does not hide itself here. Escape, "Not
// now" and the window's close button all end up in this method.
void ServerSetupSheet::reject() {
  // The model lowers the flag, and the window takes the sheet down.
  model_->skipServerSetup();
}

void ServerSetupSheet::follow(AppModel& model) {
  // The partners' offers come up over this sheet while it is up.
  followPartners(model, model.showPartners.get(), this, partnersSheet_);
}

// Safe to repeat after any change, since it reads only current state. It leaves the name, host,
// port and login fields alone, so the cursor does not jump while the user types.
void ServerSetupSheet::draw() {
  showConnections(*connections_, *stepper_, setup_.form.connections);
  plainWarning_->setVisible(!setup_.form.useTLS);
  problem_->display("xmark.octagon.fill", Palette::red, setup_.problem().value_or(""));
  // Asks for the result belonging to the server as typed now, not simply for the last one.
  showTestResult(*result_, test_.resultFor(setup_.typedServer()));
  testButton_->setEnabled(!test_.testing && !saving_ && setup_.canSave());
  saveButton_->setEnabled(!saving_ && setup_.canSave());
}

void ServerSetupSheet::test() {
  test_.start(model_, setup_.typedServer(), setup_.form.password, this, [this] { draw(); });
}

void ServerSetupSheet::saveAndStart() {
  // Disabled buttons alone are not relied on: a second call during the wait stops here, so one
  // save runs at a time.
  if (saving_ || !setup_.canSave()) return;
  saving_ = true;
  draw();
  // The lambda captures nothing and gets all it needs as parameters, because a coroutine's frame
  // keeps its parameters while captures would vanish with the temporary lambda at the first
  // suspension. The shared pointer keeps the model alive during the wait; the QPointer turns null
  // if the sheet is deleted meanwhile.
  startTask(*model_, [](QPointer<ServerSetupSheet> self, std::shared_ptr<AppModel> model, ServerConfig server,
                        std::string password) -> Task<void> {
    co_await model->completeServerSetup(std::move(server), std::move(password));
    // A failed save leaves the sheet up; the password is typed again either way.
    if (!self) co_return;
    // Both copies are cleared by hand, since clearing the field does not emit textEdited and so
    // would not reach the form.
    self->setup_.form.password.clear();
    self->fields_.password->clear();
    self->saving_ = false;
    self->draw();
  }(QPointer<ServerSetupSheet>(this), model_, setup_.typedServer(), setup_.form.password));
}

}  // namespace plimsa::ui
