// EngineDownloads: the downloads model's engine operations, answered by the real engine.
#pragma once

#include <memory>

#include "ui/model/downloads/DownloadsEngine.h"

namespace plimsa {
// A forward declaration is enough for the shared_ptr below and spares users of this header the
// engine's own header. Code that calls into the engine must include it, as the source file does.
class Engine;
}

namespace plimsa::ui {

class EngineDownloads final : public DownloadsEngine {
 public:
  // Does not test the pointer. Building from null here would give an object whose operations
  // dereference null; of() is the way in when the engine may be absent.
  explicit EngineDownloads(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  // A null engine gives a null adapter, so the model has a single pointer to test; isEnabled, for
  // one, answers false without it.
  static std::shared_ptr<DownloadsEngine> of(std::shared_ptr<Engine> engine) {
    return engine ? std::make_shared<EngineDownloads>(std::move(engine)) : nullptr;
  }

  // The engine's address and not the adapter's: two adapters made from one engine compare equal.
  // The model's loadOnce relies on this to discard a list loaded from an engine it no longer uses.
  const void* identity() const noexcept override { return engine_.get(); }
  // A reference into this object; copy the pointer to keep the engine beyond the adapter's life.
  const std::shared_ptr<Engine>& engine() const noexcept { return engine_; }

  AsyncQueue<DownloadList> downloads(CancelToken token) override;
  Task<DownloadList> downloadList() override;
  Task<std::optional<DownloadRow>> download(std::int64_t id) override;
  Task<std::vector<DownloadFileRow>> downloadFiles(std::int64_t id) override;
  Task<FailureReport> failures(std::int64_t id) override;
  Task<void> pause(std::int64_t id) override;
  Task<void> cancel(std::int64_t id) override;
  Task<void> resume(std::int64_t id) override;
  Task<void> stopPostProcessing(std::int64_t id) override;
  Task<void> retryPostProcessing(std::int64_t id, std::optional<PostOptions> options) override;
  Task<void> setArchivePassword(std::int64_t id, std::string password) override;
  Task<std::int64_t> retryFailed(std::int64_t id) override;
  Task<RepairSearch> findRepairFiles(std::int64_t id) override;
  Task<std::int64_t> addRepairFiles(std::int64_t id, std::vector<std::int64_t> files, PostOptions options) override;
  Task<void> moveInQueue(std::vector<std::int64_t> ids, bool toFront) override;
  Task<bool> finishWithWhatArrived(std::int64_t id) override;
  Task<bool> runTool(DownloadTool tool, std::int64_t id) override;
  Task<std::vector<SavedRow>> savedList(std::int64_t limit) override;
  Task<RemoveReport> removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) override;
  Task<std::int64_t> clearFromList(std::vector<std::int64_t> ids) override;
  Task<std::int64_t> clearFinished() override;
  Task<RemoveReport> clearFailed() override;
  Task<std::int64_t> clearSavedCount() override;
  Task<std::int64_t> clearSaved() override;
  Task<RelocationPreview> relocatePlan(std::int64_t id, std::string folder) override;
  Task<std::int64_t> relocate(std::int64_t id, std::string folder) override;
  Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                              CombineProgress progress, CancelToken token) override;

 private:
  // Shared ownership: the engine lives at least as long as this adapter.
  std::shared_ptr<Engine> engine_;
};

}  // namespace plimsa::ui
