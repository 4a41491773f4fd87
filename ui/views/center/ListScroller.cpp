#include "ui/views/center/ListScroller.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace plimsa::ui {

ListScroller::ListScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setRange(0, span);
  setPageStep(1);
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { acted(action); });
}

void ListScroller::acted(int action) {
  switch (action) {
    case SliderPageStepAdd:
    case SliderPageStepSub: {
      const bool down = action == SliderPageStepAdd;
      // The owner pages the list; the knob stays until the owner places it.
      if (onPage && onPage(down)) setSliderPosition(value());
      break;
    }
    case SliderMove:
      if (onKnob) onKnob(maximum() > 0 ? static_cast<double>(sliderPosition()) / maximum() : 0.0);
      break;
    default: break;
  }
}

void ListScroller::setKnob(double value, double proportion) {
  const double p = std::isfinite(proportion) ? std::clamp(proportion, 0.0, 1.0) : 1.0;
  const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  // A knob `p` of the track long: the page step is that share of range plus step.
  const int step = std::clamp(static_cast<int>(std::lround(p * span)), 1, span);
  const QSignalBlocker quiet(this);
  setPageStep(step);
  setRange(0, span - step);
  if (!isSliderDown()) setValue(static_cast<int>(std::lround(v * (span - step))));
}

double ListScroller::knobValue() const { return maximum() > 0 ? static_cast<double>(value()) / maximum() : 0.0; }

double ListScroller::knobProportion() const {
  const double whole = static_cast<double>(maximum() - minimum() + pageStep());
  return whole > 0 ? pageStep() / whole : 1.0;
}

}  // namespace plimsa::ui
