#include "ui/platform/NetworkReturn.h"

namespace plimsa::ui {

NetworkReturn::NetworkReturn(std::function<void()> onReturn, QObject* parent)
    : QObject(parent), onReturn_(std::move(onReturn)) {
  // One instance serves the whole process; loading it again keeps the backend loaded.
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
  auto* information = QNetworkInformation::instance();
  if (!information) return;
  watching_ = true;
  last_ = information->reachability();
  // Queued: the backend may tell from a thread of its own; the model is called on this one.
  connect(information, &QNetworkInformation::reachabilityChanged, this, [this](Reachability now) { changed(now); },
          Qt::QueuedConnection);
}

bool NetworkReturn::cameBack(Reachability before, Reachability now) noexcept {
  return now == Reachability::Online && before != Reachability::Online;
}

void NetworkReturn::changed(Reachability now) {
  const Reachability before = last_;
  last_ = now;
  if (cameBack(before, now) && onReturn_) onReturn_();
}

}  // namespace plimsa::ui
