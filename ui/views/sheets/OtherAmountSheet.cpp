/*
 * Holds two counts, one of days and one of headers, and lets days_ pick which of them the single
 * field shows and edits. Typing or switching the kind changes only these members and the
 * explanation; the Fetch button hands amount() to the model and closes the sheet. The explanation
 * and the fetch both take their number from amount(), so the sentence names what would be fetched
 * even where the typed number is out of range.
 */
#include "ui/views/sheets/OtherAmountSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>

#include "core/base/Brand.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"

namespace plimsa::ui {

FetchAmount OtherAmountSheet::amountOf(bool days, std::int64_t dayCount, std::int64_t headers) {
  // A number out of range is moved to the nearer end, not refused: 0 days becomes 1, 200 headers
  // become 1,000.
  if (days) return FetchAmount::days(std::clamp<std::int64_t>(dayCount, 1, FetchAmount::maxDays));
  return FetchAmount::newest(std::clamp<std::int64_t>(headers, 1000, FetchAmount::maxHeaders));
}

OtherAmountSheet::OtherAmountSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QStringLiteral("How much to fetch"), width, 14, parent) {
  setObjectName(QStringLiteral("OtherAmountSheet"));
  // The group's own amount, when it is a number of days or headers.
  if (model) {
    if (const auto group = model->selectedGroup()) {
      const FetchAmount amount = model->fetchAmount(*group);
      // Only the count of the group's own kind is replaced. A group set to 30 days still offers
      // 500,000 headers after a switch.
      if (amount.kind == FetchAmount::Kind::days) {
        days_ = true;
        dayCount_ = amount.count;
      } else if (amount.kind == FetchAmount::Kind::newest) {
        days_ = false;
        headers_ = amount.count;
      }
    }
  }
  kind_ = new QComboBox(this);
  // The order of the items is fixed: index 0 means days here and in the change handler below.
  kind_->addItem(QStringLiteral("The last days"), QStringLiteral("days"));
  kind_->addItem(QStringLiteral("The newest headers"), QStringLiteral("newest"));
  kind_->setCurrentIndex(days_ ? 0 : 1);
  field_ = new QLineEdit(this);
  form()->addRow(QStringLiteral("Fetch"), kind_);
  form()->addRow(QString(), field_);
  // Added empty, because showKind and the pass given to follow both write into this label.
  addExplanation(QString());
  auto* cancel = addButton(QStringLiteral("Cancel"), false);
  fetch_ = addButton(QStringLiteral("Fetch"), true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(fetch_, &QPushButton::clicked, this, [this] {
    if (const auto held = this->model()) held->update(amount());
    accept();
  });
  // Connected after the starting index is set, so setting it does not run showKind before the
  // field exists.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    days_ = index == 0;
    showKind();
  });
  // textEdited reports the user's typing only, so showKind can rewrite the field without coming
  // back through typed.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { typed(text); });
  showKind();
  follow([this](AppModel& m) {
    fetch_->setEnabled(m.canUpdate());
    explain(m);
  });
}

FetchAmount OtherAmountSheet::amount() const { return amountOf(days_, dayCount_, headers_); }

void OtherAmountSheet::showKind() {
  // Days are written without grouping; headers with the locale's.
  QLocale locale;
  auto* label = qobject_cast<QLabel*>(form()->labelForField(field_));
  if (days_) {
    if (label) label->setText(QStringLiteral("Days (1 to 3,650)"));
    field_->setText(QString::number(dayCount_));
  } else {
    if (label) label->setText(QStringLiteral("Headers (1,000 to 50,000,000)"));
    field_->setText(locale.toString(static_cast<qlonglong>(headers_)));
  }
  if (const auto held = model()) explain(*held);
}

void OtherAmountSheet::typed(const QString& text) {
  bool ok = false;
  // Reads the locale's grouping, so "5,000" counts as 5000 in an English locale. The count is kept
  // as typed, and only amountOf brings it into range.
  const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
  // Text that is no number leaves the last number standing, as a formatted field does.
  if (!ok) return;
  if (days_) {
    dayCount_ = value;
  } else {
    headers_ = value;
  }
  if (const auto held = model()) explain(*held);
}

void OtherAmountSheet::explain(AppModel& model) {
  const auto group = model.selectedGroup();
  const std::string text = std::string(Brand::appName) + " fetches " + fetchAmountText(amount()) + " for " +
                           (group ? group->name : std::string("this group")) +
                           " now and remembers the choice for this group.";
  explanation()->setText(qt(text));
}

}  // namespace plimsa::ui
