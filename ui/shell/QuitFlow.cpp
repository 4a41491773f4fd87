#include "ui/shell/QuitFlow.h"

namespace plimsa::ui {

Task<QuitFlow::Outcome> QuitFlow::request(bool asks) {
  if (closing_) {
    hooks_.terminate();
    co_return Outcome::quitsAtOnce;
  }
  if (asks && asking_) co_return Outcome::alreadyAsking;
  if (asks && !hooks_.switching()) {
    if (auto question = hooks_.question()) {
      asking_ = true;
      const auto answer = co_await hooks_.ask(std::move(*question));
      asking_ = false;
      // A signal may have started the shut-down while the question was up.
      if (closing_) co_return Outcome::quits;
      if (answer == AppAsker::Answer::first) co_return Outcome::stays;
    }
  }
  closing_ = true;
  co_await hooks_.shutDown();
  hooks_.terminate();
  co_return Outcome::quits;
}

}  // namespace plimsa::ui
