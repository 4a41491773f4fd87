// startTask: a view's action hands a model command to a task of its own on the model's main
// executor and does not wait for it; the command's result is not used, and its failures reach
// the user through the model.
#pragma once

#include <asio/co_spawn.hpp>

#include <exception>

#include "core/base/concurrency/Task.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

template <class T>
void startTask(const AppModel& model, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(model.runtime().main, std::move(task), [](std::exception_ptr) {});
  } else {
    asio::co_spawn(model.runtime().main, std::move(task), [](std::exception_ptr, T) {});
  }
}

}  // namespace plimsa::ui
