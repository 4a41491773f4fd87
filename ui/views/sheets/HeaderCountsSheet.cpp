/*
 * Keeps a sheet of text lines in step with the model: a heading, one label per count line, and a
 * storage line. The constructor builds the lasting widgets and hands apply() to follow(), and
 * apply() rewrites the texts from the model's present state. The static functions make texts
 * without needing a sheet, and the accessors read back what the labels hold.
 */
#include "ui/views/sheets/HeaderCountsSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

void secondaryTone(QLabel* label) {
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
}

}  // namespace

std::string HeaderCountsSheet::titleOf(const std::optional<std::string>& group) {
  return "Headers of " + (group ? *group : std::string("this group"));
}

std::vector<std::string> HeaderCountsSheet::linesOf(const std::optional<GroupIngestTotals>& counts) {
  // Counts with asked at 0 give the same single line as no counts. apply() repeats this test to
  // choose the tone, so the two must agree.
  if (!counts || counts->asked < 1) return {nothingCounted};
  return AppModel::headerCountLines(*counts);
}

HeaderCountsSheet::HeaderCountsSheet(const std::shared_ptr<AppModel>& model, QWidget* parent)
    : SheetDialog(model, QString(), 440, 10, parent) {
  setObjectName(QStringLiteral("HeaderCountsSheet"));
  counts_ = new QWidget(this);
  auto* layout = new QVBoxLayout(counts_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  column()->addWidget(counts_);
  stored_ = plainLabel(QString(), this);
  stored_->setWordWrap(true);
  secondaryTone(stored_);
  column()->addWidget(stored_);
  done_ = addButton(QStringLiteral("Done"), true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  follow([this](AppModel& m) { apply(m); });
}

void HeaderCountsSheet::apply(AppModel& model) {
  const auto group = model.selectedGroup();
  const QString heading = qt(titleOf(group ? std::optional(group->name) : std::nullopt));
  title()->setText(heading);
  setWindowTitle(heading);
  // deleteLater() leaves the old labels to the event loop, so lines_ is emptied now and lines()
  // reports the new ones alone.
  for (QLabel* line : lines_) line->deleteLater();
  lines_.clear();
  const bool counted = model.headerCounts() && model.headerCounts()->asked >= 1;
  for (const auto& text : linesOf(model.headerCounts())) {
    auto* line = plainLabel(qt(text), counts_);
    line->setWordWrap(true);
    line->setFixedWidth(400);
    if (!counted) secondaryTone(line);
    counts_->layout()->addWidget(line);
    lines_.push_back(line);
  }
  const auto& stored = model.storedOnLine();
  stored_->setVisible(stored.has_value());
  stored_->setText(stored ? qt(*stored) : QString());
}

std::vector<std::string> HeaderCountsSheet::lines() const {
  std::vector<std::string> texts;
  for (const QLabel* line : lines_) texts.push_back(line->text().toStdString());
  return texts;
}

std::optional<std::string> HeaderCountsSheet::storedOn() const {
  // isHidden() tells whether the line itself was left out; isVisible() would also be false while
  // the sheet is not on screen.
  if (stored_->isHidden()) return std::nullopt;
  return stored_->text().toStdString();
}

}  // namespace plimsa::ui
