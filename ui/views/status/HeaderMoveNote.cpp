/*
 * Shows a running header move as a bar and a line of text, both refreshed through setMove, and
 * offers to start fresh. A press on the button only opens a question; the model is called from the
 * question's finished handler, and only after the destructive button was chosen.
 */
#include "ui/views/status/HeaderMoveNote.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/ViewTask.h"

namespace plimsa::ui {
namespace {

constexpr int noteBarSteps = 1000;

}  // namespace

HeaderMoveNote::HeaderMoveNote(std::weak_ptr<AppModel> model, const HeaderMove& move, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, noteBarSteps);
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(6);
  layout->addWidget(bar_);
  auto* line = new CaptionLabel(QString(), this);
  line->setWordWrap(true);
  line_ = line;
  layout->addWidget(line_);
  button_ = new QPushButton(QString::fromUtf8(Words::startFresh), this);
  button_->setToolTip(QString::fromUtf8(Words::startFreshHelp));
  button_->setAutoDefault(false);
  button_->setFont(CaptionLabel::captionFont(font()));
  layout->addWidget(button_, 0, Qt::AlignLeft);
  connect(button_, &QPushButton::clicked, this, [this] { ask(); });
  // Comes last, as it writes to the bar and the line made above.
  setMove(move);
}

double HeaderMoveNote::progressOf(const HeaderMove& move) {
  // Keeps an unknown or empty total from dividing by zero.
  if (move.total < 1) return 0;
  return std::min(1.0, static_cast<double>(move.done) / static_cast<double>(move.total));
}

void HeaderMoveNote::setMove(const HeaderMove& move) {
  // 250 done of 2,000 is a share of 0.125, which sets the bar to 125 of 1,000.
  bar_->setValue(static_cast<int>(std::lround(progressOf(move) * noteBarSteps)));
  line_->setText(qt(move.line()));
}

void HeaderMoveNote::ask() {
  // The box does not block, so another request can come while it is up; one question at a time.
  if (question_) return;
  question_ = plainBox(this, QMessageBox::Warning, QString::fromUtf8(Words::startFreshQuestion),
                       QString::fromUtf8(Words::startFreshDetail));
  QPushButton* fresh = question_->addButton(QString::fromUtf8(Words::startFresh), QMessageBox::DestructiveRole);
  QPushButton* cancel = question_->addButton(QMessageBox::Cancel);
  // Return and Escape both cancel, so dropping headers takes a deliberate choice.
  question_->setDefaultButton(cancel);
  question_->setEscapeButton(cancel);
  question_->setWindowModality(Qt::WindowModal);
  connect(question_, &QDialog::finished, this, [this, fresh] {
    const bool confirmed = question_->clickedButton() == fresh;
    // The box is still sending its signal, so it is deleted later; clearing the pointer lets ask()
    // open a new one.
    question_->deleteLater();
    question_ = nullptr;
    if (!confirmed) return;
    if (const auto model = model_.lock()) startTask(*model, model->startFreshHeaders());
  });
  question_->open();
}

}  // namespace plimsa::ui
