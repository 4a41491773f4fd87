/*
 * Turns the visible shelves of the model into slots with a top and a height, and keeps row widgets
 * only for slots near the view. A model change enters through apply, which rebuilds the slots,
 * lays them out and then settles the vertical place. Scrolls by the bar, the motion or the model
 * all end in setOffset, which clamps the place, moves the content widget and has keepRows make,
 * place and drop rows. The settingBar_ flag tells the page's own changes of the scroll bar from
 * the user's.
 */
#include "ui/views/cards/ShelvesPage.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPointer>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "ui/model/app/AppModel.h"
#include "ui/views/status/StatusBar.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/views/ModelWatch.h"
#include "ui/views/ViewTask.h"
#include "ui/views/cards/ShelfRow.h"

namespace plimsa::ui {
namespace {

constexpr int footSides = StatusBar::footSides;
constexpr int footAbove = StatusBar::footAbove;
constexpr int footBelow = StatusBar::footBelow;

// The height a widget asks for at `width`, within its least and most heights.
int wantedHeight(const QWidget& widget, int width) {
  // A widget that wraps needs more height when narrow, so its plain size hint would belong to
  // another width.
  const int asked = widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
  return std::clamp(asked, widget.minimumHeight(), widget.maximumHeight());
}

}  // namespace

ShelvesPage::ShelvesPage(std::shared_ptr<AppModel> model, std::shared_ptr<ShelvesModel> shelves, QWidget* header,
                         QWidget* parent, int motion)
    : QAbstractScrollArea(parent),
      model_(model),
      shelves_(std::move(shelves)),
      motion_(motion),
      content_(new QWidget(viewport())),
      header_(header),
      motionAnimation_(new QVariantAnimation(this)) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(20);
  if (header_) {
    header_->setParent(content_);
    // A header whose parts come and go (banners, notices, messages) changes its height.
    header_->installEventFilter(this);
  }
  motionAnimation_->setEasingCurve(QEasingCurve::OutQuad);
  // Each tick goes through setOffset, so rows are made along the way and the place stays within
  // the content.
  QObject::connect(motionAnimation_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& value) { setOffset(value.toDouble()); });
  // A focus already set when the page is made is no move into a shelf.
  if (const auto& focus = shelves_->focus()) focusShelf_ = focus->shelf;
  // The watch starts last, since its callback runs apply, which needs the content widget, the
  // animation and focusShelf_ in place.
  watcher_ = watchModel(*model, shelves_, [this](ShelvesModel& shelves) { apply(shelves); });
}

ShelvesPage::~ShelvesPage() {
  // Stopped before the rows are deleted, so that no model change can run apply on a half-emptied
  // map.
  watcher_.stop();
  // The rows go first: their cards leave the screen while the models are still here.
  for (auto& [id, row] : rows_) delete row;
  rows_.clear();
}

void ShelvesPage::setFoot(QWidget* foot) {
  // The same widget again must return here, or the next line would delete the foot about to be
  // placed.
  if (foot_ == foot) return;
  delete foot_;
  foot_ = foot;
  if (foot_) {
    foot_->setParent(this);
    foot_->show();
  }
  placeFoot();
}

// Keeps the foot outside the scrolling viewport. With 4 above and 8 below, a foot 24 high on a
// page 600 high starts at 600 - 8 - 24 = 568 and reserves 36, so the viewport ends at 564. Without
// a foot the margin returns to 0.
void ShelvesPage::placeFoot() {
  int below = 0;
  if (foot_) {
    const int height = wantedHeight(*foot_, width() - 2 * footSides);
    below = footAbove + height + footBelow;
    foot_->setGeometry(footSides, this->height() - footBelow - height, width() - 2 * footSides, height);
    foot_->raise();
  }
  setViewportMargins(0, 0, 0, below);
}

