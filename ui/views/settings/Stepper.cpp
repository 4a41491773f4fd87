#include "ui/views/settings/Stepper.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace plimsa::ui {

Stepper::Stepper(QWidget* parent) : QSpinBox(parent) {
  lineEdit()->hide();
  // Without a field there is nothing for a frame to hold: with one, the field's room showed
  // as an empty box left of the arrows.
  setFrame(false);
  // The value is read out by the field beside it; the arrows keep the focus for the keys.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Stepper::sizeHint() const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QSize whole = QSpinBox::sizeHint();
  option.rect = QRect(QPoint(0, 0), whole);
  // As wide as the arrows, measured from the edge they stand at to the left edge.
  const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
  return {whole.width() - up.left(), whole.height()};
}

QSize Stepper::minimumSizeHint() const { return sizeHint(); }

}  // namespace plimsa::ui
