// DownloadsEngine: the engine's download operations as the downloads model uses them, and
// nothing more. The model is handed one (EngineDownloads over the real engine; tests hand
// it a stand-in) and calls it only from the main executor; each operation resumes there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/concurrency/AsyncQueue.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/PostOptions.h"

namespace plimsa {
struct CombineReport;
struct FailureReport;
struct RelocationPreview;
struct RemoveReport;
struct RepairSearch;
enum class DownloadTool;
enum class RemoveFiles;
}  // namespace plimsa

namespace plimsa::ui {

class DownloadsEngine {
 public:
  // Files moved so far and files in all; may be called on any thread.
  using CombineProgress = std::function<void(std::int64_t moved, std::int64_t total)>;

  virtual ~DownloadsEngine() = default;

  // What the model compares to tell whether an answer still belongs to the engine it is
  // bound to: the engine behind this one.
  virtual const void* identity() const noexcept { return this; }

  // The downloads list, a list whenever it changed; ends with the token or the engine. Each
  // list carries the engine's count of commits before it was read, which puts the lists of
  // the two calls in order.
  virtual AsyncQueue<DownloadList> downloads(CancelToken token) = 0;
  virtual Task<DownloadList> downloadList() = 0;
  virtual Task<std::optional<DownloadRow>> download(std::int64_t id) = 0;
  virtual Task<std::vector<DownloadFileRow>> downloadFiles(std::int64_t id) = 0;
  virtual Task<FailureReport> failures(std::int64_t id) = 0;

  virtual Task<void> pause(std::int64_t id) = 0;
  virtual Task<void> cancel(std::int64_t id) = 0;
  virtual Task<void> resume(std::int64_t id) = 0;
  virtual Task<void> stopPostProcessing(std::int64_t id) = 0;
  virtual Task<void> retryPostProcessing(std::int64_t id, std::optional<PostOptions> options) = 0;
  virtual Task<void> setArchivePassword(std::int64_t id, std::string password) = 0;
  virtual Task<std::int64_t> retryFailed(std::int64_t id) = 0;
  virtual Task<RepairSearch> findRepairFiles(std::int64_t id) = 0;
  virtual Task<std::int64_t> addRepairFiles(std::int64_t id, std::vector<std::int64_t> files, PostOptions options) = 0;
  virtual Task<void> moveInQueue(std::vector<std::int64_t> ids, bool toFront) = 0;
  virtual Task<bool> finishWithWhatArrived(std::int64_t id) = 0;
  virtual Task<bool> runTool(DownloadTool tool, std::int64_t id) = 0;

  virtual Task<std::vector<SavedRow>> savedList(std::int64_t limit) = 0;
  virtual Task<RemoveReport> removeDownloads(std::vector<std::int64_t> ids, RemoveFiles files) = 0;
  virtual Task<std::int64_t> clearFromList(std::vector<std::int64_t> ids) = 0;
  virtual Task<std::int64_t> clearFinished() = 0;
  virtual Task<RemoveReport> clearFailed() = 0;
  virtual Task<std::int64_t> clearSavedCount() = 0;
  virtual Task<std::int64_t> clearSaved() = 0;
  virtual Task<RelocationPreview> relocatePlan(std::int64_t id, std::string folder) = 0;
  virtual Task<std::int64_t> relocate(std::int64_t id, std::string folder) = 0;
  // Cancelling the token stops the move at its next check.
  virtual Task<CombineReport> combine(std::vector<std::int64_t> ids, std::string name, std::string inside,
                                      CombineProgress progress, CancelToken token) = 0;
};

}  // namespace plimsa::ui