// The order counts: the slots decide which rows survive, and relayout sets the content height that
// both later scrolls are clamped against.
void ShelvesPage::apply(ShelvesModel& shelves) {
  std::vector<Slot> wanted;
  const bool capped = shelves.resultsInfo() && shelves.resultsInfo()->matchesCapped;
  (void)shelves.oldestFirst();
  for (const auto* shelf : shelves.visible()) {
    Slot slot;
    slot.shelf = shelf->id;
    slot.note = capped && shelf->source.which == ShelvesModel::Source::Case::results;
    wanted.push_back(std::move(slot));
  }
  slots_ = std::move(wanted);
  // Rows of shelves that went are let go.
  for (auto it = rows_.begin(); it != rows_.end();) {
    const bool kept =
        std::any_of(slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.shelf == it->first; });
    if (kept) {
      ++it;
    } else {
      delete it->second;
      it = rows_.erase(it);
    }
  }
  relayout();

  (void)shelves.placeRevision();
  if (shown_) restorePlace();

  // A focus that moved into another shelf brings that shelf to the middle of the page.
  const auto& focus = shelves.focus();
  // Only the shelf id is compared, so a focus that moves between cards of one shelf causes no
  // vertical scroll.
  const std::optional<std::string> shelf = focus ? std::optional<std::string>(focus->shelf) : std::nullopt;
  if (shelf != focusShelf_) {
    focusShelf_ = shelf;
    const QRect slot = shelf ? slotOf(*shelf) : QRect();
    if (!slot.isNull()) {
      // A slot with top 600 and height 301 has its centre at 750; in a viewport 500 high the
      // target is 500. For a shelf near the top the target is negative and the clamp below makes
      // it 0.
      const double target = slot.center().y() - viewport()->height() / 2.0;
      motionAnimation_->stop();
      const double kept = std::clamp(target, 0.0, std::max(0.0, contentHeight_ - viewport()->height()));
      if (motion_ <= 0) {
        setOffset(kept);
      } else {
        motionAnimation_->setDuration(motion_);
        // Starts from the offset shown, so a motion cut short by a new focus goes on without a
        // jump.
        motionAnimation_->setStartValue(offset_);
        motionAnimation_->setEndValue(kept);
        motionAnimation_->start();
      }
    }
  }
}

void ShelvesPage::restorePlace() {
  const std::int64_t revision = shelves_->placeRevision();
  if (revision == placed_) return;
  const std::int64_t before = placed_;
  // Noted before any setOffset below, because setOffset reports to the model only when placed_
  // equals the current revision. It also makes each revision apply once.
  placed_ = revision;
  const double y = shelves_->startY();
  // The top fits any content height, so it needs no wait for a layout.
  if (y <= 0.5) {
    setOffset(0);
  } else if (before < 0) {
    // The page's first placement waits for its first layout.
    QPointer<ShelvesPage> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, y] {
          if (!self) return;
          // Laid out first: setOffset clamps to the content height, and a stale, shorter one would
          // cut the wanted place.
          self->relayout();
          self->setOffset(y);
        },
        Qt::QueuedConnection);
  } else {
    setOffset(y);
  }
}

void ShelvesPage::scrollTo(double y) {
  // A motion left running would pull the page back at its next tick.
  motionAnimation_->stop();
  setOffset(y);
}

bool ShelvesPage::moving() const { return motionAnimation_->state() == QAbstractAnimation::Running; }

// The one place where the offset changes. With content 1200 high and a viewport of 500 the most is
// 700, so 900 becomes 700; a value that is not finite becomes 0.
void ShelvesPage::setOffset(double y) {
  const double most = std::max(0.0, contentHeight_ - viewport()->height());
  offset_ = std::isfinite(y) ? std::clamp(y, 0.0, most) : 0.0;
  // Setting the bar calls scrollContentsBy at once. Without the flag that call would stop the
  // running motion and take the bar's whole number for the offset, turning 120.4 into 120.
  settingBar_ = true;
  verticalScrollBar()->setValue(static_cast<int>(std::lround(offset_)));
  settingBar_ = false;
  content_->move(0, -static_cast<int>(std::lround(offset_)));
  keepRows();
  // Reports only once the current revision is applied.
  if (placed_ == shelves_->placeRevision()) shelves_->notePageY(offset_, placed_);
}

void ShelvesPage::scrollContentsBy(int, int) {
  if (settingBar_) return;
  // The user moved the scroll bar (or the wheel did).
  motionAnimation_->stop();
  setOffset(verticalScrollBar()->value());
}

bool ShelvesPage::viewportEvent(QEvent* event) {
  // The viewport is the content's window; its resizes lay the column out again.
  if (event->type() == QEvent::Resize) relayout();
  return QAbstractScrollArea::viewportEvent(event);
}

