#include "ui/views/look/Glass.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <cmath>
#include <string>

#include "core/base/text/Decimal.h"
#include "ui/platform/PaintCache.h"

#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

constexpr const char* snapshotProperty = "plimsaSnapshot";

}  // namespace

void Glass::setSnapshot(QWidget* widget, bool snapshot) { widget->setProperty(snapshotProperty, snapshot); }

bool Glass::isSnapshot(const QWidget* widget) {
  for (const QWidget* at = widget; at; at = at->parentWidget()) {
    const QVariant value = at->property(snapshotProperty);
    if (value.isValid()) return value.toBool();
  }
  return false;
}

void Glass::paint(QPainter& painter, const QPainterPath& shape, const QPalette& palette, bool snapshot) {
  QColor surface = Palette::surface(palette);
  if (!snapshot) surface.setAlphaF(static_cast<float>(screenAlpha));
  const QColor line = Palette::line(palette);
  // Kept as a picture of the shape at its size: the bars and panels are drawn at every frame
  // of what moves under them, and their large antialiased fill is the dearest of it.
  const QRectF bounds = shape.boundingRect();
  std::string key = "glass:" + decimal(surface.rgba()) + ":" + decimal(line.rgba());
  for (int i = 0; i < shape.elementCount(); ++i) {
    const QPainterPath::Element e = shape.elementAt(i);
    key += ":" + decimal(static_cast<int>(e.type)) + "," + decimal(std::lround((e.x - bounds.left()) * 64)) +
           "," + decimal(std::lround((e.y - bounds.top()) * 64));
  }
  PaintCache::draw(painter, bounds, key, [&](QPainter& on) {
    on.save();
    on.setRenderHint(QPainter::Antialiasing, true);
    on.fillPath(shape, surface);
    QPen pen(line, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    on.strokePath(shape, pen);
    on.restore();
  });
}

GlassFrame::GlassFrame(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {
  setAttribute(Qt::WA_TranslucentBackground, false);
}

void GlassFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPainterPath shape;
  // Half a pixel in, so the outline's pixel lies inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  Glass::paint(painter, shape, palette(), Glass::isSnapshot(this));
}

}  // namespace plimsa::ui
