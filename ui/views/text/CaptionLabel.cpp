#include "ui/views/text/CaptionLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "ui/views/text/PlainText.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

CaptionLabel::CaptionLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  keepPlain(this);
  setText(text);
  setFont(captionFont(font()));
}

QFont CaptionLabel::captionFont(const QFont& base) {
  QFont font = base;
  if (base.pointSizeF() > 0) font.setPointSizeF(std::max(7.0, base.pointSizeF() - 2));
  return font;
}

void CaptionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPalette tones = palette();
  tones.setColor(foregroundRole(), paintedColour());
  const int flags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
  // Inside the label's margin, as QLabel itself paints (a note at the window's edge had none).
  const int inset = margin();
  style()->drawItemText(&painter, contentsRect().adjusted(inset, inset, -inset, -inset), flags, tones, isEnabled(),
                        text(), foregroundRole());
}

QColor CaptionLabel::paintedColour() const {
  // The foreground role's colour at the secondary strength; the selection's text in a
  // selected row at its whole.
  QColor colour = palette().color(foregroundRole());
  // On the selection's accent the secondary strength does not read: there it is the whole.
  if (foregroundRole() == QPalette::HighlightedText) return colour;
  colour.setAlphaF(static_cast<float>(colour.alphaF() * Palette::secondaryAlpha));
  return colour;
}

}  // namespace plimsa::ui
