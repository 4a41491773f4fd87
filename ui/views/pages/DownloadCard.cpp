/*
 * Builds the card's child widgets once and then refreshes them through setRow, which the
 * constructor calls too, so a new card and an updated one are filled the same way. The card paints
 * its own background, and a left click or a key press ends in the tapped callback, which the owner
 * may leave empty.
 */
#include "ui/views/pages/DownloadCard.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/views/text/CaptionLabel.h"
#include "ui/views/text/ElidedLabel.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/text/SymbolLabel.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

QString DownloadCard::captionOf(const DownloadRow& row) {
  return qt(downloadStateText(row) + " \u00B7 " + byteCountText(row.bytesDone) + " of " +
                                byteCountText(row.bytesTotal));
}

DownloadCard::DownloadCard(const DownloadRow& row, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DownloadCard"));
  setFixedWidth(cardWidth);
  setCursor(Qt::PointingHandCursor);
  // The card takes focus by Tab and not by a click; keyPressEvent needs that focus to get Space or
  // Return.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleDescription(QStringLiteral("button"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  const QFont titleFont = textFont(TextStyle::callout, font(), QFont::DemiBold);
  auto* mark = new SymbolLabel("arrow.down.circle", QFontMetrics(titleFont).height(), this);
  title_ = new ElidedLabel(this, Qt::ElideMiddle);
  title_->setFont(titleFont);
  titleRow->addWidget(mark, 0, Qt::AlignVCenter);
  titleRow->addWidget(title_, 1);
  column->addLayout(titleRow);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setMaximumHeight(6);
  column->addWidget(bar_);
  caption_ = new CaptionLabel(QString(), this);
  column->addWidget(caption_);
  setRow(row);
}

void DownloadCard::setRow(const DownloadRow& row) {
  row_ = row;
  title_->setText(qt(row_.title));
  const double fraction = DownloadsModel::fraction(row_);
  // The bar counts in thousandths: a fraction of 0.2567 gives 257. QProgressBar ignores a value
  // outside its range and would keep showing the old one, so a fraction of 1.2 is first cut to 1.0
  // and shown as 1000.
  bar_->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
  caption_->setText(captionOf(row_));
  setAccessibleName(qt(row_.title) + QStringLiteral(", ") + caption_->text());
}

void DownloadCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A pen one unit wide is drawn half to each side of its path. The inset of 0.5 keeps the whole
  // outline inside the widget, here from 0.5 to 279.5 across.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Palette::line(palette()), 1));
  painter.setBrush(Palette::surface(palette()));
  painter.drawRoundedRect(card, radius, radius);
}

void DownloadCard::mouseReleaseEvent(QMouseEvent* event) {
  // The widget that got the press also gets the release, even outside its edges, so dragging off
  // the card before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    event->accept();
    if (tapped) tapped();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void DownloadCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
    event->accept();
    if (tapped) tapped();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace plimsa::ui
