// Glass: the one look of the interface's floating surfaces (the right bar's panel, and later
// the status bar, the bars at the foot of lists and notes floating over them). There is no
// blur on this desktop: on screen the surface colour at a fixed translucency with a 1-pixel
// line outline; in pictures taken for tests and the self-check the surface is opaque, so a
// picture does not depend on what lies behind the window.
#pragma once

#include <QPalette>
#include <QWidget>

class QPainter;
class QPainterPath;

namespace plimsa::ui {

namespace Glass {

// The surface's opacity on screen.
inline constexpr double screenAlpha = 0.82;

// Marks `widget` and everything inside it as drawn into a picture (or not).
void setSnapshot(QWidget* widget, bool snapshot);
// True when the widget or one of its parents is marked.
bool isSnapshot(const QWidget* widget);

// Draws the look in `shape`: the fill behind, the 1-pixel outline along the shape's edge.
void paint(QPainter& painter, const QPainterPath& shape, const QPalette& palette, bool snapshot);

}  // namespace Glass

// A widget whose background is the glass look in a rounded rectangle of `radius`.
class GlassFrame : public QWidget {
 public:
  explicit GlassFrame(double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
};

}  // namespace plimsa::ui
