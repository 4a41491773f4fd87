// BrowserTask: a task the set list model starts on the main executor and keeps a handle of
// (the live step, the order watch, the band move): others can wait for its end, ask it to
// stop, and tell it apart from a newer one by the handle's identity.
#pragma once

#include <memory>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

class BrowserTask {
 public:
  BrowserTask() = default;
  BrowserTask(const BrowserTask&) = delete;
  BrowserTask& operator=(const BrowserTask&) = delete;

  // Runs `body` on `main`. The handle is made, and kept by its owner, before the body runs,
  // so the body can compare itself with the owner's field.
  void start(const asio::any_io_executor& main, Task<void> body);
  // Resumes once the body has ended (at once when it has).
  Task<void> ended() const;
  bool done() const { return ended_.settled(); }
  void cancel() { cancel_.cancel(); }
  CancelToken token() const { return cancel_.token(); }

 private:
  OneShot<void> ended_;
  CancelSource cancel_;
};

}  // namespace plimsa::ui
