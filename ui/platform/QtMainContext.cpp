#include "ui/platform/QtMainContext.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace plimsa::ui {
namespace {

QEvent::Type workEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

class WorkEvent final : public QEvent {
 public:
  explicit WorkEvent(std::unique_ptr<QtMainContext::Work> work) : QEvent(workEventType()), work_(std::move(work)) {}
  void run() {
    if (auto work = std::move(work_)) work->run();
  }

 private:
  std::unique_ptr<QtMainContext::Work> work_;
};

}  // namespace

// Lives on the thread that made the context; Qt delivers the posted work to it there.
class QtMainContext::Receiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != workEventType()) return QObject::event(event);
    static_cast<WorkEvent*>(event)->run();
    return true;
  }
};

QtMainContext::QtMainContext() : receiver_(new Receiver) {}

QtMainContext::~QtMainContext() {
  // The services go first: the completion gate waits for posts from other threads under way
  // and refuses later ones, and the timers' thread ends. Then no more work is taken, and
  // what is still queued is destroyed unrun with the receiver.
  shutdown();
  Receiver* receiver;
  {
    std::lock_guard lock(lock_);
    receiver = std::exchange(receiver_, nullptr);
  }
  delete receiver;
  destroy();
}

void QtMainContext::post(std::unique_ptr<Work> work) {
  std::unique_lock lock(lock_);
  if (!receiver_) {
    lock.unlock();
    return;  // the context is going: the work is dropped, as a stopped io_context's would be
  }
  QCoreApplication::postEvent(receiver_, new WorkEvent(std::move(work)));
}

bool QtMainContext::executor_type::running_in_this_thread() const noexcept {
  std::lock_guard lock(context_->lock_);
  return context_->receiver_ && context_->receiver_->thread() == QThread::currentThread();
}

}  // namespace plimsa::ui
