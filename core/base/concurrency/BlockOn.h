// blockOn: runs a Task on an executor and blocks the calling thread until it ends, giving
// back its value or rethrowing its error. For main(), command-line modes and tests; never
// call it on a thread of the executor it waits for.
#pragma once

#include "core/base/concurrency/Task.h"

#include <asio/any_io_executor.hpp>

#include <future>
#include <memory>
#include <type_traits>

namespace plimsa {

template <class T>
T blockOn(asio::any_io_executor executor, Task<T> task) {
  // The completion owns the promise: the waiting thread may return and unwind its frame
  // while the completing thread is still inside set_value.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error) {
      if (error) promise->set_exception(error); else promise->set_value();
    });
  } else {
    asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error, T value) {
      if (error) promise->set_exception(error); else promise->set_value(std::move(value));
    });
  }
  return future.get();
}

}  // namespace plimsa
