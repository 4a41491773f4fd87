// Observed<T>: one field of a model that the interface watches (see Watch.h). Reading it
// through get() inside a tracked pass enlists the pass; writing it tells the watches first.
// A write of an equal value is stored silently, so a steady stream of unchanged values
// costs the views nothing; a change made in place (a collection edited) always tells.
#pragma once

#include <utility>

#include "ui/model/observe/Watch.h"

namespace plimsa::ui {

template <class T>
class Observed {
 public:
  Observed() = default;
  explicit Observed(T value) : value_(std::move(value)) {}
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

  // The value; a tracked pass that reads it is told of its next change.
  const T& get() const {
    changes_.noteRead();
    return value_;
  }
  // The value, without enlisting a pass (for a model's own bookkeeping).
  const T& peek() const noexcept { return value_; }

  // Stores `value`; tells the watches only when it differs from the stored one. True when it did.
  bool set(T value) {
    if (value_ == value) return false;
    changes_.willChange();
    value_ = std::move(value);
    return true;
  }

  // Changes the value in place through `change(T&)`; always tells the watches.
  template <class Change>
  decltype(auto) modify(Change&& change) {
    changes_.willChange();
    return std::forward<Change>(change)(value_);
  }

 private:
  T value_{};
  observe_detail::ChangeList changes_;
};

}  // namespace plimsa::ui
