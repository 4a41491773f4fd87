// Drawing a card piece into a small picture with the fixed light palette, and reading its
// pixels back.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <functional>

#include "ui/views/WidgetApp.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {

inline QImage painted(int width, int height, const std::function<void(QPainter&)>& draw) {
  widgetApplication();
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  draw(painter);
  painter.end();
  return image;
}

// Two colours match when each channel is within `slack`.
inline bool near(QColor a, QColor b, int slack = 3) {
  a = a.toRgb();
  b = b.toRgb();
  return std::abs(a.red() - b.red()) <= slack && std::abs(a.green() - b.green()) <= slack &&
         std::abs(a.blue() - b.blue()) <= slack && std::abs(a.alpha() - b.alpha()) <= slack;
}

// The colour a painted pixel shows, as an unpremultiplied colour.
inline QColor pixelAt(const QImage& image, int x, int y) { return QColor::fromRgba(image.pixel(x, y)); }

}  // namespace plimsa::ui::test
