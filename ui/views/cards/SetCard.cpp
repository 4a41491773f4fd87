/*
 * Lays out and paints one card of fixed size from its own copy of a set. The constructor does the
 * font-dependent work once: it picks the second line, elides the texts and measures the lines. The
 * rectangle methods then build on one another downwards, from name to second line to bar to repair
 * mark, so a change to one moves those below it. Painting and tooltips read the same rectangles,
 * which keeps the hover areas on what is drawn. Painting goes in two parts: a cached picture of
 * surface, picture, badge and ring, then the texts, bar and marks drawn afresh on top.
 */
#include "ui/views/cards/SetCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/text/Decimal.h"
#include "core/db/LibraryRows.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/platform/PaintCache.h"
#include "ui/platform/Symbols.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/CardPictureView.h"
#include "ui/views/cards/PictureStyles.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {

SetCard::KindLabel SetCard::kindLabel(FileKind kind) {
  switch (kind) {
    case FileKind::other: return {"Files", "shippingbox"};
    case FileKind::picture: return {"Pictures", "photo"};
    case FileKind::archive:
    case FileKind::par2: return {"Archive", "archivebox"};
    case FileKind::audio: return {"Audio", "waveform"};
    case FileKind::video: return {"Video", "film"};
    case FileKind::text: return {"Document", "doc.text"};
  }
  // The switch has no default case, so a compiler can warn about a kind added without a label;
  // this return serves a value outside the enumerators.
  return {"Files", "shippingbox"};
}

std::string SetCard::sizeLine(const SetRow& set) {
  return "about " + byteCountText(set.approximateSize()) + " \u00B7 " +
         countedDecimal(set.filesSeen, "file", "files");
}

std::string SetCard::accessibleLabel(const SetRow& set) {
  return set.name + ", " + sizeLine(set) + ", " + percentText(set.completeness()) + " complete";
}

QColor SetCard::goneColour(const SetRow& set, const QPalette& palette) {
  return isGone(set) ? Palette::red(palette) : Palette::orange(palette);
}

QColor SetCard::ringColour(bool focused, const QPalette& palette) {
  return focused ? palette.color(QPalette::Active, QPalette::Highlight) : Palette::line(palette);
}

SetCard::SetCard(const SetRow& set, const QFont& base)
    : set_(set),
      nameFont_(textFont(TextStyle::callout, base, QFont::DemiBold)),
      captionFont_(textFont(TextStyle::caption, base)),
      base_(base) {
  nameLines_ = twoLines(qt(set.name), nameFont_, width - 2 * padX, Qt::ElideRight);
  // The gone mark takes the size line's place, and gone_ records that choice for painting and
  // tooltips.
  const auto mark = Words::goneMark(set);
  gone_ = mark.has_value();
  const QFontMetricsF caption(captionFont_);
  // The gone mark's symbol is a square of the caption's height followed by 3 points, so the text
  // gets less room: with a caption height of 14 it is 180 - 20 - 14 - 3 = 143 points instead of
  // 160. paint() shifts the text by the same amount, so the two must change together.
  const double textWidth = gone_ ? width - 2 * padX - caption.height() - 3 : width - 2 * padX;
  second_ = elided(qt(gone_ ? *mark : sizeLine(set)), caption, Qt::ElideRight, textWidth);
  nameLineHeight_ = QFontMetricsF(nameFont_).lineSpacing();
  captionHeight_ = std::ceil(caption.height());
}

QRectF SetCard::nameRect() const {
  const double lines = std::max<double>(static_cast<double>(nameLines_.size()), 1);
  // The floor of 34 points keeps the second line and the bar at the same height for one-line and
  // two-line names, as long as two lines fit into it.
  return {padX, pictureHeight + padTop, width - 2 * padX, std::max(leastNameHeight, lines * nameLineHeight_)};
}

QRectF SetCard::secondRect() const {
  const QRectF name = nameRect();
  return {padX, name.bottom() + spacing, width - 2 * padX, captionHeight_};
}

QRectF SetCard::barRect() const {
  const QRectF second = secondRect();
  const double row = std::max(CompletenessBar::height(base_), captionHeight_);
  // Six points stay free between bar and mark: with a caption height of 14 the bar is 140 wide and
  // ends at x = 150, and the mark starts at 156.
  const double repair = set_.hasPar2() ? captionHeight_ + 6 : 0;
  return {padX, second.bottom() + spacing, width - 2 * padX - repair, row};
}

QRectF SetCard::repairRect() const {
  if (!set_.hasPar2()) return {};
  const QRectF bar = barRect();
  return {width - padX - captionHeight_, bar.center().y() - captionHeight_ / 2, captionHeight_, captionHeight_};
}

