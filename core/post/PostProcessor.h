// PostProcessor: turns finished downloads into checked, repaired and unpacked files, one
// job at a time, in the order the downloads finished. A job reads the download's stored
// post-processing state, runs the check-and-repair step, may send the download back to
// fetch held repair files, runs the unpack step, and ends by storing a final stage and one
// sentence in the download's row. Every stage is stored before it starts, so a quit or a
// crash resumes at the stage that was running (with a guard against a download that keeps
// crashing the program).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/queue/HeldDownloads.h"
#include "core/queue/PostOptions.h"
#include "core/post/PostState.h"
#include "core/post/PostStep.h"

namespace plimsa {

class ActivityCenter;
class Database;
class DownloadEngine;

// What post-processing needs of the download engine.
class PostDownloads {
 public:
  virtual ~PostDownloads() = default;
  // Starts fetching the download again (after its held files were released).
  virtual Task<void> start(std::int64_t download) = 0;
  // Whether the download engine is fetching the download or activating it.
  virtual Task<bool> busy(std::int64_t download) = 0;
  // Returns once the download engine has let go of the download.
  virtual Task<void> waitIdle(std::int64_t download) = 0;
};

// The download engine as post-processing sees it.
std::shared_ptr<PostDownloads> postDownloadsOf(std::shared_ptr<DownloadEngine> engine);

class PostProcessor final : public Actor, public std::enable_shared_from_this<PostProcessor> {
 public:
  struct Parts {
    std::shared_ptr<Database> db;
    std::shared_ptr<PostDownloads> downloads;    // may be empty: nothing is fetched again
    std::shared_ptr<ActivityCenter> activity;    // may be empty
    std::shared_ptr<PostStep> repair;
    std::shared_ptr<PostStep> unpack;
    std::shared_ptr<HeldDownloads> held;         // a fresh set when empty
    std::shared_ptr<Clock> clock;                // paces the progress writes; the system clock when empty
  };

  static std::shared_ptr<PostProcessor> make(asio::any_io_executor executor, Parts parts);
  PostProcessor(asio::any_io_executor executor, Parts parts);

  // A download left the download engine with `state`.
  Task<void> downloadClosed(std::int64_t download, DownloadState state);
  // Queues every finished download whose post-processing is unfinished (after a start).
  Task<void> resume();
  // Runs a finished download's post-processing again, optionally with new options.
  Task<void> retry(std::int64_t download, std::optional<PostOptions> options);
  // A one-time run with these options; false when refused.
  Task<bool> runOnce(std::int64_t download, PostOptions options);
  // Ends the download's job; when it returns, the job's last stage is stored.
  Task<void> stop(std::int64_t download);
  // Stops taking work; a running job is stored as waiting so the next start runs it again.
  Task<void> close();
  // Returns when neither the download engine nor post-processing works on the download.
  Task<void> wait(std::int64_t download);

  // Progress reaches the database at most this often.
  static constexpr std::chrono::milliseconds kProgressPause{250};

 private:
  struct Running {
    std::int64_t id = 0;
    CancelSource cancel;
    OneShot<void> ended;
  };

  bool queuedOrRunning(std::int64_t download) const;
  void enqueue(std::int64_t download);
  void startNext();
  void wakeWaiters(std::int64_t download);
  Task<void> runJob(std::int64_t download, CancelToken token, OneShot<void> ended);
  Task<void> process(std::int64_t download, CancelToken token);
  Task<StepOutcome> runStep(PostStep& step, std::int64_t download, const PostInfo& info, bool saveWhatIsWhole,
                            CancelToken token);
  Task<PostJob> makeJob(std::int64_t download, const PostInfo& info, bool saveWhatIsWhole);
  Task<void> unpackAfterProblem(std::int64_t download, const PostInfo& info, std::string message,
                                std::optional<std::string> better, CancelToken token);
  Task<void> startDownload(std::int64_t download);
  Task<bool> downloadBusy(std::int64_t download);

  // Database calls, awaited on the database's thread.
  Task<std::optional<PostInfo>> postInfo(std::int64_t download);
  Task<void> setStage(std::int64_t download, PostStage stage, std::optional<std::string> message = std::nullopt);
  Task<void> setStageQuietly(std::int64_t download, PostStage stage, std::optional<std::string> message = std::nullopt);
  Task<std::vector<DownloadFileRow>> fileRows(std::int64_t download);
  template <class F>
  Task<void> write(F body);
  template <class F>
  Task<bool> writeQuietly(F body);

  const std::shared_ptr<Database> db_;
  const std::shared_ptr<PostDownloads> downloads_;
  const std::shared_ptr<ActivityCenter> activity_;
  const std::shared_ptr<PostStep> repair_;
  const std::shared_ptr<PostStep> unpack_;
  const std::shared_ptr<HeldDownloads> held_;
  const std::shared_ptr<Clock> clock_;

  std::deque<std::int64_t> queue_;
  std::optional<Running> running_;
  std::map<std::int64_t, PostStage> stopAs_;
  std::map<std::int64_t, std::vector<OneShot<void>>> idle_;
  bool closed_ = false;
};

// Carries the post-processor to the download engine's closing callback, which is made
// before the post-processor exists.
class PostBox {
 public:
  void put(std::shared_ptr<PostProcessor> processor) {
    std::lock_guard lock(mutex_);
    held_ = std::move(processor);
  }
  std::shared_ptr<PostProcessor> processor() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // The download engine's closing callback: holds the box weakly; does nothing while the
  // box is gone or empty.
  static std::function<Task<void>(std::int64_t, DownloadState)> closingCallback(std::weak_ptr<PostBox> box);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<PostProcessor> held_;
};

}  // namespace plimsa
