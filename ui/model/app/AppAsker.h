// AppAsker: the modal questions and choosers the application model needs answered. The shell
// shows them as window-modal dialogs and finishes the task when the user has chosen, without
// a nested event loop; tests answer them directly. A missing entry answers "nothing chosen".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

struct AppAsker {
  // A question with two buttons; `first` is the default button.
  struct Question {
    std::string message;
    std::string help;
    std::string first;
    std::string second;
  };
  enum class Answer { first, second };

  // NZB files to open; none when the chooser was cancelled.
  std::function<Task<std::vector<std::string>>()> chooseNZBFiles;
  // A folder, starting in `start`, under `message`; none when cancelled.
  std::function<Task<std::optional<std::string>>(std::optional<std::string> start, std::string message)> chooseFolder;
  std::function<Task<Answer>(Question)> ask;
};

}  // namespace plimsa::ui