QString SetCard::toolTipAt(QPointF local) const {
  // Without repair files this rectangle is empty and contains no point, so hasPar2() needs no test
  // here.
  if (repairRect().contains(local)) return QString::fromUtf8(repairHelp);
  if (gone_ && secondRect().contains(local)) return qt(Words::goneHelp());
  return qt(set_.name);
}

void SetCard::paint(QPainter& painter, QPointF origin, bool focused, const std::optional<Bitmap>& picture,
                    const QPalette& palette) const {
  painter.save();
  painter.translate(origin);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF card(0, 0, width, height);

  // The surface, the picture (or the kind's placeholder), its badge and the ring are one kept
  // picture: drawn under the rounded clip, they were the dearest part of a page of cards, and
  // they change only with the picture, the focus, the look and the device's scale.
  const bool pictured = picture && !picture->empty();
  const QColor ring = ringColour(focused, palette);
  // The key has to name whatever the drawing below depends on; an input left out of it would let
  // an outdated card be shown.
  std::string key = "setcard:" + decimal(static_cast<int>(set_.kind)) + ":" +
                    decimal(palette.cacheKey()) + ":" + decimal(ring.rgba()) + ":" +
                    std::to_string(ringWidth(focused)) + ":" + base_.key().toStdString();
  // An address can be used again once its pixels are freed, so the key alone does not identify a
  // picture. The weak pointer names the pixels' owner without keeping them alive.
  std::weak_ptr<const void> owner;
  if (pictured) {
    key += ":picture:" + decimal(reinterpret_cast<std::uintptr_t>(picture->pixels.get())) + ":" +
           decimal(picture->width) + "x" + decimal(picture->height) + ":" +
           decimal(picture->bytesPerRow);
    owner = picture->pixels;
  }
  // The ring is centred on the card's edge: half of it falls outside.
  const double spill = std::ceil(ringWidth(true) / 2);
  // The spill uses the focused width in both states: ceil(3 / 2) = 2, so the area is 184 by 240
  // points with or without focus.
  PaintCache::draw(painter, card.adjusted(-spill, -spill, spill, spill), key, owner, [&](QPainter& on) {
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    on.save();
    on.setClipPath(shape, Qt::IntersectClip);
    on.fillRect(card, Palette::surface(palette));
    CardPictureView::paint(on, QRectF(0, 0, width, pictureHeight), picture, set_.kind, palette);
    if (pictured) {
      const KindLabel kind = kindLabel(set_.kind);
      const CapsuleLabel badge = PictureBadge::of(QString::fromUtf8(kind.text), std::string(kind.symbol), base_);
      PictureBadge::paint(on, badge, QPointF(6, pictureHeight - 6 - badge.size().height()));
    }
    // The rounded clip has to end before the ring is stroked, or it would cut off the ring's outer
    // half.
    on.restore();
    on.setPen(QPen(ring, ringWidth(focused)));
    on.setBrush(Qt::NoBrush);
    on.drawPath(shape);
  });

  // The texts lie clear of the corners; a plain rectangle keeps an outsize font on the card
  // without the rounded clip's cost.
  painter.save();
  painter.setClipRect(card, Qt::IntersectClip);
  // Names are drawn as plain text: whatever a server sent is never read as markup.
  const QFontMetricsF nameMetrics(nameFont_);
  painter.setFont(nameFont_);
  painter.setPen(Palette::text(palette));
  const QRectF name = nameRect();
  for (int i = 0; i < nameLines_.size(); ++i) {
    // drawText() takes a point on the baseline, hence the ascent added to the line's top.
    painter.drawText(QPointF(name.left(), name.top() + i * nameLineHeight_ + nameMetrics.ascent()), nameLines_[i]);
  }

  const QRectF second = secondRect();
  const QFontMetricsF caption(captionFont_);
  painter.setFont(captionFont_);
  double textX = second.left();
  if (gone_) {
    const QColor colour = goneColour(set_, palette);
    Symbols::draw(painter, QRectF(second.left(), second.top(), caption.height(), caption.height()), "xmark.circle",
                  colour);
    textX += caption.height() + 3;
    painter.setPen(colour);
  } else {
    painter.setPen(Palette::secondaryText(palette));
  }
  painter.drawText(QPointF(textX, second.top() + caption.ascent()), second_);

  CompletenessBar{set_.completeness(), set_.isComplete(), false}.paint(painter, barRect(), palette, base_);
  if (set_.hasPar2()) Symbols::draw(painter, repairRect(), "cross.case", Palette::secondaryText(palette));
  painter.restore();
  painter.restore();
}

}  // namespace plimsa::ui
