/*
 * Paints a vertical gradient over the frame and centres the symbol of the file's kind on it. The
 * symbol's side comes from the frame's shorter side, with a lower limit.
 */
#include "ui/views/cards/KindPlaceholder.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "ui/platform/Symbols.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::KindPlaceholder {

// The switch has no default, so a compiler can warn about a kind added without a symbol; the last
// return covers values outside the enumeration.
const char* symbolOf(FileKind kind) {
  switch (kind) {
    case FileKind::other: return "shippingbox";
    case FileKind::picture: return "photo";
    case FileKind::archive:
    case FileKind::par2: return "archivebox";
    case FileKind::audio: return "waveform";
    case FileKind::video: return "film";
    case FileKind::text: return "doc.text";
  }
  return "shippingbox";
}

double symbolSide(double scale, QSizeF frame) {
  // A 160 × 70 frame at 0.42 gives 29.4; a 20 × 20 one gives 8.4 and is raised to 12.
  return std::max(scale * std::min(frame.width(), frame.height()), leastSymbol);
}

QRectF symbolBox(const QRectF& frame, double scale) {
  const double side = symbolSide(scale, frame.size());
  return {frame.center().x() - side / 2, frame.center().y() - side / 2, side, side};
}

void paint(QPainter& painter, const QRectF& frame, FileKind kind, double scale, const QPalette& palette) {
  QLinearGradient wash(frame.topLeft(), frame.bottomLeft());
  wash.setColorAt(0, Palette::placeholderTop(palette));
  wash.setColorAt(1, Palette::placeholderBottom(palette));
  painter.fillRect(frame, wash);
  Symbols::draw(painter, symbolBox(frame, scale), symbolOf(kind), Palette::tertiaryText(palette));
}

}  // namespace plimsa::ui::KindPlaceholder
