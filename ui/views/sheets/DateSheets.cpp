/*
 * Four dialogs that collect calendar dates and hand them to the model, with shared helpers that
 * turn a local day into the seconds at its start and back. Three of them watch the model through
 * follow to switch their main button on and off; the list dialog works on stored posts and has no
 * such watch. Fetching and going to a date call the model and then close the sheet. Clearing and
 * limiting the list close it first and then start a task, which therefore must not touch the
 * sheet.
 */
#include "ui/views/sheets/DateSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

#include "core/base/Clock.h"
#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/views/text/DateField.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {


QString withName(const char* rest) { return QString::fromUtf8(Brand::appName) + QString::fromUtf8(rest); }

// The program's clock turned into a local day, the same conversion as dayOf.
QDate today() { return QDateTime::fromSecsSinceEpoch(unixSeconds()).date(); }

QPushButton* cancelButton(SheetDialog* sheet, QPushButton* button) {
  QObject::connect(button, &QPushButton::clicked, sheet, &QDialog::reject);
  return button;
}

}  // namespace

// startOfDay gives the first valid moment of the day, which is later than midnight where a clock
// change skips midnight.
std::int64_t SheetDates::secondsOf(const QDate& day) { return day.startOfDay().toSecsSinceEpoch(); }

// Undoes secondsOf for the day, not for the moment: a time of 15:30 comes back as its day alone.
QDate SheetDates::dayOf(std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds).date(); }

QDateEdit* SheetDates::picker(const QDate& day, QWidget* parent) {
  auto* edit = new DateField(day, parent);
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  return edit;
}

// ---- Fetch posts by date

FetchDatesSheet::FetchDatesSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QStringLiteral("Fetch posts by date"), 420, 14, parent) {
  setObjectName(QStringLiteral("FetchDatesSheet"));
  from_ = SheetDates::picker(today().addDays(-30), this);
  to_ = SheetDates::picker(today(), this);
  form()->addRow(QStringLiteral("From"), from_);
  form()->addRow(QStringLiteral("To"), to_);
  addExplanation(withName(" finds where these days lie on the server and fetches them, less what is stored. A large "
                          "range asks first, with its size and time."));
  cancelButton(this, addButton(QStringLiteral("Cancel"), false));
  fetch_ = addButton(QStringLiteral("Fetch"), true);
  connect(fetch_, &QPushButton::clicked, this, [this] {
    // Handed on as picked: the model takes the earlier and the later of the two.
    if (const auto held = this->model()) {
      held->fetchDates(SheetDates::secondsOf(from_->date()), SheetDates::secondsOf(to_->date()));
    }
    accept();
  });
  follow([this](AppModel& m) { fetch_->setEnabled(m.canUpdate()); });
}

// ---- Go to a date

GoToDateSheet::GoToDateSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QStringLiteral("Go to a date"), 400, 14, parent) {
  setObjectName(QStringLiteral("GoToDateSheet"));
  month_ = new QComboBox(this);
  const QLocale locale;
  // The number travels as item data, so the choice is read as 1 to 12 whatever language the names
  // are in.
  for (int m = 1; m <= 12; ++m) month_->addItem(locale.monthName(m, QLocale::LongFormat), m);
  month_->setCurrentIndex(0);
  year_ = new QSpinBox(this);
  // Must come before setValue: a spin box starts with the range 0 to 99 and would cut 2010 down to
  // 99.
  year_->setRange(firstYear, lastYear);
  year_->setSingleStep(1);
  year_->setPrefix(QStringLiteral("Year "));
  year_->setGroupSeparatorShown(false);
  year_->setValue(2010);
  form()->addRow(QStringLiteral("Month"), month_);
  form()->addRow(QString(), year_);
  addExplanation(withName(" finds where this month starts on the server and fetches the posts from there. Load Older "
                          "and Load Newer go on from them."));
  cancelButton(this, addButton(QStringLiteral("Cancel"), false));
  go_ = addButton(QStringLiteral("Go"), true);
  connect(go_, &QPushButton::clicked, this, [this] {
    if (const auto held = this->model()) held->goToDate(month_->currentData().toInt(), year_->value());
    accept();
  });
  follow([this](AppModel& m) { go_->setEnabled(m.canUpdate()); });
}

// ---- Clear older posts

ClearOlderSheet::ClearOlderSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QStringLiteral("Clear older posts"), 420, 14, parent) {
  setObjectName(QStringLiteral("ClearOlderSheet"));
  day_ = SheetDates::picker(today().addDays(-365), this);
  form()->addRow(QStringLiteral("Older than"), day_);
  addExplanation(QStringLiteral("The stored headers of posts older than this day are removed from this group. They are "
                                "not fetched again by Update. Downloads stay."));
  cancelButton(this, addButton(QStringLiteral("Cancel"), false));
  // Destructive: Return never presses it.
  remove_ = addButton(QStringLiteral("Remove"), false);
  connect(remove_, &QPushButton::clicked, this, [this] {
    // The date and the model are taken into locals before accept, so nothing after it reads the
    // sheet.
    const std::int64_t day = SheetDates::secondsOf(day_->date());
    const auto held = this->model();
    // The sheet is gone before the removal starts.
    accept();
    if (held) startTask(*held, held->clearOlder(day));
  });
  // The button follows a rule of its own here, canClearOlder, where the two fetching sheets use
  // canUpdate.
  follow([this](AppModel& m) { remove_->setEnabled(m.canClearOlder()); });
}

