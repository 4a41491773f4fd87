// ErasedCall: a callable behind one interface, so that the machinery that carries it to
// another thread (a strand, a pool) is compiled once rather than once for every callable.
#pragma once

#include <memory>
#include <utility>

namespace plimsa::detail {

struct ErasedCall {
  virtual ~ErasedCall() = default;
  virtual void operator()() = 0;

  template <class Body>
  static std::unique_ptr<ErasedCall> of(Body body);
};

template <class Body>
struct ErasedCallOf final : ErasedCall {
  explicit ErasedCallOf(Body b) : body(std::move(b)) {}
  void operator()() override { body(); }
  Body body;
};

template <class Body>
std::unique_ptr<ErasedCall> ErasedCall::of(Body body) {
  return std::make_unique<ErasedCallOf<Body>>(std::move(body));
}

}  // namespace plimsa::detail
