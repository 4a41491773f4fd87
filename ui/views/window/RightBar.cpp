/*
 * Lays out a content widget and a sliding panel from three values: the panel's width, its progress
 * from 0 to 1, and the room the content needs. Presenting the panel animates the progress,
 * dragging the handle changes the width, and both end in place, which alone sets the geometry. The
 * child widgets and the fade must exist before the first setProgress.
 */
#include "ui/views/window/RightBar.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/views/look/Glass.h"

namespace plimsa::ui {
namespace {

// A critically damped spring reaches within a thousandth of its end after about 9.23 of its
// natural periods over two pi; the run lasts that long and ends exactly at 1.
constexpr double springOmega = 2 * std::numbers::pi / RightBar::springResponse;
// With a response of 0.25 the omega is about 25.13, so the run lasts about 0.367 seconds.
constexpr double springRunSeconds = 9.2335 / springOmega;

double springAt(double seconds) { return 1 - (1 + springOmega * seconds) * std::exp(-springOmega * seconds); }

double springCurve(qreal share) { return RightBar::spring(share); }

// The clear strip over the panel's left margin that resizes it.
class DragHandle final : public QWidget {
 public:
  explicit DragHandle(RightBar* bar) : QWidget(bar), bar_(bar) {
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // Global positions are used because the handle moves along with the panel during a drag, which
    // would distort local ones.
    pressX_ = event->globalPosition().x();
    moving_ = false;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressX_) return;
    const double translation = event->globalPosition().x() - *pressX_;
    // A drag starts after one pixel of movement.
    if (!moving_ && std::abs(translation) < 1) return;
    // Stays set until release, so dragging back to the start still reports and restores the first
    // width.
    moving_ = true;
    bar_->dragMoved(translation);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (moving_) bar_->dragEnded();
    pressX_.reset();
    moving_ = false;
  }

 private:
  RightBar* bar_;
  std::optional<double> pressX_;
  bool moving_ = false;
};

}  // namespace

RightBar::RightBar(QWidget* content, QWidget* bar, QWidget* parent) : QWidget(parent), content_(content) {
  content_->setParent(this);
  panel_ = new GlassFrame(radius, this);
  panel_->setAccessibleName(QStringLiteral("Preview pane"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, bottomSpace);
  layout->setSpacing(0);
  bar->setParent(panel_);
  layout->addWidget(bar);
  fade_ = new QGraphicsOpacityEffect(panel_);
  panel_->setGraphicsEffect(fade_);
  handle_ = new DragHandle(this);
  slide_ = new QVariantAnimation(this);
  slide_->setDuration(static_cast<int>(std::lround(springRunSeconds * 1000)));
  QEasingCurve curve;
  curve.setCustomType(springCurve);
  slide_->setEasingCurve(curve);
  connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setProgress(value.toDouble()); });
  // Comes last, since it reaches the fade, the panel and the handle through place.
  setProgress(0);
}

QWidget* RightBar::panel() const { return panel_; }

double RightBar::spring(double share) {
  // Dividing by the value at the run's end, about 0.999, makes a share of 1 give exactly 1.
  return springAt(std::clamp(share, 0.0, 1.0) * springRunSeconds) / springAt(springRunSeconds);
}

// Moving left widens: from 304, a translation of -50 gives 354, while +100 would give 204 and is
// held at 234.
int RightBar::dragged(int start, double translation) {
  return static_cast<int>(std::clamp(std::lround(start - translation), static_cast<long>(narrowest),
                                     static_cast<long>(widest)));
}

void RightBar::setPresented(bool presented) {
  if (presented == presented_) return;
  presented_ = presented;
  slide_->stop();
  const double target = presented ? 1 : 0;
  if (Glass::isSnapshot(this) || !isVisible()) {
    setProgress(target);
    return;
  }
  // Starts from the present progress, so a panel turned round in mid-slide goes back from where it
  // stands without a jump.
  slide_->setStartValue(progress_);
  slide_->setEndValue(target);
  slide_->start();
}

void RightBar::dragMoved(double translation) {
  // The translation is counted from the press, so the starting width is kept: from 304, moves of
  // -10 and then -25 give 314 and 329, not 339.
  if (!dragStart_) dragStart_ = width_;
  width_ = dragged(*dragStart_, translation);
  place();
}

void RightBar::dragEnded() { dragStart_.reset(); }

void RightBar::resizeEvent(QResizeEvent*) { place(); }

void RightBar::setProgress(double progress) {
  progress_ = progress;
  fade_->setOpacity(progress);
  // The fade is only there while the panel moves: at rest it is drawn as it is.
  fade_->setEnabled(progress > 0 && progress < 1);
  place();
}

void RightBar::setContentNeed(std::function<int()> need) {
  need_ = std::move(need);
  place();
}

// isHidden reads the panel's own flag, so the answer also holds before the window is shown. During
// a slide out it is already false.
bool RightBar::panelShown() const { return presented_ && !panel_->isHidden(); }

void RightBar::place() {
  const int outer = width_ + 2 * margin;
  const int w = width();
  // Room is judged by the full outer width, not the part slid in, so the answer does not flip
  // during a slide. At width 304 the panel takes 320: in a bar of 1000, a need of 700 keeps it out
  // and 680 lets it in.
  const int h = height();
  // The content comes first: with too little room beside it the panel waits outside.
  const bool room = !need_ || w - outer >= need_();
  const int shown = room ? static_cast<int>(std::lround(outer * progress_)) : 0;
  content_->setGeometry(0, 0, std::max(0, w - shown), h);
  const bool in = room && progress_ > 0;
  panel_->setVisible(in);
  // The handle goes as soon as the panel is dismissed, so a panel sliding out cannot be grabbed.
  handle_->setVisible(in && presented_);
  if (!in) return;
  // The panel keeps its full width and is pushed past the right edge: halfway in, with 1000 to
  // fill, the content is 840 wide and the panel starts at 848.
  panel_->setGeometry(w - shown + margin, 0, width_, std::max(0, h - margin));
  handle_->setGeometry(w - shown, 0, handleWidth, h);
  handle_->raise();
}

}  // namespace plimsa::ui
