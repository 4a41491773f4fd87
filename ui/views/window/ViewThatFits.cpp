/*
 * Stacks its views in one place and lets choose() show a single one. Adding a view, setting the
 * width rule, a resize and a layout request all lead there. The size hints are worked out from the
 * list and not from the view on show, so a different pick alone does not alter them.
 */
#include "ui/views/window/ViewThatFits.h"

#include <QEvent>

#include <algorithm>

namespace plimsa::ui {

ViewThatFits::ViewThatFits(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ViewThatFits::addView(QWidget* view) {
  view->setParent(this);
  view->hide();
  views_.push_back(view);
  updateGeometry();
  choose();
}

QSize ViewThatFits::sizeHint() const {
  if (views_.empty()) return {0, 0};
  int height = 0;
  for (const QWidget* view : views_) height = std::max(height, view->sizeHint().height());
  return {views_.front()->sizeHint().width(), height};
}

QSize ViewThatFits::minimumSizeHint() const {
  if (views_.empty()) return {0, 0};
  return {views_.back()->minimumSizeHint().width(), sizeHint().height()};
}

void ViewThatFits::choose() {
  // Showing, hiding or resizing a view can lead back here; the flag ends such a nested call.
  if (views_.empty() || choosing_) return;
  choosing_ = true;
  // The last view is the fallback. With preferred widths of 300, 200 and 100, a width of 250 picks
  // index 1, and a width of 80 leaves index 2.
  int pick = count() - 1;
  for (int i = 0; i < count(); ++i) {
    const QWidget* view = views_[static_cast<std::size_t>(i)];
    if ((enough_ ? enough_(view) : view->sizeHint().width()) <= width()) {
      pick = i;
      break;
    }
  }
  QWidget* shown = views_[static_cast<std::size_t>(pick)];
  shown->setGeometry(rect());
  if (pick != chosen_) {
    for (int i = 0; i < count(); ++i) {
      if (i != pick) views_[static_cast<std::size_t>(i)]->hide();
    }
    chosen_ = pick;
  }
  shown->show();
  choosing_ = false;
}

void ViewThatFits::setEnoughWidth(std::function<int(const QWidget*)> enough) {
  enough_ = std::move(enough);
  choose();
}

void ViewThatFits::resizeEvent(QResizeEvent*) { choose(); }

bool ViewThatFits::event(QEvent* event) {
  // A view whose content changed asks for a new layout; its preferred width may now fit or not.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    choose();
  }
  return QWidget::event(event);
}

}  // namespace plimsa::ui
