/*
 * Keeps the window's sheets in step with the model's show flags. The watcher runs apply, which
 * opens a sheet whose flag is up and takes down one whose flag is down; open_ holds the dialogs
 * now up, by name. In the other direction, a sheet the user closes lowers its own flag through its
 * finished signal. The partners window is not in the table: it depends on two flags and is kept in
 * partners_.
 */
#include "ui/views/sheets/Sheets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/views/sheets/DateSheets.h"
#include "ui/views/sheets/HeaderCountsSheet.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/sheets/OtherAmountSheet.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/pages/PreviewSheet.h"
#include "ui/views/settings/AddGroupSheet.h"
#include "ui/views/settings/FirstRunView.h"
#include "ui/views/settings/PartnersSheet.h"
#include "ui/views/settings/ServerSetupSheet.h"

namespace plimsa::ui {

// The name is the key in open_, the dialog's object name and what make compares, so an entry added
// here needs a branch with the same spelling there.
const std::vector<Sheets::Entry>& Sheets::table() {
  static const std::vector<Entry> entries{
      {"PreviewSheet", &AppModel::showPreviewSheet},   {"FirstRunView", &AppModel::showFirstRun},
      {"AddGroupSheet", &AppModel::showAddGroup},      {"ServerSetupSheet", &AppModel::showServerSetup},
      {"OtherAmountSheet", &AppModel::showOtherAmount}, {"FetchDatesSheet", &AppModel::showFetchDates},
      {"GoToDateSheet", &AppModel::showGoToDate},      {"ListDatesSheet", &AppModel::showListDates},
      {"ClearOlderSheet", &AppModel::showClearOlder},  {"HeaderCountsSheet", &AppModel::showHeaderCounts},
  };
  return entries;
}

Sheets::Sheets(QWidget* window) : QObject(window), window_(window) {}

Sheets::~Sheets() {
  // Stopped first, because closeAll leaves the flags up and a later pass would open the sheets
  // again.
  watcher_.stop();
  closeAll();
}

void Sheets::bind(const std::shared_ptr<AppModel>& model) {
  watcher_.stop();
  // The old model's flags stay as they are: the sheets are disconnected before they are hidden, so
  // none of them reports back.
  closeAll();
  model_ = model;
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

QDialog* Sheets::partners() const { return partners_; }

QDialog* Sheets::sheet(const std::string& name) const {
  const auto found = open_.find(name);
  return found == open_.end() ? nullptr : found->second;
}

void Sheets::apply(AppModel& model) {
  for (const auto& entry : table()) {
    // Each pass reads the flags of the whole table, so a change to any one of them brings apply
    // back. After the user closes a sheet, its flag is down and it has left open_, so neither
    // branch below runs.
    const bool wanted = (model.*entry.flag).get();
    QDialog* shown = sheet(entry.name);
    if (wanted && !shown) open(model, entry);
    if (!wanted && shown) {
      // The model closed it: no answer of the sheet's goes back.
      open_.erase(entry.name);
      shown->disconnect(this);
      shown->hide();
      shown->deleteLater();
    }
  }
  followPartners(model);
}

// The call is qualified because this member hides the free function of the same name.
void Sheets::followPartners(AppModel& model) {
  // The server setup shows the partners over itself; the window only while it is not up.
  plimsa::ui::followPartners(model, model.showPartners.get() && !model.showServerSetup.get(), window_, partners_);
}

// The sheets take a shared pointer, so the model must itself be owned by one for shared_from_this
// to work.
QDialog* Sheets::make(AppModel& model, const Entry& entry) {
  const std::string name = entry.name;
  if (name == "PreviewSheet") return new PreviewSheet(model.shared_from_this(), window_);
  if (name == "ServerSetupSheet") return new ServerSetupSheet(model.shared_from_this(), window_);
  if (name == "FirstRunView") return new FirstRunView(model.shared_from_this(), quit, window_);
  if (name == "AddGroupSheet") return new AddGroupSheet(model.shared_from_this(), window_);
  if (name == "OtherAmountSheet") return new OtherAmountSheet(model.shared_from_this(), window_);
  if (name == "FetchDatesSheet") return new FetchDatesSheet(model.shared_from_this(), window_);
  if (name == "GoToDateSheet") return new GoToDateSheet(model.shared_from_this(), window_);
  if (name == "ListDatesSheet") return new ListDatesSheet(model.shared_from_this(), window_);
  if (name == "ClearOlderSheet") return new ClearOlderSheet(model.shared_from_this(), window_);
  if (name == "HeaderCountsSheet") return new HeaderCountsSheet(model.shared_from_this(), window_);
  auto* dialog = new QDialog(window_);
  dialog->setWindowTitle(QString::fromUtf8(entry.name));
  auto* layout = new QVBoxLayout(dialog);
  auto* label = plainLabel(QString::fromUtf8(entry.name) + QStringLiteral(" is not built yet."), dialog);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

void Sheets::open(AppModel& model, const Entry& entry) {
  QDialog* dialog = make(model, entry);
  dialog->setObjectName(QString::fromUtf8(entry.name));
  open_[entry.name] = dialog;
  const std::string name = entry.name;
  const auto flag = entry.flag;
  connect(dialog, &QDialog::finished, this, [this, dialog, name, flag] {
    // Taken out of open_ before the flag is lowered; otherwise a pass set off by the flag would
    // find the sheet and take it down a second time.
    open_.erase(name);
    // The dialog is still inside its own signal, so it cannot be deleted on the spot.
    dialog->deleteLater();
    const auto model = model_.lock();
    if (!model) return;
    (model.get()->*flag).set(false);
    // The preview is cleared only when the sheet itself finishes. When the model lowers the flag,
    // apply has disconnected this handler and the preview is left to the model.
    if (flag == &AppModel::showPreviewSheet) model->preview()->clear();
  });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

void Sheets::closeAll() {
  if (partners_) {
    partners_->hide();
    partners_->deleteLater();
    partners_ = nullptr;
  }
  for (const auto& [name, dialog] : open_) {
    // Disconnected before hiding, so that no finished handler can erase from open_ while this loop
    // walks it. The map is emptied in one step afterwards.
    dialog->disconnect(this);
    dialog->hide();
    dialog->deleteLater();
  }
  open_.clear();
}

}  // namespace plimsa::ui
