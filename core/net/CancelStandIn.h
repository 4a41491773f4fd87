// Temporary cancellation token until the shared one is merged.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <asio/post.hpp>

#include "core/base/Error.h"

namespace plimsa {

class CancelToken {
 public:
  // A token made by default has no stop state, so cancelled() stays false.
  CancelToken() = default;
  explicit CancelToken(std::stop_token t) : t_(std::move(t)) {}
  bool cancelled() const noexcept { return t_.stop_requested(); }
  void throwIfCancelled() const {
    if (cancelled()) throw Cancelled();
  }
  // The returned object is the registration: destroying it removes the callback. f is posted to ex
  // rather than run inside cancel(), and a token cancelled beforehand posts it during this call.
  template <class Executor, class F>
  auto onCancel(Executor ex, F f) const {
    return std::make_unique<std::stop_callback<std::function<void()>>>(
        t_, std::function<void()>([ex, f]() mutable { asio::post(ex, f); }));
  }

 private:
  std::stop_token t_;
};

class CancelSource {
 public:
  void cancel() { s_.request_stop(); }
  CancelToken token() const { return CancelToken(s_.get_token()); }

 private:
  std::stop_source s_;
};

}  // namespace plimsa
