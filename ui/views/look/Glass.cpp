#include "ui/views/look/Glass.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariant>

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
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QColor surface = Palette::surface(palette);
  if (!snapshot) surface.setAlphaF(static_cast<float>(screenAlpha));
  painter.fillPath(shape, surface);
  QPen pen(Palette::line(palette), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.strokePath(shape, pen);
  painter.restore();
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
