#include "ui/platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>

#include "core/engine/Brand.h"

namespace plimsa::ui {

namespace {
// A launch waits this long for the running program before it starts on its own.
constexpr int handOverMilliseconds = 2000;
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString& name) {
  // Qt checks the folder is the user's own with owner access only, as the desktop makes it.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  return QDir(runtime).filePath(name);
}

bool SingleInstance::handOver(const QString& path, const InstanceMessage& message) {
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(handOverMilliseconds)) return false;
  const std::string bytes = message.encode();
  if (bytes.size() > InstanceMessage::maxBytes) return false;
  const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (socket.write(data) != data.size()) return false;
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(handOverMilliseconds)) return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(handOverMilliseconds);
  return true;
}

bool SingleInstance::listen(const QString& path, Handler handler) {
  if (path.isEmpty()) return false;
  handler_ = std::move(handler);
  // Qt would take the path over from a live program too: a socket someone answers on stays
  // theirs, one nobody answers on was left by a program that did not end cleanly.
  {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(handOverMilliseconds)) return false;
  }
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) return false;
  path_ = path;
  connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    struct Pending {
      QByteArray bytes;
      bool dropped = false;
    };
    auto pending = std::make_shared<Pending>();
    const auto take = [socket, pending] {
      if (pending->dropped) return;
      pending->bytes.append(socket->readAll());
      if (static_cast<std::size_t>(pending->bytes.size()) > InstanceMessage::maxBytes) {
        pending->dropped = true;
        pending->bytes.clear();
        socket->abort();
      }
    };
    connect(socket, &QLocalSocket::readyRead, socket, take);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, pending, take] {
      take();
      socket->deleteLater();
      if (pending->dropped) return;
      const auto message =
          InstanceMessage::decode(std::string_view(pending->bytes.constData(), pending->bytes.size()));
      if (message && handler_) handler_(*message);
    });
  }
}

}  // namespace plimsa::ui
