// Watcher: keeps something in step with a model, the way a view keeps in step with what it
// shows. It runs its pass at once and, after each change of what the pass read, runs it
// again on the main executor: the change only posts the run, so several quick changes give
// one run, which sees the latest values. The watcher holds the model weakly; once the
// model is gone nothing runs again. Dropping the Watcher stops it.
#pragma once

#include <functional>
#include <memory>

namespace asio {
class any_io_executor;
}

namespace plimsa::ui {

class Watcher {
 public:
  Watcher() = default;
  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&&) noexcept = default;
  ~Watcher() { stop(); }

  template <class Model, class Pass>
  static Watcher start(const asio::any_io_executor& main, std::weak_ptr<Model> model, Pass pass) {
    return start(main, [model = std::move(model), pass = std::move(pass)]() mutable {
      const auto held = model.lock();
      if (!held) return false;
      pass(*held);
      return true;
    });
  }

  // `pass` returns false when what it follows is gone; the watcher then stops.
  static Watcher start(const asio::any_io_executor& main, std::function<bool()> pass);

  // True until it is stopped or what it follows is gone.
  bool running() const noexcept;
  void stop() noexcept;

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
};

}  // namespace plimsa::ui
