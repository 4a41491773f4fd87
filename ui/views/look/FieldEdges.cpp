/*
 * Adds a contrast-checked outline on top of what the base style has painted for line edits and
 * check boxes; other primitives pass through unchanged. The colour is worked out at each draw from
 * the option's own palette, so nothing is cached that a change of look could leave stale.
 */
#include "ui/views/look/FieldEdges.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

double contrastOf(const QColor& one, const QColor& two) {
  const double a = relativeLuminance(one.redF(), one.greenF(), one.blueF());
  const double b = relativeLuminance(two.redF(), two.greenF(), two.blueF());
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, double share) {
  return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                          static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                          static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

}  // namespace

FieldEdges::FieldEdges(QStyle* base) : QProxyStyle(base) {}

QColor FieldEdges::edge(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window).toRgb();
  const QColor base = palette.color(QPalette::Base).toRgb();
  // Toward black on a light look, toward white on a dark one, until it reads on the window
  // and on the fields' own fill, a little over 3:1 so that the antialiased edge still does.
  const QColor far = Palette::isDark(palette) ? QColor(255, 255, 255) : QColor(0, 0, 0);
  // With a white window and white base, 0.42 gives about 3.04:1 and 0.44 about 3.24:1, so the
  // result is grey 143.
  for (double share = 0.2; share < 1.0; share += 0.02) {
    const QColor tried = mixed(window, far, share);
    if (contrastOf(tried, window) >= 3.2 && contrastOf(tried, base) >= 3.2) return tried;
  }
  // Reached when no step clears both, as with a window of grey 128 and a black base; black still
  // has over 5:1 on that window.
  return far;
}

void FieldEdges::install() {
  if (dynamic_cast<FieldEdges*>(QApplication::style())) return;
  // A fresh instance made by name, because setStyle deletes the style it replaces and the proxy
  // would be left with a dead base.
  QApplication::setStyle(new FieldEdges(QStyleFactory::create(QApplication::style()->name())));
}

void FieldEdges::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  QRectF box;
  double radius = 2;
  if (element == PE_FrameLineEdit) {
    // Half a pixel in, so the 1-pixel pen covers whole pixels: a rect 20 wide gives 0.5 to 19.5,
    // stroked from 0 to 20.
    box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  } else if (element == PE_IndicatorCheckBox) {
    box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    radius = 1.5;
  } else {
    return;
  }
  QColor outline = edge(option->palette);
  if (!(option->state & State_Enabled)) outline.setAlphaF(0.5);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(outline, 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(box, radius, radius);
  painter->restore();
}

}  // namespace plimsa::ui
