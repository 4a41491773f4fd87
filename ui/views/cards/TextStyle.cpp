#include "ui/views/cards/TextStyle.h"

#include <algorithm>

namespace plimsa::ui {
namespace {

// Points above or below the body size; the caption matches the other views' caption lines.
double stepOf(TextStyle style) {
  switch (style) {
    case TextStyle::title2: return 4;
    case TextStyle::title3: return 2;
    case TextStyle::body: return 0;
    case TextStyle::callout: return -1;
    case TextStyle::caption: return -2;
    case TextStyle::caption2: return -3;
  }
  return 0;
}

}  // namespace

QFont textFont(TextStyle style, const QFont& base, QFont::Weight weight) {
  QFont font = base;
  const double step = stepOf(style);
  if (base.pointSizeF() > 0) {
    font.setPointSizeF(std::max(7.0, base.pointSizeF() + step));
  } else if (base.pixelSize() > 0) {
    font.setPixelSize(std::max(9, base.pixelSize() + static_cast<int>(step * 4 / 3)));
  }
  font.setWeight(weight);
  return font;
}

}  // namespace plimsa::ui
