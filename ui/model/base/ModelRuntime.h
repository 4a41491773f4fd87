// ModelRuntime: where a model's work runs and what it waits on. Every call of a model, and
// every task it starts, runs on `main`; heavy work (decoding pictures and articles, building
// the article text) runs on `work` and comes back to `main` before it touches the model;
// every delay and timer sleeps on `clock`, which tests replace with a ManualClock.
//
// The owner stops the `work` pool (joining its threads) before the program's statics go:
// a picture still decoding while the image decoders' statics are destroyed would crash, so
// the process-wide shared pool, which is never stopped, is no place for it.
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
};

}  // namespace plimsa::ui
