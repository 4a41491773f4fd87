// Stepper: the two small arrows beside a number field that step it up and down, without a
// number of its own: the field beside it shows the value, and a spin box's own text showed it
// a second time. It is a spin box underneath, so the keys and the wheel step it as usual.
#pragma once

#include <QSpinBox>

namespace plimsa::ui {

class Stepper : public QSpinBox {
 public:
  explicit Stepper(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

}  // namespace plimsa::ui
