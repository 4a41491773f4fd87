/*
 * Paints a sideways scrolling strip of set cards, with an optional end card after the last, as a
 * single widget without child widgets per card. Positions are computed in content coordinates, and
 * offset_ turns them into widget coordinates. Wheel, animation, resizing and new cards go through
 * setOffset(), which clamps, drops distant cards, repaints and calls the scrolled hook. Cards are
 * laid out when first painted or asked for a tooltip, and kept by index in made_. Their images
 * have a byte budget of their own, so an image can go while its layout stays.
 */
#include "ui/views/cards/ShelfStrip.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/platform/Symbols.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/SetCard.h"
#include "ui/views/cards/TextLines.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

// Points a wheel notch scrolls a strip.
constexpr double notchPoints = 60;

}  // namespace

ShelfStrip::ShelfStrip(QWidget* parent) : QWidget(parent), motion_(new QVariantAnimation(this)) {
  setFixedHeight(stripHeight);
  setFocusPolicy(Qt::NoFocus);
  motion_->setEasingCurve(QEasingCurve::OutQuad);
  QObject::connect(motion_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { setOffset(value.toDouble()); });
}

ShelfStrip::~ShelfStrip() = default;

QSize ShelfStrip::sizeHint() const { return {static_cast<int>(std::min(contentWidth(), 800.0)), stripHeight}; }

void ShelfStrip::setCards(const std::vector<SetRow>& rows, std::optional<QString> endCard) {
  // Cards whose set did not change keep their layout.
  for (auto it = made_.begin(); it != made_.end();) {
    const auto i = static_cast<std::size_t>(it->first);
    // Layouts are kept by index, so a set inserted at the front shifts the later ones, and those
    // whose index now holds another set are laid out again.
    if (i >= rows.size() || !(rows[i] == it->second.card->set())) {
      it = made_.erase(it);
    } else {
      ++it;
    }
  }
  rows_ = rows;
  endCard_ = std::move(endCard);
  // The focus is an index too, and one past the new end is dropped.
  if (focused_ && *focused_ >= count()) focused_.reset();
  // A shorter shelf may leave the offset past the new end.
  setOffset(offset_);
  update();
}

void ShelfStrip::setFocused(std::optional<int> index) {
  if (index == focused_) return;
  focused_ = index;
  update();
}

double ShelfStrip::contentWidth() const {
  const double items = static_cast<double>(rows_.size()) + (endCard_ ? 1 : 0);
  if (items <= 0) return 2 * padX;
  // There is one gap fewer than there are items: three sets and an end card take 4 * 180 = 720
  // points plus three gaps and the padding at both ends.
  return 2 * padX + items * SetCard::width + (items - 1) * gap;
}

double ShelfStrip::maxOffset() const { return std::max(0.0, contentWidth() - width()); }

void ShelfStrip::scrollTo(double x, int motion) {
  // A running animation would go on setting the offset and undo this scroll, so it is stopped even
  // for an immediate one.
  motion_->stop();
  const double target = std::clamp(x, 0.0, maxOffset());
  if (motion <= 0 || target == offset_) {
    setOffset(target);
    return;
  }
  motion_->setDuration(motion);
  motion_->setStartValue(offset_);
  motion_->setEndValue(target);
  motion_->start();
}

bool ShelfStrip::moving() const { return motion_->state() == QAbstractAnimation::Running; }

void ShelfStrip::setOffset(double x) {
  // NaN would pass through clamp() and differ from any offset, itself included, so a value that is
  // not finite becomes 0.
  const double kept = std::isfinite(x) ? std::clamp(x, 0.0, maxOffset()) : 0.0;
  if (kept == offset_) return;
  offset_ = kept;
  dropFarCards();
  update();
  if (scrolled) scrolled();
}

