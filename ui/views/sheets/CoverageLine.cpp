/*
 * Shows how much of the selected group is stored, as a bar, a sentence and a menu of gaps. bind
 * starts a watch that runs apply, which looks up the group's coverage and refills the strip.
 * Visibility needs both allowed_, set from outside through allow, and hasLine_, set by apply. The
 * menu is filled separately, just before it opens.
 */
#include "ui/views/sheets/CoverageLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "ui/model/app/AppModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"
#include "ui/views/sheets/LargeGroupViews.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/WrappedLabel.h"
#include "ui/views/window/MenuButton.h"

namespace plimsa::ui {

CoverageLine::CoverageLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CoverageLine"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 4);
  layout->setSpacing(8);
  bar_ = new CoverageBar(this);
  sentence_ = new WrappedLabel(QString(), this);
  sentence_->setTextFormat(Qt::PlainText);
  sentence_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  keepTone(sentence_, [](const QPalette& palette) { return Palette::secondaryText(palette); });
  gaps_ = new MenuButton(QStringLiteral("Fetch a gap"), this);
  gaps_->setAutoRaise(true);
  gaps_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  gapMenu_ = new QMenu(gaps_);
  gaps_->setMenu(gapMenu_);
  connect(gapMenu_, &QMenu::aboutToShow, this, [this] { rebuildGaps(); });
  layout->addWidget(bar_);
  layout->addWidget(sentence_, 1);
  layout->addStretch(0);
  layout->addWidget(gaps_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  hide();
}

CoverageLine::~CoverageLine() { watcher_.stop(); }

void CoverageLine::bind(const std::shared_ptr<AppModel>& model) {
  // The old watch ends before the state is reset, and hasLine_ is cleared so that allow cannot
  // bring back the previous model's sentence.
  watcher_.stop();
  model_ = model;
  hasLine_ = false;
  hide();
  watcher_ = watchModel(model, [this](AppModel& m) { apply(m); });
}

void CoverageLine::apply(AppModel& model) {
  const auto group = model.selectedGroup();
  const GroupCoverage* coverage = nullptr;
  if (group) {
    const auto found = model.coverage().find(group->id);
    if (found != model.coverage().end()) coverage = &found->second;
  }
  // No group, no coverage entry or no sentence from the model all end in an empty line, which
  // hides the strip below.
  const auto line = coverage ? AppModel::coverageLine(*coverage) : std::nullopt;
  hasLine_ = line.has_value();
  if (line) {
    bar_->setCoverage(*coverage);
    sentence_->setText(qt(*line));
    sentence_->setToolTip(plainToolTip(sentence_->text()));
    gaps_->setVisible(!coverage->gaps.empty());
    gaps_->setEnabled(model.canUpdate());
  }
  setVisible(allowed_ && hasLine_);
}

// May come before or after apply: both work out the same condition, so the order does not matter.
void CoverageLine::allow(bool allowed) {
  allowed_ = allowed;
  setVisible(allowed_ && hasLine_);
}

void CoverageLine::rebuildGaps() {
  // Emptied before the checks, so a lost model or group leaves an empty menu rather than old gaps.
  gapMenu_->clear();
  const auto model = model_.lock();
  if (!model) return;
  const auto group = model->selectedGroup();
  if (!group) return;
  const auto found = model->coverage().find(group->id);
  if (found == model->coverage().end()) return;
  LargeGroupMenu::fillGaps(gapMenu_, found->second.gaps, model);
}

}  // namespace plimsa::ui
