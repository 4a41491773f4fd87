// SingleInstance: one running program per library. A launch first tries the library's lock
// (InstanceLock): the launch that takes it is the library's program and listens on a local
// socket in the user's runtime folder (owner access only) before it does anything else; a
// launch that cannot take it hands its files and a request to raise the window over that
// socket, waiting briefly for the holder to listen, and ends. Messages are bounded
// (InstanceMessage): a longer list of files goes in pieces, one connection each, and a
// connection that sends more than a message is dropped unread.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

#include "ui/platform/InstanceLock.h"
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
  enum class HandOver {
    // The listening program took every piece.
    delivered,
    // Nobody listens (yet): nothing was handed over.
    noAnswer,
    // A piece could not be written whole; the pieces before it were handed over.
    cutOff,
  };
  // Hands the message, piece by piece, to the instance listening at `path`, waiting at most
  // `patience` for each piece to be taken.
  static HandOver handOver(const QString& path, const InstanceMessage& message,
                           std::chrono::milliseconds patience = std::chrono::seconds(2));

  // How a launch takes its place.
  struct Claim {
    enum class Outcome {
      // This program is the library's (or no lock can be had there, and nobody took the files).
      run,
      // The library's program took the files; this launch ends.
      handedOver,
      // The library's program holds the lock but took nothing within the patience.
      refused,
    };
    Outcome outcome;
    // Taken when this program runs as the library's.
    InstanceLock lock;
  };
  // Takes the lock at `lockPath`, or hands `message` to the program listening at `socket`
  // that holds it, trying again while the holder has not listened yet, for `patience` at most.
  static Claim claim(const std::string& lockPath, const QString& socket, const InstanceMessage& message,
                     std::chrono::milliseconds patience);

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
