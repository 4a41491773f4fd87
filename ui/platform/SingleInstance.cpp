#include "ui/platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/base/Brand.h"

namespace plimsa::ui {

namespace {
// How long a program that answers on a socket is given to answer: a socket found at listening
// is a live program's when it answers within it, and without a lock a launch hands its files
// to a program that takes them within it, else starts on its own.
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

SingleInstance::HandOver SingleInstance::handOver(const QString& path, const InstanceMessage& message,
                                                 std::chrono::milliseconds patience) {
  if (path.isEmpty()) return HandOver::noAnswer;
  const int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(patience.count(), 1));
  bool any = false;
  for (const auto& piece : message.pieces()) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(wait)) return any ? HandOver::cutOff : HandOver::noAnswer;
    // From here on the program may have read part of the piece.
    any = true;
    const std::string bytes = piece.encode();
    const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (socket.write(data) != data.size()) return HandOver::cutOff;
    // A program that is still starting reads once its window is up: it is waited for.
    while (socket.bytesToWrite() > 0) {
      if (!socket.waitForBytesWritten(wait)) return HandOver::cutOff;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(wait);
  }
  return HandOver::delivered;
}

SingleInstance::Claim SingleInstance::claim(const std::string& lockPath, const QString& socket,
                                            const InstanceMessage& message, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    InstanceLock lock(lockPath);
    if (lock.taken()) return {Claim::Outcome::run, std::move(lock)};
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(1));
    if (lock.state() == InstanceLock::State::unavailable) {
      // No lock can be had here: as without one, a program that listens takes the files,
      // else this one runs.
      if (handOver(socket, message, std::min(left, std::chrono::milliseconds(handOverMilliseconds))) ==
          HandOver::delivered) {
        return {Claim::Outcome::handedOver, std::move(lock)};
      }
      return {Claim::Outcome::run, std::move(lock)};
    }
    const auto given = handOver(socket, message, left);
    if (given == HandOver::delivered) return {Claim::Outcome::handedOver, std::move(lock)};
    // Part of the files went over: handing them again would open them twice.
    if (given == HandOver::cutOff || socket.isEmpty() || std::chrono::steady_clock::now() >= deadline) {
      return {Claim::Outcome::refused, std::move(lock)};
    }
    // The holder listens right after it took the lock; until then there is nobody to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
