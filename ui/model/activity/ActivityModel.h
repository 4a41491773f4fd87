// ActivityModel: the newest activity snapshot of the engine, kept on the main executor for
// the status bar and the activity panel. Attached to an engine, it follows the engine's
// activity stream in a task of its own; a snapshot equal to the one shown is stored
// without telling anyone, so a steady stream of unchanged activity redraws nothing.
//
// Held by a shared_ptr (make): the follow task holds the model only weakly, and ends at the
// next snapshot once the model is gone.
#pragma once

#include <functional>
#include <memory>

#include "core/net/activity/ActivityRecords.h"
#include "ui/model/observe/Observed.h"

namespace asio {
class any_io_executor;
}

namespace plimsa {
class Engine;
}

namespace plimsa::ui {

class ActivityModel : public std::enable_shared_from_this<ActivityModel> {
 public:
  // `main` is the main executor: the follow task runs there, and so must every call.
  static std::shared_ptr<ActivityModel> make(const asio::any_io_executor& main);
  explicit ActivityModel(const asio::any_io_executor& main);
  ~ActivityModel();
  ActivityModel(const ActivityModel&) = delete;
  ActivityModel& operator=(const ActivityModel&) = delete;

  // The snapshot shown: the empty one until an engine is attached.
  const ActivitySnapshot& snapshot() const { return snapshot_.get(); }
  // Watches hear of it only when it differs from the one shown; onSnapshot of every one.
  void setSnapshot(ActivitySnapshot snapshot) {
    if (onSnapshot) onSnapshot(snapshot);
    snapshot_.set(std::move(snapshot));
  }
  // Set by the owner: told each snapshot before it is shown (the download rows take their
  // share of its transfer rate from it).
  std::function<void(const ActivitySnapshot&)> onSnapshot;

  // Follows `engine` from now on: the previous follow task is cancelled first, so nothing of
  // an engine attached before reaches the model afterwards. The engine's present activity
  // shows at once. Without an engine the model shows the empty snapshot and follows nothing.
  void attach(std::shared_ptr<Engine> engine);
  // Shows the engine's present activity at once; without an engine does nothing.
  void refreshNow(const std::shared_ptr<Engine>& engine);
  // A follow task is in place (it may have ended with its engine's stream).
  bool isFollowing() const noexcept;

 private:
  // The main executor and the follow task's cancellation, kept out of this header.
  struct Follow;
  std::unique_ptr<Follow> follow_;
  Observed<ActivitySnapshot> snapshot_;
};

}  // namespace plimsa::ui
