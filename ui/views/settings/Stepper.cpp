#include "ui/views/settings/Stepper.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace plimsa::ui {

Stepper::Stepper(QWidget* parent) : QSpinBox(parent) {
  lineEdit()->hide();
  // The value is read out by the field beside it; the arrows keep the focus for the keys.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Stepper::sizeHint() const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QSize whole = QSpinBox::sizeHint();
  option.rect = QRect(QPoint(0, 0), whole);
  const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
  const int frame = style()->pixelMetric(QStyle::PM_SpinBoxFrameWidth, &option, this);
  return {up.width() + 2 * frame + 2, whole.height()};
}

QSize Stepper::minimumSizeHint() const { return sizeHint(); }

}  // namespace plimsa::ui
