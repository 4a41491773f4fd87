/*
 * Two triggers lead to follow(): the stack's currentChanged signal, and a title change on the
 * current page, which arrives through the event filter. The filter sits on the stack to catch
 * pages added later, and on each child widget to hear its title change.
 */
#include "ui/views/window/TitleFollower.h"

#include <QChildEvent>
#include <QEvent>
#include <QStackedWidget>

namespace plimsa::ui {

TitleFollower::TitleFollower(QStackedWidget* stack, QWidget* window)
    : QObject(stack), stack_(stack), window_(window) {
  stack_->installEventFilter(this);
  for (QObject* child : stack_->children()) {
    if (child->isWidgetType()) child->installEventFilter(this);
  }
  connect(stack_, &QStackedWidget::currentChanged, this, [this] { follow(); });
}

void TitleFollower::follow() {
  const QWidget* page = stack_->currentWidget();
  // With no page, or an untitled one, the window keeps its present title.
  if (!page || page->windowTitle().isEmpty()) return;
  if (window_->windowTitle() != page->windowTitle()) window_->setWindowTitle(page->windowTitle());
}

bool TitleFollower::eventFilter(QObject* watched, QEvent* event) {
  if (watched == stack_ && event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) child->installEventFilter(this);
  } else if (event->type() == QEvent::WindowTitleChange && watched == stack_->currentWidget()) {
    follow();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace plimsa::ui
