// Task<T>: the return type of every asynchronous operation of the core, a C++20 coroutine
// run by Asio. A Task starts when it is co_awaited (or spawned) and resumes on the
// executor of the coroutine that awaits it.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

namespace plimsa {

template <class T = void>
using Task = asio::awaitable<T>;

// The value type that stands for "no value" where a template needs one.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace plimsa
