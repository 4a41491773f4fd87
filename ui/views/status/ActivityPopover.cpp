#include "ui/views/status/ActivityPopover.h"

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/model/app/AppModel.h"
#include "ui/views/status/ActivityViews.h"

namespace plimsa::ui {

ActivityPopover::ActivityPopover(QWidget* anchor) : anchor_(anchor) {}

ActivityPopover::~ActivityPopover() {
  if (frame_) {
    frame_->removeEventFilter(this);
    frame_->disconnect(this);
    delete frame_;
  }
}

void ActivityPopover::show(bool shown, const std::weak_ptr<AppModel>& model) {
  if (!shown) {
    if (frame_) {
      QFrame* frame = frame_;
      frame_ = nullptr;
      panel_ = nullptr;
      frame->removeEventFilter(this);
      frame->hide();
      frame->deleteLater();
    }
    return;
  }
  if (frame_) return;
  model_ = model;
  frame_ = new QFrame(anchor_, Qt::Popup);
  frame_->setObjectName(QStringLiteral("ActivityPopover"));
  frame_->setFrameShape(QFrame::StyledPanel);
  // A press on the activity button that closes the popover only closes it: replayed, it
  // would open the popover again at once.
  frame_->setAttribute(Qt::WA_NoMouseReplay);
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(0, 0, 0, 0);
  panel_ = new ActivityPanel(frame_);
  layout->addWidget(panel_);
  panel_->bind(model.lock());
  frame_->adjustSize();
  // Anchored at the owner's top-trailing corner, standing above it: the owners sit at the
  // foot of the window.
  const QPoint corner = anchor_->mapToGlobal(QPoint(anchor_->width(), 0));
  frame_->move(corner.x() - frame_->width(), corner.y() - frame_->height());
  QFrame* frame = frame_;
  frame_->installEventFilter(this);
  connect(frame_, &QObject::destroyed, this, [this, frame] {
    if (frame_ == frame) {
      frame_ = nullptr;
      panel_ = nullptr;
    }
  });
  frame_->show();
}

bool ActivityPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == frame_ && event->type() == QEvent::Hide) {
    QFrame* frame = frame_;
    frame_ = nullptr;
    panel_ = nullptr;
    frame->removeEventFilter(this);
    frame->deleteLater();
    if (const auto model = model_.lock()) model->showActivity.set(false);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
