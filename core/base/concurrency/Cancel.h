// Cancellation: a CancelSource asks for cancellation once; every CancelToken taken from it
// sees the request. Work that can be cancelled takes a token, polls it or registers a
// callback that stops what is pending (a timer, a socket read) on the right executor.
// A source made from a parent token is cancelled together with its parent, which is how a
// task group passes its caller's cancellation on to its children.
#pragma once

#include "core/base/Error.h"
#include "core/base/concurrency/detail/CompletionGate.h"

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <stop_token>

namespace plimsa {

// Keeps a cancellation callback registered while it lives; destroying it unregisters the
// callback (waiting for it to finish if it is running on another thread).
class CancelRegistration {
 public:
  CancelRegistration() = default;
  explicit CancelRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> callback)
      : callback_(std::move(callback)) {}
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept = default;
  void reset() { callback_.reset(); }

 private:
  std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
};

class CancelToken {
 public:
  CancelToken() = default;  // a token that is never cancelled
  explicit CancelToken(std::stop_token token) : token_(std::move(token)) {}

  bool cancelled() const noexcept { return token_.stop_requested(); }
  bool canBeCancelled() const noexcept { return token_.stop_possible(); }
  void throwIfCancelled() const {
    if (cancelled()) throw Cancelled();
  }
  const std::stop_token& stopToken() const noexcept { return token_; }

  // Runs `f` on the cancelling thread when cancellation is asked for, at once if it
  // already has been. `f` must be quick and must not block.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> f) const {
    if (!token_.stop_possible()) return {};
    return CancelRegistration(
        std::make_unique<std::stop_callback<std::function<void()>>>(token_, std::move(f)));
  }

  // Posts `f` to `executor` when cancellation is asked for: the way to close a socket or
  // cancel a timer that may only be touched on its own strand. The post passes the
  // executor's CompletionGate, so a cancelling thread never touches a context that is being
  // destroyed (then `f` is not run: nothing is left there to stop).
  [[nodiscard]] CancelRegistration onCancel(asio::any_io_executor executor, std::function<void()> f) const {
    if (!token_.stop_possible()) return {};
    auto gate = detail::CompletionGate::of(executor);
    return onCancel([executor = std::move(executor), gate = std::move(gate), f = std::move(f)] {
      gate->pass([&] { asio::post(executor, f); });
    });
  }

 private:
  std::stop_token token_;
};

// Copies share one cancellation state.
class CancelSource {
 public:
  CancelSource() : state_(std::make_shared<State>()) {}
  explicit CancelSource(const CancelToken& parent) : CancelSource() {
    std::weak_ptr<State> weak = state_;
    state_->parentLink = parent.onCancel([weak] {
      if (auto state = weak.lock()) state->source.request_stop();
    });
  }

  CancelToken token() const { return CancelToken(state_->source.get_token()); }
  void cancel() const noexcept { state_->source.request_stop(); }
  bool cancelled() const noexcept { return state_->source.stop_requested(); }

 private:
  struct State {
    std::stop_source source;
    CancelRegistration parentLink;
  };
  std::shared_ptr<State> state_;
};

}  // namespace plimsa
