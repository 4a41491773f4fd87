// SingleInstance: one running program per user. The first launch listens on a local socket
// in the user's runtime folder (owner access only); a later launch hands its files and a
// request to raise the window over, and ends. Messages are bounded (InstanceMessage); a
// connection that sends more is dropped unread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "ui/platform/InstanceMessage.h"

class QLocalServer;

namespace plimsa::ui {

class SingleInstance : public QObject {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket for `name` in the user's runtime folder ($XDG_RUNTIME_DIR); empty when the
  // desktop gives none.
  static QString socketPath(const QString& name);
  // Hands the message to the instance listening at `path`; true when it took the whole of it.
  static bool handOver(const QString& path, const InstanceMessage& message);

  // Listens at `path`, taking over a socket left by a program that ended without removing
  // it; false when it cannot (the program then runs on its own).
  bool listen(const QString& path, Handler handler);
  const QString& path() const noexcept { return path_; }

 private:
  void accept();

  QLocalServer* server_ = nullptr;
  Handler handler_;
  QString path_;
};

}  // namespace plimsa::ui
