/*
 * Forwards the model's library work to the engine, one awaited engine call for each operation.
 * LibrarySource::of is the way in: it wraps the shared engine and returns only the interface. No
 * state is kept between calls besides the engine pointer, which must not be null. Results and
 * exceptions reach the awaiting caller as the engine gave them.
 */
#include "ui/model/app/LibrarySource.h"

#include "core/engine/Engine.h"

namespace plimsa::ui {
namespace {

// Each call holds the engine in its own frame, so an answer can still come after the model
// has let the source go.
class EngineLibrarySource final : public LibrarySource {
 public:
  explicit EngineLibrarySource(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  Task<std::vector<GroupRow>> subscribedGroups(SubscribedSort sort) override {
    // The copy has to come before the co_await: once suspended, the body may resume after this
    // object is gone, and reading engine_ then would be invalid.
    const auto engine = engine_;
    co_return co_await engine->subscribedGroups(sort);
  }
  Task<std::int64_t> goneMarkChanges() override {
    const auto engine = engine_;
    co_return co_await engine->goneMarkChanges();
  }
  Task<bool> matchGoneMarksToServers() override {
    const auto engine = engine_;
    co_return co_await engine->matchGoneMarksToServers();
  }
  Task<RegroupStep> regroupSeriesStep() override {
    const auto engine = engine_;
    co_return co_await engine->regroupSeriesStep();
  }
  Task<void> tidyGoneMarks(CancelToken token) override {
    const auto engine = engine_;
    co_await engine->tidyGoneMarks(std::move(token));
  }
  Task<std::optional<UpkeepProgress>> upkeepStep(bool allowIndexes) override {
    const auto engine = engine_;
    co_return co_await engine->upkeepStep(allowIndexes);
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<LibrarySource> LibrarySource::of(std::shared_ptr<Engine> engine) {
  return std::make_shared<EngineLibrarySource>(std::move(engine));
}

}  // namespace plimsa::ui