// ---- Show sets from these days

ListDatesSheet::Limits ListDatesSheet::limitsOf(bool useFrom, const QDate& from, bool useTo, const QDate& to) {
  // With From off at 10 March and To on at 1 March, from stays empty and to becomes the start of
  // 10 March, the later of the two dates.
  Limits limits;
  if (useFrom) limits.from = SheetDates::secondsOf(std::min(from, to));
  if (useTo) limits.to = SheetDates::secondsOf(std::max(from, to));
  return limits;
}

ListDatesSheet::ListDatesSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QStringLiteral("Show sets from these days"), 420, 14, parent) {
  setObjectName(QStringLiteral("ListDatesSheet"));
  useFrom_ = new QCheckBox(QStringLiteral("From"), this);
  useTo_ = new QCheckBox(QStringLiteral("To"), this);
  from_ = SheetDates::picker(today().addDays(-365), this);
  to_ = SheetDates::picker(today(), this);
  from_->setAccessibleName(QStringLiteral("From"));
  to_->setAccessibleName(QStringLiteral("To"));
  // The list's limits now, when it has them.
  if (model) {
    const auto& browser = *model->browser();
    // Tests whether a limit is present, not its value, so a limit of 0 seconds still counts.
    // Without one, the default date and the cleared box stay.
    if (const auto& from = browser.dateFrom.get()) {
      from_->setDate(SheetDates::dayOf(*from));
      useFrom_->setChecked(true);
    }
    if (const auto& to = browser.dateTo.get()) {
      to_->setDate(SheetDates::dayOf(*to));
      useTo_->setChecked(true);
    }
  }
  // Set by hand once, since the boxes were checked before toggled was connected; from here on the
  // connections keep each picker in step.
  from_->setEnabled(useFrom_->isChecked());
  to_->setEnabled(useTo_->isChecked());
  connect(useFrom_, &QCheckBox::toggled, from_, &QWidget::setEnabled);
  connect(useTo_, &QCheckBox::toggled, to_, &QWidget::setEnabled);
  for (const auto& [check, edit] : {std::pair{useFrom_, from_}, std::pair{useTo_, to_}}) {
    auto* row = new QHBoxLayout;
    row->addWidget(check);
    row->addWidget(edit, 1);
    form()->addRow(row);
  }
  addExplanation(QStringLiteral(
      "Only what is stored is shown. To fetch older posts, use Go to Date or Fetch Dates on the Update button."));
  all_ = new QPushButton(QStringLiteral("All Dates"), this);
  // Push buttons in a dialog are auto-default, so Return could press this one when it has the
  // focus.
  all_->setAutoDefault(false);
  buttonRow()->insertWidget(0, all_);
  cancelButton(this, addButton(QStringLiteral("Cancel"), false));
  show_ = addButton(QStringLiteral("Show"), true);
  // Empty limits clear both ends of the range.
  connect(all_, &QPushButton::clicked, this, [this] { apply(Limits{}); });
  connect(show_, &QPushButton::clicked, this, [this] {
    apply(limitsOf(useFrom_->isChecked(), from_->date(), useTo_->isChecked(), to_->date()));
  });
}

// Without a model the sheet just closes. Otherwise both limits are set before the rebuild starts,
// so the list is never made again with one new and one old end.
void ListDatesSheet::apply(Limits limits) {
  const auto held = model();
  if (held) {
    held->browser()->dateFrom.set(limits.from);
    held->browser()->dateTo.set(limits.to);
  }
  // Closed once the limits are set, before the list is made again.
  accept();
  if (!held) return;
  const std::weak_ptr<AppModel> weak = held;
  // The weak pointer is a parameter and not a capture: the coroutine keeps its parameters in its
  // own frame, while the captures would die with this temporary lambda at the end of the
  // statement.
  startTask(*held, [](std::weak_ptr<AppModel> weak) -> Task<void> {
    // Locked when the task runs. If the model is gone it ends quietly; otherwise this pointer
    // keeps the model alive across both waits.
    const auto model = weak.lock();
    if (!model) co_return;
    co_await model->browser()->rebuildList(false, false);
    // Waits for the rebuilt list, so the shelves are reloaded after it and not alongside it.
    co_await model->reloadShelves(std::nullopt);
  }(weak));
}

}  // namespace plimsa::ui