bool ShelvesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::LayoutRequest) {
    QPointer<ShelvesPage> self(this);
    // Queued because a filter sees the event before the header does; by the time relayout asks for
    // the height, the header has handled its request.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->relayout();
        },
        Qt::QueuedConnection);
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// Stacks header and slots from the top. With a header 100 high the first slot starts at 126; if it
// is 280 high, the next starts at 126 + 280 + 26 = 432. Without a header the first slot starts at
// 0.
void ShelvesPage::relayout() {
  const int width = viewport()->width();
  int y = 0;
  if (header_) {
    const int height = std::max(wantedHeight(*header_, width), 0);
    header_->setGeometry(0, 0, width, height);
    y = height;
  }
  for (auto& slot : slots_) {
    if (header_ || &slot != &slots_.front()) y += spacing;
    slot.top = y;
    slot.height = ShelfRow::heightFor(slot.note, font());
    y += slot.height;
  }
  y += bottomPad;
  contentHeight_ = y;
  content_->resize(width, y);
  const int most = std::max(0, y - viewport()->height());
  // A shorter range can move the bar's value, which must not count as a scroll by the user.
  settingBar_ = true;
  verticalScrollBar()->setRange(0, most);
  verticalScrollBar()->setPageStep(viewport()->height());
  settingBar_ = false;
  // Content that shrank below the current place is scrolled back to its new end; otherwise the
  // rows still have to follow their changed slots.
  if (offset_ > most) {
    setOffset(offset_);
  } else {
    keepRows();
  }
}

// The gap between making and dropping keeps small scrolls from rebuilding rows. For a view 500
// high at offset 2000, a row is made when its slot meets 1750 to 2750, and deleted only when the
// slot ends above 1000 or starts below 3500.
void ShelvesPage::keepRows() {
  const double height = viewport()->height();
  const double top = offset_;
  const double bottom = offset_ + height;
  const auto model = model_.lock();
  for (const auto& slot : slots_) {
    const double slotBottom = slot.top + slot.height;
    auto found = rows_.find(slot.shelf);
    // Made within half a screen of the view, let go beyond two screens.
    const bool near = slotBottom >= top - height / 2 && slot.top <= bottom + height / 2;
    const bool far = slotBottom < top - 2 * height || slot.top > bottom + 2 * height;
    if (found == rows_.end() && near && model) {
      auto* row = new ShelfRow(model, shelves_, slot.shelf, content_, motion_);
      found = rows_.emplace(slot.shelf, row).first;
      // A child added to a parent already on screen stays hidden until it is shown.
      row->show();
    } else if (found != rows_.end() && far) {
      delete found->second;
      rows_.erase(found);
      continue;
    }
    if (found == rows_.end()) continue;
    found->second->setGeometry(0, slot.top, content_->width(), slot.height);
    // Rows kept ready outside the view, or touching only its edge, count as off screen, as do all
    // rows while the page is hidden.
    found->second->setOnScreen(isVisible() && slotBottom > top && slot.top < bottom);
  }
}

ShelfRow* ShelvesPage::rowOf(const std::string& shelf) const {
  const auto found = rows_.find(shelf);
  return found == rows_.end() ? nullptr : found->second;
}

QRect ShelvesPage::slotOf(const std::string& shelf) const {
  for (const auto& slot : slots_) {
    if (slot.shelf == shelf) return {0, slot.top, content_->width(), slot.height};
  }
  return {};
}

void ShelvesPage::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  shown_ = true;
  setFocus(Qt::OtherFocusReason);
  // The layout comes before the place, which is clamped to the content height.
  relayout();
  restorePlace();
  keepRows();
}

void ShelvesPage::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  placeFoot();
}

void ShelvesPage::keyPressEvent(QKeyEvent* event) {
  const auto move = [&](ShelvesModel::Move direction) {
    shelves_->move(direction);
    // Accepted wherever the focus ends up, so the scroll area does not also scroll by the arrow
    // key.
    event->accept();
  };
  switch (event->key()) {
    case Qt::Key_Left: return move(ShelvesModel::Move::left);
    case Qt::Key_Right: return move(ShelvesModel::Move::right);
    case Qt::Key_Up: return move(ShelvesModel::Move::up);
    case Qt::Key_Down: return move(ShelvesModel::Move::down);
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const auto model = model_.lock();
      // Without a focused card the key passes on to whoever else wants it.
      if (!model || !shelves_->focusedRow()) {
        event->ignore();
        return;
      }
      if (event->key() == Qt::Key_Space) {
        startTask(*model, model->cardSpace());
      } else {
        startTask(*model, model->cardReturn());
      }
      event->accept();
      return;
    }
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

}  // namespace plimsa::ui
