/*
 * Stacks a list, a divider and an article, and sizes them from one number, the article's share of
 * the height left beside the divider. place turns the share into pixels after a resize or a drag
 * step, so the proportion survives a resize. The divider only measures the pointer and reports to
 * the split, which turns the distance back into a share.
 */
#include "ui/views/center/ReaderSplit.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/views/look/Palette.h"

namespace plimsa::ui {
namespace {

struct ReaderSplitBounds {
  int available;
  double least;
  double most;
};

// The list's minimum comes first, and the article's gives way to it, which keeps least from
// exceeding most, as std::clamp requires. Were leastList 100 and leastArticle 150, 200 available
// would give 100 for both.
ReaderSplitBounds boundsOf(int available) {
  available = std::max(available, 0);
  const double most = std::max(available - ReaderSplit::leastList, 0);
  return {available, std::min<double>(most, ReaderSplit::leastArticle), most};
}

}  // namespace

int ReaderSplit::articleHeight(int height, double share) {
  const auto b = boundsOf(height - dividerHeight);
  const double wanted = b.available * share;
  return static_cast<int>(std::lround(std::min(b.most, std::max(b.least, wanted))));
}

double ReaderSplit::draggedShare(int available, double startShare, double translation) {
  const auto b = boundsOf(available);
  // With no height there is nothing to divide by, so the share stays as it was.
  if (b.available <= 0) return startShare;
  // Dragging down shrinks the article: 600 available, a share of 0.5 and a translation of 60 give
  // 240, a share of 0.4 if the bounds allow it.
  const double proposed = b.available * startShare - translation;
  return std::clamp(proposed, b.least, b.most) / b.available;
}

ReaderSplit::ReaderSplit(QWidget* list, QWidget* article, QWidget* parent)
    : QWidget(parent), list_(list), article_(article) {
  setObjectName(QStringLiteral("ReaderSplit"));
  // setParent hides a widget, hence the show calls below. The split now owns both widgets.
  list_->setParent(this);
  divider_ = new ReaderDivider(this);
  article_->setParent(this);
  list_->show();
  divider_->show();
  article_->show();
  place();
}

// Hands both widgets over before the split is destroyed, which would delete them as its children.
// They come out hidden, so the new holder has to show them.
void ReaderSplit::release(QWidget* parent) {
  list_->setParent(parent);
  article_->setParent(parent);
}

void ReaderSplit::dragMoved(double translation) {
  // The translation counts from the press, not from the last move, so the first move fixes the
  // starting share; adding to the current share would count earlier movement again.
  const double start = dragStartShare_.value_or(articleShare_);
  dragStartShare_ = start;
  articleShare_ = draggedShare(height() - dividerHeight, start, translation);
  place();
}

void ReaderSplit::dragEnded() {
  dragStartShare_.reset();
  rememberedShare = articleShare_;
}

void ReaderSplit::resizeEvent(QResizeEvent*) { place(); }

void ReaderSplit::place() {
  const int total = height();
  const int article = articleHeight(total, articleShare_);
  // The list takes the remainder, so rounding the article leaves no gap. The floor of 0 covers a
  // height smaller than the divider.
  const int listHeight = std::max(total - dividerHeight - article, 0);
  list_->setGeometry(0, 0, width(), listHeight);
  divider_->setGeometry(0, listHeight, width(), dividerHeight);
  article_->setGeometry(0, listHeight + dividerHeight, width(), article);
}

ReaderDivider::ReaderDivider(ReaderSplit* split) : QWidget(split), split_(split) {
  setObjectName(QStringLiteral("ReaderDivider"));
  setCursor(Qt::SplitVCursor);
  setAccessibleName(QStringLiteral("Divider between the list and the article"));
  setFixedHeight(ReaderSplit::dividerHeight);
}

void ReaderDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only a one-pixel line is drawn; the rest of the height is there to grab.
  painter.fillRect(QRect(0, height() / 2, width(), 1), Palette::line(palette()));
}

void ReaderDivider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Measured in screen points, so the divider moving under the pointer changes nothing.
  pressY_ = event->globalPosition().y();
  dragging_ = false;
  event->accept();
}

void ReaderDivider::mouseMoveEvent(QMouseEvent* event) {
  if (!pressY_) return QWidget::mouseMoveEvent(event);
  const double translation = event->globalPosition().y() - *pressY_;
  // Under one point a press is still a click, which neither moves nor remembers anything. Once
  // dragging, smaller distances count too, so the divider can return to its start.
  if (!dragging_ && std::abs(translation) < 1) return;
  dragging_ = true;
  split_->dragMoved(translation);
  event->accept();
}

void ReaderDivider::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressY_) return QWidget::mouseReleaseEvent(event);
  pressY_.reset();
  if (dragging_) split_->dragEnded();
  dragging_ = false;
  event->accept();
}

}  // namespace plimsa::ui
