// QuitSignals: SIGTERM and SIGINT as a request to quit, delivered on the Qt event loop. The
// signal handler only writes a byte to a socket pair (nothing else is safe there); a socket
// notifier reads it on the GUI thread and calls `onQuit`. One per process.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace plimsa::ui {

class QuitSignals : public QObject {
 public:
  explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
  ~QuitSignals() override;
  // False when the socket pair or the handlers could not be set up.
  bool installed() const noexcept { return notifier_ != nullptr; }

 private:
  std::function<void()> onQuit_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace plimsa::ui
