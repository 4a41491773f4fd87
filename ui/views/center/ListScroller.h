// ListScroller: the scroll bar of a windowed list, whose table holds only part of the rows.
// It stands beside the table and scrolls nothing itself: a click in its track reports a page
// (onPage, true for down) and a drag of its knob reports the knob's place from 0 to 1
// (onKnob); its owner moves the list and then places the knob with setKnob. Only user
// actions report; setKnob reports nothing.
#pragma once

#include <QScrollBar>

#include <functional>

namespace plimsa::ui {

class ListScroller : public QScrollBar {
 public:
  // The scroll bar's own range: the knob's place and length are shares of it.
  static constexpr int span = 1'000'000;

  explicit ListScroller(QWidget* parent = nullptr);

  // Each answers whether the owner used the action.
  std::function<bool(double)> onKnob;
  std::function<bool(bool)> onPage;

  // Puts the knob at `value` (0 to 1 of the way down) with `proportion` of the track's length.
  void setKnob(double value, double proportion);
  double knobValue() const;
  double knobProportion() const;

 private:
  void acted(int action);
};

}  // namespace plimsa::ui