std::pair<int, int> ShelfStrip::visibleRange() const {
  if (rows_.empty() || width() <= 0) return {0, 0};
  const double left = offset_;
  const double right = offset_ + width();
  // Card i spans [cardX(i), cardX(i) + width).
  const auto first = static_cast<int>(std::max(0.0, std::floor((left - padX - SetCard::width) / step) + 1));
  const auto end = static_cast<int>(std::max(0.0, std::ceil((right - padX) / step)));
  return {std::min(first, count()), std::min(end, count())};
}

QRectF ShelfStrip::cardRect(int index) const {
  return {cardX(index) - offset_, padTop, SetCard::width, SetCard::height};
}

// Gives -1 above, below and between the cards, and count() for the end card, so callers that need
// a set have to rule out count() themselves.
int ShelfStrip::indexAt(QPointF pos) const {
  const double x = pos.x() + offset_ - padX;
  if (x < 0 || pos.y() < padTop || pos.y() >= padTop + SetCard::height) return -1;
  const auto index = static_cast<int>(std::floor(x / step));
  if (x - index * step >= SetCard::width) return -1;
  const int items = count() + (endCard_ ? 1 : 0);
  return index < items ? index : -1;
}

// Needs an index within rows_, which is not checked here. The layout is made on first use and
// reused until the card is dropped.
ShelfStrip::Made& ShelfStrip::madeAt(int index) {
  auto& made = made_[index];
  if (!made.card) {
    made.card = std::make_unique<SetCard>(rows_[static_cast<std::size_t>(index)], font());
    ++cardsMade_;
    mostHeld_ = std::max(mostHeld_, made_.size());
  }
  return made;
}

std::size_t ShelfStrip::imageBytes() const {
  std::size_t bytes = 0;
  for (const auto& [index, made] : made_) bytes += made.image.bytes();
  return bytes;
}

void ShelfStrip::releaseImages() {
  for (auto& [index, made] : made_) made.image.release();
}

void ShelfStrip::setDrawsImages(bool images) {
  if (images == drawsImages_) return;
  drawsImages_ = images;
  if (!images) releaseImages();
  update();
}

// Frees images outside the view, farthest first, until the total fits the budget. Images in view
// are never freed, so the total can stay above it.
void ShelfStrip::trimImages(int first, int end) {
  std::size_t bytes = imageBytes();
  if (bytes <= imageBudget_) return;
  std::vector<std::pair<int, int>> far;  // distance from the view, index
  for (const auto& [index, made] : made_) {
    if (made.image.held() && (index < first || index >= end)) {
      // The neighbours on both sides get distance 1: with cards 4 to 7 in view (first 4, end 8),
      // cards 3 and 8 are at 1 and card 10 is at 3.
      far.emplace_back(index < first ? first - index : index - end + 1, index);
    }
  }
  std::sort(far.begin(), far.end(), std::greater<>());
  for (const auto& [distance, index] : far) {
    if (bytes <= imageBudget_) break;
    CardImage& image = made_[index].image;
    bytes -= image.bytes();
    image.release();
  }
}

void ShelfStrip::dropFarCards() {
  // Half a screen either side is kept, so a small scroll back lays out nothing again.
  const double margin = width() / 2.0;
  for (auto it = made_.begin(); it != made_.end();) {
    const double x = cardX(it->first);
    if (x + SetCard::width < offset_ - margin || x > offset_ + width() + margin) {
      it = made_.erase(it);
    } else {
      ++it;
    }
  }
}

void ShelfStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();
  const auto [first, end] = visibleRange();
  for (int i = first; i < end; ++i) {
    Made& made = madeAt(i);
    const std::optional<Bitmap> shown = picture ? picture(made.card->set().id) : std::nullopt;
    if (!drawsImages_) {
      // An empty focused_ equals no index, so without a focus no card gets the focus ring.
      made.card->paint(painter, cardRect(i).topLeft(), focused_ == i, shown, colours);
    } else if (made.image.paint(painter, cardRect(i).topLeft(), *made.card, focused_ == i, shown, colours)) {
      ++imagesDrawn_;
    }
  }
  // Trimming follows the painting, since painting may have added images to the total.
  trimImages(first, end);
  if (endCard_) {
    const QRectF frame = cardRect(count());
    // visibleRange() covers only the set cards, so the end card is checked against the view by
    // itself.
    if (frame.right() >= 0 && frame.left() <= width()) paintEndCard(painter, frame);
  }
}

