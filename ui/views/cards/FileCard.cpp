/*
 * Shows one file as a fixed-height card: a picture area, up to two lines of name, then the size on
 * the left and the parts count on the right. The name's line count is worked out from the present
 * width, and the caption row is placed beneath it. The same rectangle serves for drawing the parts
 * count and for choosing the help text under the pointer. A change of file refreshes the help text
 * and spoken name and schedules a repaint.
 */
#include "ui/views/cards/FileCard.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>
#include <string>

#include "core/base/text/Decimal.h"
#include "ui/model/base/Formatting.h"
#include "ui/platform/PaintCache.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/KindPlaceholder.h"
#include "ui/views/cards/SetCard.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

std::string FileCard::sizeText(const FileRow& file) { return byteCountText(file.approximateSize()); }

std::string FileCard::partsText(const FileRow& file) {
  return decimal(file.partsSeen) + "/" + decimal(file.totalParts);
}

// 40 of 40 parts seen with one of them bad still warns, while partsHelp, which looks at the counts
// alone, says that the parts are there.
bool FileCard::partsWarn(const FileRow& file) { return file.partsSeen < file.totalParts || file.partsBad != 0; }

const char* FileCard::partsHelp(const FileRow& file) {
  return file.partsSeen < file.totalParts ? partsMissing : partsPresent;
}

FileCard::FileCard(FileRow file, bool selected, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), selected_(selected) {
  describe();
}

// No new layout is asked for, because the size hint depends on the font and not on the file. The
// texts must be described after file_ is replaced, as they are read from it.
void FileCard::setFile(FileRow file, bool selected) {
  file_ = std::move(file);
  selected_ = selected;
  describe();
  update();
}

void FileCard::describe() {
  setToolTip(plainToolTip(qt(file_.subject)));
  setAccessibleName(qt(file_.name + ", " + sizeText(file_) + ", " + partsText(file_)));
}

void FileCard::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

QString FileCard::wholeName() const { return qt(file_.name); }

// Worked out anew at every call from the current width and font, so nothing has to be invalidated
// on a resize.
QStringList FileCard::nameLines() const {
  return twoLines(qt(file_.name), textFont(TextStyle::callout, font()), width() - 2 * pad,
                  Qt::ElideMiddle);
}

namespace {

// With a line spacing of 17, one line gives 17 and is raised to the least height of 32, while two
// lines give 34. An empty list of lines counts as one.
double nameBlock(const QFont& base, int lines) {
  const double line = QFontMetricsF(textFont(TextStyle::callout, base)).lineSpacing();
  return std::max(FileCard::leastNameHeight, line * std::max(lines, 1));
}

double captionLine(const QFont& base) { return std::ceil(QFontMetricsF(textFont(TextStyle::caption, base)).height()); }

}  // namespace

// Follows the name's actual line count, so the caption row moves up under a short name. The left
// edge is found from the text's width, which keeps the count flush with the right padding.
QRectF FileCard::partsRect() const {
  const QFont caption = textFont(TextStyle::caption, font());
  const double textWidth = QFontMetricsF(caption).horizontalAdvance(qt(partsText(file_)));
  const double top = pictureHeight + pad + nameBlock(font(), static_cast<int>(nameLines().size())) + spacing;
  return {width() - pad - textWidth, top, textWidth, captionLine(font())};
}

// The width is ignored and two name lines are reserved whatever the name, so cards with the same
// font ask for the same height. With a line spacing of 17 and a caption of 14 that is 70 + 16 + 34
// + 3 + 14 = 137.
int FileCard::heightForWidth(int) const {
  return static_cast<int>(std::ceil(pictureHeight + 2 * pad + nameBlock(font(), 2) + spacing + captionLine(font())));
}

QSize FileCard::sizeHint() const { return {160, heightForWidth(160)}; }

bool FileCard::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The event's position is in the widget's coordinates, as partsRect is, so the two compare
    // directly.
    const QString text = partsRect().contains(help->pos()) ? QString::fromUtf8(partsHelp(file_)) : toolTip();
    QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(event);
}

void FileCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPalette& colours = palette();
  const QRectF card(rect());
  // The card's surface, its kind's picture and its ring are the same at every frame and for
  // every file of a kind: kept as one picture (drawn under the rounded clip, they were the
  // dearest part of a page of cards). The texts lie inside the corners' reach.
  const QColor ring = SetCard::ringColour(selected_, colours);
  // The key names the varying values the drawing below reads: kind, palette, ring colour and ring
  // width. A new one must be added here too, or a picture kept for another state could be drawn.
  const std::string key = "filecard:" + decimal(static_cast<int>(file_.kind)) + ":" +
                          decimal(colours.cacheKey()) + ":" + decimal(ring.rgba()) + ":" +
                          std::to_string(SetCard::ringWidth(selected_));
  PaintCache::draw(painter, card, key, [&](QPainter& on) {
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    on.save();
    on.setClipPath(shape);
    on.fillRect(card, Palette::surface(colours));
    KindPlaceholder::paint(on, QRectF(0, 0, card.width(), pictureHeight), file_.kind, placeholderScale, colours);
    // The clip has to end before the ring is drawn: the pen is centred on the same path, and the
    // clip would cut off its outer half.
    on.restore();
    on.setPen(QPen(ring, SetCard::ringWidth(selected_)));
    on.setBrush(Qt::NoBrush);
    on.drawPath(shape);
  });

  const QFont nameFont = textFont(TextStyle::callout, font());
  const QFontMetricsF nameMetrics(nameFont);
  painter.setFont(nameFont);
  painter.setPen(Palette::text(colours));
  const QStringList lines = nameLines();
  const double nameTop = pictureHeight + pad;
  for (int i = 0; i < lines.size(); ++i) {
    // Lines step by the same spacing that nameBlock counts with, which keeps them clear of the
    // caption row.
    painter.drawText(QPointF(pad, nameTop + i * nameMetrics.lineSpacing() + nameMetrics.ascent()), lines[i]);
  }

  const QFont caption = textFont(TextStyle::caption, font());
  const QFontMetricsF captionMetrics(caption);
  painter.setFont(caption);
  const QRectF parts = partsRect();
  const double baseline = parts.top() + captionMetrics.ascent();
  painter.setPen(Palette::secondaryText(colours));
  painter.drawText(QPointF(pad, baseline), qt(sizeText(file_)));
  painter.setPen(partsWarn(file_) ? Palette::red(colours) : Palette::secondaryText(colours));
  painter.drawText(QPointF(parts.left(), baseline), qt(partsText(file_)));
}

}  // namespace plimsa::ui
