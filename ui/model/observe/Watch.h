// Watch: the interface learns of model changes by watching what it read. `track` runs a
// pass, notes every observed field the pass read, and calls `onChange` once, on the first
// change of any of them, before the new value is stored (so the handler sees the old
// value; it posts whatever wants the new one). A fired watch is spent: its handler runs a
// new pass to go on watching. Dropping the Watch ends it unfired.
//
// Confined to the main executor's thread, like the models: fields, passes and handlers all
// run there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace plimsa::ui {

namespace observe_detail {

struct WatchState {
  std::function<void()> onChange;
  // Set once the pass has ended: a change made by the pass itself does not fire its own watch.
  bool armed = false;
  bool spent = false;
};

// The watches armed on one observed field. Held weakly: a watch that was dropped, or that
// fired through another field, simply falls out.
class ChangeList {
 public:
  ChangeList() = default;
  ChangeList(const ChangeList&) = delete;
  ChangeList& operator=(const ChangeList&) = delete;

  // Called on every read: enlists the pass being tracked on this thread, if any.
  void noteRead() const;
  // Called before every change: fires, and forgets, every watch armed here.
  void willChange();

 private:
  mutable std::vector<std::weak_ptr<WatchState>> watches_;
  mutable std::size_t keptAtLastSweep_ = 0;
};

}  // namespace observe_detail

class Watch {
 public:
  Watch() = default;
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) noexcept = default;
  ~Watch() = default;

  // True while the watch waits for its first change.
  bool waiting() const noexcept { return state_ && !state_->spent; }
  // Ends the watch without firing.
  void cancel() noexcept { state_.reset(); }

 private:
  friend Watch track(const std::function<void()>& pass, std::function<void()> onChange);
  std::shared_ptr<observe_detail::WatchState> state_;
};

// Runs `pass` now and watches every observed field it read (see above). A pass that read
// nothing observed gives a watch that never fires.
Watch track(const std::function<void()>& pass, std::function<void()> onChange);

}  // namespace plimsa::ui
