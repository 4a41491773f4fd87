/*
 * Builds a sheet as one column whose parts are made when first asked for. The constructor places
 * the title; after it, the order in which a subclass first calls form, addExplanation and
 * addButton is the order on screen. The model is held weakly, and follow ties the subclass's pass
 * to it.
 */
#include "ui/views/sheets/SheetDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/model/app/AppModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {

SheetDialog::SheetDialog(const std::shared_ptr<AppModel>& model, const QString& title, int width, int spacing,
                         QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(title);
  setFixedWidth(width);
  column_ = new QVBoxLayout(this);
  // The explanation's width depends on the side insets: it takes off 20 + 20 = 40, so a sheet 420
  // wide wraps its text at 380.
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(spacing);
  // The layout holds the sheet at its size hint, so it cannot be resized by hand and grows with a
  // longer explanation.
  column_->setSizeConstraint(QLayout::SetFixedSize);
  title_ = plainLabel(title, this);
  QFont bold = title_->font();
  bold.setBold(true);
  // A font sized in pixels reports -1 points and keeps its size; one of 10 points becomes 13.
  if (bold.pointSizeF() > 0) bold.setPointSizeF(bold.pointSizeF() + 3);
  title_->setFont(bold);
  column_->addWidget(title_);
}

SheetDialog::~SheetDialog() { watcher_.stop(); }

QFormLayout* SheetDialog::form() {
  if (!form_) {
    form_ = new QFormLayout;
    form_->setContentsMargins(0, 0, 0, 0);
    column_->addLayout(form_);
  }
  return form_;
}

QLabel* SheetDialog::addExplanation(const QString& text) {
  explanation_ = plainLabel(text, this);
  explanation_->setWordWrap(true);
  // As wide as the sheet less its insets, so it is as tall as its wrapped lines.
  explanation_->setFixedWidth(maximumWidth() - 40);
  keepTone(explanation_, QPalette::WindowText, Palette::secondaryText);
  column_->addWidget(explanation_);
  return explanation_;
}

QHBoxLayout* SheetDialog::buttonRow() {
  if (!buttons_) {
    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->addStretch(1);
    column_->addLayout(buttons_);
  }
  return buttons_;
}

QPushButton* SheetDialog::addButton(const QString& text, bool isDefault) {
  auto* button = new QPushButton(text, this);
  // Buttons in a dialog are auto-default unless told otherwise, and a focused one would take
  // Return from the default button.
  button->setAutoDefault(false);
  button->setDefault(isDefault);
  buttonRow()->addWidget(button);
  return button;
}

void SheetDialog::follow(std::function<void(AppModel&)> pass) {
  const auto held = model_.lock();
  // Without a model the pass is not called even once.
  if (!held) return;
  watcher_ = watchModel(held, std::move(pass));
}

}  // namespace plimsa::ui
