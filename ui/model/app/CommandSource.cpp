/*
 * Forwards the model's commands to the engine. CommandSource::of wraps a shared engine in the one
 * implementation here and hands it out as the interface, so callers never see the concrete type.
 * An operation first copies the engine pointer into its coroutine frame, then awaits the engine's
 * method of the same name and passes the result or exception back unchanged. After that copy the
 * body no longer touches the source, which may be destroyed during the wait. The engine pointer
 * must not be null, as nothing here tests it.
 */
#include "ui/model/app/CommandSource.h"

#include "core/engine/Engine.h"

namespace plimsa::ui {
namespace {

// Each call holds the engine in its own frame, so an answer can still come after the model
// has let the source go.
class EngineCommandSource final : public CommandSource {
 public:
  explicit EngineCommandSource(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  Task<std::optional<SetRow>> set(std::int64_t id) override {
    const auto engine = engine_;
    co_return co_await engine->set(id);
  }
  Task<std::optional<FileRow>> file(std::int64_t id) override {
    const auto engine = engine_;
    co_return co_await engine->file(id);
  }
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override {
    const auto engine = engine_;
    co_return co_await engine->files(set, offset, limit);
  }
  Task<GoneCount> goneCount(std::vector<std::int64_t> sets) override {
    const auto engine = engine_;
    co_return co_await engine->goneCount(std::move(sets));
  }
  Task<std::map<std::int64_t, DownloadState>> downloadStates(std::vector<std::int64_t> sets) override {
    const auto engine = engine_;
    co_return co_await engine->downloadStates(std::move(sets));
  }
  Task<std::int64_t> enqueue(std::vector<std::int64_t> sets, std::vector<std::int64_t> files, std::string to,
                             PostOptions options) override {
    const auto engine = engine_;
    // The fourth argument is fixed at true; the interface gives callers no way to choose it.
    co_return co_await engine->enqueue(std::move(sets), std::move(files), std::move(to), true, options);
  }
  Task<NZBImportResult> importNZB(std::string at, std::string to, PostOptions options, bool allowDuplicate) override {
    const auto engine = engine_;
    co_return co_await engine->importNZB(std::move(at), std::move(to), options, allowDuplicate, true);
  }
  Task<void> exportNZB(std::int64_t set, std::string to) override {
    const auto engine = engine_;
    co_await engine->exportNZB(set, std::move(to));
  }
  Task<std::string> saveFile(ArticleBinary binary, std::string folder) override {
    const auto engine = engine_;
    co_return co_await engine->saveFile(std::move(binary), std::move(folder));
  }
  // Not a coroutine, so it needs no copy of the pointer: the source only has to live for the
  // length of the call.
  std::int64_t previewMaxBytes() const override { return engine_->config().previewMaxBytes; }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<CommandSource> CommandSource::of(std::shared_ptr<Engine> engine) {
  return std::make_shared<EngineCommandSource>(std::move(engine));
}

}  // namespace plimsa::ui
