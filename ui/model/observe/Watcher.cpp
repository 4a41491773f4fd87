/*
 * Runs a pass under track() and turns the first change of what it read into a posted rerun. Each
 * run arms a fresh watch, so the cycle lasts until the pass returns false or stop() is called. The
 * callbacks hold the loop weakly, so a run still queued when the Watcher is dropped does nothing.
 */
#include "ui/model/observe/Watcher.h"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include "ui/model/observe/Watch.h"

namespace plimsa::ui {

struct Watcher::Loop : std::enable_shared_from_this<Loop> {
  Loop(asio::any_io_executor main, std::function<bool()> pass) : main(std::move(main)), pass(std::move(pass)) {}

  void run() {
    if (stopped) return;
    // The pass may stop, or drop, its own watcher.
    const auto self = shared_from_this();
    bool alive = true;
    watch = track([&] { alive = pass(); },
                  [weak = weak_from_this()] {
                    // Told before the value is stored: the run comes later, on the main executor.
                    if (const auto self = weak.lock()) self->post();
                  });
    // If the pass called stop() itself, that cancelled only the earlier watch; the one track() has
    // just returned must be cancelled here.
    if (!alive || stopped) stop();
  }

  void post() {
    asio::post(main, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->run();
    });
  }

  void stop() noexcept {
    stopped = true;
    watch.cancel();
  }

  asio::any_io_executor main;
  std::function<bool()> pass;
  Watch watch;
  bool stopped = false;
};

Watcher Watcher::start(const asio::any_io_executor& main, std::function<bool()> pass) {
  Watcher watcher;
  watcher.loop_ = std::make_shared<Loop>(main, std::move(pass));
  watcher.loop_->run();
  return watcher;
}

bool Watcher::running() const noexcept { return loop_ && !loop_->stopped; }

void Watcher::stop() noexcept {
  if (loop_) loop_->stop();
  loop_.reset();
}

}  // namespace plimsa::ui
