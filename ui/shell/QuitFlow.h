// QuitFlow: the one way the program ends. Quit, closing the main window, SIGTERM and SIGINT
// all come here. While downloads run (or are checked and unpacked) it asks first, unless the
// request came from a signal or the session is switching models; "Keep Downloading" leaves
// everything as it was. Then it shuts the session down in order and ends the event loop. A
// request while the shut-down runs ends the loop at once; one while the question is up is
// left to that question.
#pragma once

#include <functional>
#include <optional>

#include "core/base/concurrency/Task.h"
#include "ui/model/app/AppAsker.h"

namespace plimsa::ui {

class QuitFlow {
 public:
  struct Hooks {
    std::function<bool()> switching;
    // The question the current model asks before quitting; none when it asks nothing.
    std::function<std::optional<AppAsker::Question>()> question;
    std::function<Task<AppAsker::Answer>(AppAsker::Question)> ask;
    std::function<Task<void>()> shutDown;
    std::function<void()> terminate;
  };
  enum class Outcome { stays, quits, quitsAtOnce, alreadyAsking };

  explicit QuitFlow(Hooks hooks) : hooks_(std::move(hooks)) {}

  // `asks`: false for a signal, which asks nothing.
  Task<Outcome> request(bool asks);
  bool closing() const noexcept { return closing_; }
  bool asking() const noexcept { return asking_; }

 private:
  Hooks hooks_;
  bool closing_ = false;
  bool asking_ = false;
};

}  // namespace plimsa::ui