// Needs endCard_ to be set. Symbol and text are centred as one block: two lines of 17 points make
// 30 + 10 + 34 = 74, so the symbol starts 37 above the card's middle.
void ShelfStrip::paintEndCard(QPainter& painter, const QRectF& frame) const {
  const QPalette& colours = palette();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Palette::line(colours), 1));
  painter.setBrush(Palette::surface(colours));
  painter.drawRoundedRect(frame, SetCard::radius, SetCard::radius);
  const QFont font = textFont(TextStyle::callout, this->font(), QFont::DemiBold);
  const QFontMetricsF metrics(font);
  const QStringList lines = twoLines(*endCard_, font, frame.width() - 20, Qt::ElideRight);
  const double symbol = 30;
  const double block = symbol + 10 + static_cast<double>(lines.size()) * metrics.lineSpacing();
  double y = frame.center().y() - block / 2;
  Symbols::draw(painter, QRectF(frame.center().x() - symbol / 2, y, symbol, symbol), "list.bullet.rectangle",
                Palette::text(colours));
  y += symbol + 10;
  painter.setFont(font);
  painter.setPen(Palette::text(colours));
  for (const QString& line : lines) {
    painter.drawText(QPointF(frame.center().x() - metrics.horizontalAdvance(line) / 2, y + metrics.ascent()), line);
    y += metrics.lineSpacing();
  }
  painter.restore();
}

void ShelfStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // If the offset still fits, setOffset() returns early, yet a new width changes which cards are
  // in view. The far cards and the scrolled hook are therefore handled here as well.
  setOffset(offset_);
  dropFarCards();
  if (scrolled) scrolled();
}

void ShelfStrip::changeEvent(QEvent* event) {
  // Laid-out texts depend on the font.
  if (event->type() == QEvent::FontChange) made_.clear();
  QWidget::changeEvent(event);
}

bool ShelfStrip::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int index = indexAt(help->pos());
    if (index < 0 || index >= count()) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    const QRectF frame = cardRect(index);
    // The card expects a point measured from its own corner, so the frame's scrolled position is
    // taken off.
    const QString text = plainToolTip(madeAt(index).card->toolTipAt(QPointF(help->pos()) - frame.topLeft()));
    QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QWidget::event(event);
}

void ShelfStrip::wheelEvent(QWheelEvent* event) {
  // Only sideways scrolling belongs to the strip; the rest scrolls the page.
  double dx = event->pixelDelta().x();
  // Pixel deltas are used as they come. Otherwise 120 angle units make one notch, so a delta of
  // 240 scrolls 120 points. Shift turns a vertical wheel sideways.
  if (dx == 0) dx = event->angleDelta().x() / 120.0 * notchPoints;
  if (dx == 0 && (event->modifiers() & Qt::ShiftModifier)) dx = event->angleDelta().y() / 120.0 * notchPoints;
  if (dx == 0) {
    event->ignore();
    return;
  }
  motion_->stop();
  setOffset(offset_ - dx);
  event->accept();
}

void ShelfStrip::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
  event->accept();
}

void ShelfStrip::mouseReleaseEvent(QMouseEvent* event) {
  const int index = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
  // A click counts only if press and release hit the same card. The pressed index is cleared
  // before the hook runs, so no stale press is left behind whatever the hook does.
  const bool same = index >= 0 && index == pressed_;
  pressed_ = -1;
  if (same && clicked) clicked(index);
  event->accept();
}

void ShelfStrip::contextMenuEvent(QContextMenuEvent* event) {
  const int index = indexAt(event->pos());
  // The end card has no menu; ignoring the event passes it on to the parent widget.
  if (index < 0 || index >= count() || !menuAsked) {
    event->ignore();
    return;
  }
  menuAsked(index, event->globalPos());
  event->accept();
}

}  // namespace plimsa::ui
