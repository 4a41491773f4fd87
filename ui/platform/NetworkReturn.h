// NetworkReturn: tells when the computer's network comes back, so that a news server that
// could not be reached is asked again at once rather than at the end of its wait. Qt's
// network information tells it here (through NetworkManager, or GLib's network monitor);
// where no backend knows whether the network is up, nothing is ever told and the waits run
// their course. Lives on the GUI thread; `onReturn` is called there.
#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <functional>

namespace plimsa::ui {

class NetworkReturn : public QObject {
 public:
  using Reachability = QNetworkInformation::Reachability;

  explicit NetworkReturn(std::function<void()> onReturn, QObject* parent = nullptr);
  // False when no backend could tell whether the network is up.
  bool watching() const noexcept { return watching_; }

  // Going from `before` to `now` is the network coming back: online now, and not before.
  static bool cameBack(Reachability before, Reachability now) noexcept;

 private:
  void changed(Reachability now);

  std::function<void()> onReturn_;
  bool watching_ = false;
  Reachability last_ = Reachability::Unknown;
};

}  // namespace plimsa::ui
