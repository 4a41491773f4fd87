// ModelRuntime: where a model's work runs and what it waits on. Every call of a model, and
// every task it starts, runs on `main`; heavy work (decoding pictures and articles, building
// the article text) runs on `work` and comes back to `main` before it touches the model;
// every delay and timer sleeps on `clock`, which tests replace with a ManualClock.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>

namespace plimsa {
class Clock;
}

namespace plimsa::ui {

struct ModelRuntime {
  asio::any_io_executor main;
  asio::any_io_executor work;
  std::shared_ptr<Clock> clock;

  // `main` with the process's shared work pool and the system clock.
  static ModelRuntime on(const asio::any_io_executor& main);
};

}  // namespace plimsa::ui
