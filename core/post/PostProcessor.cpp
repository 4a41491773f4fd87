/*
 * Runs the work that follows a finished download: checking and repairing, then unpacking or
 * joining, one download at a time. Entry points put downloads in a queue, startNext spawns a job
 * for the front one, and the end of a job starts the next. Inside a job, process chooses the steps
 * from the stored options, runs them through runStep and records the result as a stage in the
 * database. When more files are needed, the job starts the download again and ends; downloadClosed
 * then queues it anew.
 */
#include "core/post/PostProcessor.h"

#include <algorithm>
#include <mutex>

#include "core/base/Error.h"
#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "core/download/DownloadEngine.h"
#include "core/download/PartFetch.h"
#include "core/download/SegmentScheduler.h"
#include "core/queue/DownloadStore.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/PlimsaMessage.h"
#include "core/queue/PostWords.h"

namespace plimsa {
namespace {

// A damaged download counts as finished too, since repair may make it whole and unpacking may save
// a part of it.
bool finishedState(DownloadState state) { return state == DownloadState::done || state == DownloadState::doneDamaged; }

// Once this holds, callers may dereference both the info and its options.
bool hasOptions(const std::optional<PostInfo>& info) { return info && info->options && !info->options->empty(); }

// A held file is still waiting for its release, so not being done is no damage.
bool brokenFile(const DownloadFileRow& row) { return !row.held && row.state != DownloadFileState::done; }

// A file of which nothing came because the server has none of its parts any more.
bool missingFile(const DownloadFileRow& row) {
  return row.state == DownloadFileState::failed && row.missingParts >= 1 && row.failedParts == 0 &&
         row.crcBadParts == 0 && (!row.error || *row.error == PartWords::nothingFetched);
}

// When every file that did not arrive whole failed for a reason of its own, the sentence
// that says so instead of calling the download damaged: files given up for not being yEnc
// (posted uuencoded), files of which the server sent notices instead of parts (a caching
// server that has not fetched the bodies yet), with the first notice's words, or files the
// server no longer has at all. None when any other file is damaged or failed, or the
// reasons are mixed.
std::optional<std::string> ownReasonSentence(const std::vector<DownloadFileRow>& rows) {
  std::int64_t notYEnc = 0;
  std::int64_t notices = 0;
  std::int64_t missing = 0;
  std::optional<std::string> firstNotice;
  for (const auto& row : rows) {
    if (!brokenFile(row)) continue;
    if (row.error == PartWords::notYEnc) {
      ++notYEnc;
    } else if (row.error && PartWords::isNotice(*row.error)) {
      if (!firstNotice) firstNotice = row.error;
      ++notices;
    } else if (missingFile(row)) {
      ++missing;
    } else {
      return std::nullopt;
    }
  }
  // Each comparison adds 0 or 1, so the sum counts kinds of reason, not files: three missing files
  // give 1, two missing files and one notice give 2. Without a broken file it is 0, and there is
  // no sentence either.
  const int reasons = (notYEnc > 0) + (notices > 0) + (missing > 0);
  if (reasons != 1) return std::nullopt;
  if (notYEnc > 0) return PostWords::notYEncFiles(notYEnc);
  if (missing > 0) return PostWords::missingFiles(missing);
  return notices == 1 ? *firstNotice : PostWords::noticeFiles(notices) + " " + *firstNotice;
}

class EngineDownloads final : public PostDownloads {
 public:
  explicit EngineDownloads(std::shared_ptr<DownloadEngine> engine) : engine_(std::move(engine)) {}
  Task<void> start(std::int64_t download) override { co_await engine_->start(download); }
  Task<bool> busy(std::int64_t download) override { co_return co_await engine_->scheduler()->isRunning(download); }
  Task<void> waitIdle(std::int64_t download) override {
    co_await engine_->scheduler()->waitActivated(download);
    co_await engine_->scheduler()->wait(download);
  }

 private:
  std::shared_ptr<DownloadEngine> engine_;
};

// The newest progress a step reported, taken by the writer at its own pace.
struct ProgressSlot {
  std::mutex mutex;
  std::optional<std::pair<std::int64_t, std::int64_t>> newest;
  // Overwrites a value not yet taken: after reports of 10, 20 and 30 the next take gives 30.
  void put(std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mutex);
    newest = {done, total};
  }
  // Empties the slot, so one report is not written to the database twice.
  std::optional<std::pair<std::int64_t, std::int64_t>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(newest, std::nullopt);
  }
};

}  // namespace

std::shared_ptr<PostDownloads> postDownloadsOf(std::shared_ptr<DownloadEngine> engine) {
  return std::make_shared<EngineDownloads>(std::move(engine));
}

std::shared_ptr<PostProcessor> PostProcessor::make(asio::any_io_executor executor, Parts parts) {
  return std::make_shared<PostProcessor>(std::move(executor), std::move(parts));
}

// held_ and clock_ get a default when none is given. downloads_ and activity_ may be null and are
// tested before use; the database and the steps are used without a test.
PostProcessor::PostProcessor(asio::any_io_executor executor, Parts parts)
    : Actor(std::move(executor)),
      db_(std::move(parts.db)),
      downloads_(std::move(parts.downloads)),
      activity_(std::move(parts.activity)),
      repair_(std::move(parts.repair)),
      unpack_(std::move(parts.unpack)),
      held_(parts.held ? std::move(parts.held) : std::make_shared<HeldDownloads>()),
      clock_(parts.clock ? std::move(parts.clock) : Clock::system()) {}

// ---- Database calls ----

template <class F>
Task<void> PostProcessor::write(F body) {
  co_await db_->perform([body = std::move(body)](Database& db) mutable {
    PostState state(db);
    body(state);
  });
}

template <class F>
Task<bool> PostProcessor::writeQuietly(F body) {
  try {
    co_await write(std::move(body));
    co_return true;
  } catch (const std::exception&) {
    // The callers go on without this write, as the failure rules of each entry point say.
    co_return false;
  }
}

Task<std::optional<PostInfo>> PostProcessor::postInfo(std::int64_t download) {
  co_return co_await db_->perform([download](Database& db) { return PostState(db).postInfo(download); });
}

// A failed write is thrown, which ends the job through runJob; setStageQuietly is for places that
// must go on regardless.
Task<void> PostProcessor::setStage(std::int64_t download, PostStage stage, std::optional<std::string> message) {
  co_await write([=](PostState& state) { state.setPostStage(download, stage, message); });
}

Task<void> PostProcessor::setStageQuietly(std::int64_t download, PostStage stage, std::optional<std::string> message) {
  co_await writeQuietly([=](PostState& state) { state.setPostStage(download, stage, message); });
}

Task<std::vector<DownloadFileRow>> PostProcessor::fileRows(std::int64_t download) {
  co_return co_await db_->perform([download](Database& db) { return DownloadStore(db).downloadFileRows(download); });
}

Task<void> PostProcessor::startDownload(std::int64_t download) {
  if (!downloads_) co_return;
  // A job starts as soon as the download is done, while the download engine may still be
  // closing it; a start before the engine has let go of it is refused, and the files just
  // released would never be fetched.
  co_await downloads_->waitIdle(download);
  co_await downloads_->start(download);
}

Task<bool> PostProcessor::downloadBusy(std::int64_t download) {
  if (!downloads_) co_return false;
  co_return co_await downloads_->busy(download);
}

// ---- Queue ----

bool PostProcessor::queuedOrRunning(std::int64_t download) const {
  // startNext takes the running download out of the queue, so both places have to be looked at.
  return (running_ && running_->id == download) ||
         std::find(queue_.begin(), queue_.end(), download) != queue_.end();
}

// A download stands in the queue at most once, but the running one may be queued again. That
// happens when the files a job asked for arrive before the job has quite ended; it then runs once
// more.
void PostProcessor::enqueue(std::int64_t download) {
  if (std::find(queue_.begin(), queue_.end(), download) == queue_.end()) queue_.push_back(download);
  startNext();
}

void PostProcessor::startNext() {
  if (running_ || closed_ || queue_.empty()) return;
  const std::int64_t download = queue_.front();
  queue_.pop_front();
  // Set before the spawn, so that a further enqueue sees a running job and does not start a second
  // one beside it.
  running_ = Running{download, CancelSource(), OneShot<void>()};
  spawn([self = shared_from_this(), download, token = running_->cancel.token(),
         ended = running_->ended]() -> Task<void> { co_await self->runJob(download, token, ended); });
}

void PostProcessor::wakeWaiters(std::int64_t download) {
  const auto it = idle_.find(download);
  if (it == idle_.end()) return;
  // The list leaves the map before anyone is woken, so a waiter that comes back through wait
  // starts a new list instead of changing this one.
  std::vector<OneShot<void>> waiters = std::move(it->second);
  idle_.erase(it);
  for (const OneShot<void>& waiter : waiters) waiter.settle();
}

// ---- One job ----

Task<void> PostProcessor::runJob(std::int64_t download, CancelToken token, OneShot<void> ended) {
  // co_await is not allowed inside a catch handler, so the failure is carried out of it and dealt
  // with below.
  std::exception_ptr failure;
  try {
    co_await process(download, token);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelling is tested before failure, so a step that fails in its own way after a cancel is
  // recorded as stopped, not as a problem. stopAs_ names the stage to leave behind: stop asks for
  // stopped, close for waiting.
  if (isCancelled(failure) || token.cancelled()) {
    const auto it = stopAs_.find(download);
    co_await setStageQuietly(download, it == stopAs_.end() ? PostStage::stopped : it->second);
  } else if (failure) {
    std::string message;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      message = plimsaMessage(error, nullptr);
    } catch (...) {
      message = PostWords::unpackFailed;
    }
    co_await setStageQuietly(download, PostStage::finishedWithProblem, message);
  }
  // The entry is erased so that a later job of the same download does not inherit it. running_ is
  // cleared before waiters are woken and startNext is called, because both look at it: startNext
  // would return at once and a woken wait would still see a running job.
  stopAs_.erase(download);
  running_.reset();
  // When the download was queued again meanwhile, its waiters stay until that later job ends.
  if (std::find(queue_.begin(), queue_.end(), download) == queue_.end()) wakeWaiters(download);
  ended.settle();
  startNext();
}

// Turns the outcomes of the steps into a stored stage; failures and cancelling are left to runJob.
// A job never waits for files it asked for: it returns, and the next job reads everything from the
// database again.
Task<void> PostProcessor::process(std::int64_t download, CancelToken token) {
  const std::optional<PostInfo> info = co_await postInfo(download);
  if (!hasOptions(info)) {
    co_await setStage(download, PostStage::none);
    co_return;
  }
  if (!finishedState(info->state)) co_return;
  const PostOptions options = *info->options;
  std::vector<std::string> notes;

  if (options.contains(PostOptions::verify())) {
    co_await setStage(download, PostStage::checking);
    const StepOutcome outcome = co_await runStep(*repair_, download, *info, false, token);
    if (const auto* whole = std::get_if<StepOutcome::Whole>(&outcome.value)) {
      // Stored before the info is read again further down, because the choice between normal and
      // rescue unpacking is made on that fresh state.
      co_await write([download](PostState& state) { state.markRepaired(download); });
      if (whole->note) notes.push_back(*whole->note);
      token.throwIfCancelled();
    } else if (const auto* more = std::get_if<StepOutcome::FetchMore>(&outcome.value)) {
      // At most three rounds: the count is 0, 1 or 2 when a request is granted and 1, 2 or 3
      // afterwards. A fourth request, or one that names no files, gives up.
      if (info->rounds < 3 && !more->fileIDs.empty()) {
        const std::vector<std::int64_t> files = more->fileIDs;
        const std::int64_t rounds = info->rounds + 1;
        co_await write([download, files](PostState& state) { state.unholdFiles(download, files); });
        co_await write([download, rounds](PostState& state) { state.setPostRounds(download, rounds); });
        // The stage must be stored before the download starts, since downloadClosed recognises a
        // repair round by it and then keeps the round count.
        co_await setStage(download, PostStage::fetchingRepairFiles,
                          more->message.empty() ? std::nullopt : std::optional<std::string>(more->message));
        co_await startDownload(download);
      } else {
        co_await setStage(download, PostStage::finishedWithProblem, std::string(PostWords::repairGaveUp));
      }
      co_return;
    } else if (const auto* password = std::get_if<StepOutcome::NeedsPassword>(&outcome.value)) {
      co_await setStage(download, PostStage::needsPassword, password->message);
      co_return;
    } else if (const auto* problem = std::get_if<StepOutcome::Problem>(&outcome.value)) {
      // A failed repair does not end the job yet: what is whole may still be unpacked, with the
      // problem kept as the message.
      co_await unpackAfterProblem(download, *info, problem->message, std::nullopt, token);
      co_return;
    } else {
      // The outcome left over is that the step had nothing to work with. A once run reports that
      // as its result; otherwise it is a problem only if the download is damaged.
      if (info->once) {
        co_await setStage(download, PostStage::finishedWithProblem, std::string(PostWords::noRepairFilesHere));
        co_return;
      }
      if (info->state == DownloadState::doneDamaged) {
        const auto rows = co_await fileRows(download);
        if (const auto own = ownReasonSentence(rows)) {
          const std::string message = *own;
          // The same sentence is given twice, so it stands in front whether or not the unpacking
          // adds something.
          co_await unpackAfterProblem(download, *info, message, message, token);
          co_return;
        }
        const auto damaged = std::count_if(rows.begin(), rows.end(), brokenFile);
        // This is the final text when unpacking adds nothing. The count of damaged files passed
        // below replaces it as the beginning when there is something to add.
        const std::string message = options.contains(PostOptions::unpack()) ? std::string(PostWords::damagedNotUnpacked)
                                                                             : PostWords::damagedNoRepairFiles(damaged);
        co_await unpackAfterProblem(download, *info, message, PostWords::damagedNoRepairFiles(damaged), token);
        co_return;
      }
      token.throwIfCancelled();
    }
  } else if (!info->once) {
    // Without the check no step will ask for particular files, so held ones are released as soon
    // as the job finds any, without a list of ids. This fetch does not raise the round count. A
    // once run skips it and works with the files already there.
    const auto rows = co_await fileRows(download);
    if (std::any_of(rows.begin(), rows.end(), [](const DownloadFileRow& row) { return row.held; })) {
      co_await write([download](PostState& state) { state.unholdFiles(download, std::nullopt); });
      co_await setStage(download, PostStage::fetchingRepairFiles);
      co_await startDownload(download);
      co_return;
    }
    token.throwIfCancelled();
  } else {
    token.throwIfCancelled();
  }

  if (!options.contains(PostOptions::unpack()) && !options.contains(PostOptions::joinOnly())) {
    token.throwIfCancelled();
    co_await setStage(download, PostStage::finished, PostWords::sentence(notes));
    co_return;
  }

  // The repair may have changed the state since the first reading. If the download is gone by now,
  // the job ends without storing a stage.
  const std::optional<PostInfo> again = co_await postInfo(download);
  if (!again) co_return;
  if (again->state == DownloadState::doneDamaged) {
    const auto rows = co_await fileRows(download);
    const auto broken = [](const DownloadFileRow& row) { return !row.held && row.state != DownloadFileState::done; };
    // Only a broken data file prevents the normal unpacking; a broken file of another role does
    // not.
    const bool dataDamaged = std::any_of(rows.begin(), rows.end(), [&](const DownloadFileRow& row) {
      return row.role == DownloadFileRole::data && broken(row);
    });
    if (dataDamaged) {
      // With repair files among the rows the job ends here without unpacking. Only when there are
      // none is a rescue tried below.
      const bool repairFiles = std::any_of(rows.begin(), rows.end(), [](const DownloadFileRow& row) {
        return row.role == DownloadFileRole::par2Index || row.role == DownloadFileRole::par2Volume;
      });
      if (repairFiles) {
        co_await setStage(download, PostStage::finishedWithProblem, std::string(PostWords::damagedCheckOffNotUnpacked));
        co_return;
      }
      if (const auto own = ownReasonSentence(rows)) {
        const std::string message = *own;
        co_await unpackAfterProblem(download, *again, message, message, token);
        co_return;
      }
      const auto damaged = std::count_if(rows.begin(), rows.end(), broken);
      co_await unpackAfterProblem(download, *again, PostWords::damagedNotUnpacked, PostWords::damagedNoRepairFiles(damaged),
                                  token);
      co_return;
    }
  }

  co_await setStage(download, PostStage::unpacking);
  const StepOutcome outcome = co_await runStep(*unpack_, download, *again, false, token);
  if (const auto* whole = std::get_if<StepOutcome::Whole>(&outcome.value)) {
    if (whole->note) notes.push_back(*whole->note);
    // A success clears the count by which resume recognises a download whose jobs keep being cut
    // off.
    co_await write([download](PostState& state) { state.setPostStarts(download, 0); });
    co_await setStage(download, PostStage::finished, PostWords::sentence(notes));
  } else if (const auto* more = std::get_if<StepOutcome::FetchMore>(&outcome.value)) {
    // Unpacking starts no fetch round of its own: such a request ends the job as a problem.
    co_await setStage(download, PostStage::finishedWithProblem, more->message);
  } else if (const auto* password = std::get_if<StepOutcome::NeedsPassword>(&outcome.value)) {
    co_await setStage(download, PostStage::needsPassword, password->message);
  } else if (const auto* problem = std::get_if<StepOutcome::Problem>(&outcome.value)) {
    co_await setStage(download, PostStage::finishedWithProblem, problem->message);
  } else if (again->once) {
    // Finding nothing to do is a problem only for a once run; an ordinary job ends as finished
    // below.
    co_await setStage(download, PostStage::finishedWithProblem,
                      std::string(options.contains(PostOptions::joinOnly()) ? PostWords::nothingToJoin
                                                                             : PostWords::nothingToUnpack));
  } else {
    token.throwIfCancelled();
    co_await setStage(download, PostStage::finished, PostWords::sentence(notes));
  }
}

// Tries to save what is whole in a damaged download. Whatever the unpacking answers, even a
// request for a password, the stage stored at the end is finishedWithProblem; only the text
// differs.
Task<void> PostProcessor::unpackAfterProblem(std::int64_t download, const PostInfo& info, std::string message,
                                             std::optional<std::string> better, CancelToken token) {
  if (!info.options || !info.options->contains(PostOptions::unpack())) {
    co_await setStage(download, PostStage::finishedWithProblem, message);
    co_return;
  }
  co_await setStage(download, PostStage::unpacking);
  std::optional<StepOutcome> outcome;
  try {
    outcome = co_await runStep(*unpack_, download, info, true, token);
  } catch (...) {
    // A failure of this rescue is dropped so that it does not hide the first problem. Only
    // cancelling is passed on to runJob.
    if (isCancelled(std::current_exception()) || token.cancelled()) throw;
  }
  if (!outcome) {
    co_await setStage(download, PostStage::finishedWithProblem, message);
    co_return;
  }
  // With the message M, the better text B and the note N the result is "B N"; without a note it
  // stays M. When no better text is given, M takes the place of B.
  const std::string base = better ? *better : message;
  std::string final = message;
  if (const auto* whole = std::get_if<StepOutcome::Whole>(&outcome->value)) {
    if (whole->note) {
      if (const auto sentence = PostWords::sentence({*whole->note})) final = base + " " + *sentence;
    }
  } else if (const auto* problem = std::get_if<StepOutcome::Problem>(&outcome->value)) {
    // Only a problem that contains this exact text is added to the sentence, so the wording here
    // and in the step must change together.
    if (problem->message.find(" (incomplete)") != std::string::npos) final = base + " " + problem->message;
  }
  co_await setStage(download, PostStage::finishedWithProblem, final);
}

Task<PostJob> PostProcessor::makeJob(std::int64_t download, const PostInfo& info, bool saveWhatIsWhole) {
  PostJob job;
  job.downloadID = download;
  job.options = info.options.value_or(PostOptions{});
  job.destination = info.destination;
  job.files = co_await fileRows(download);
  for (const DownloadFileRow& row : job.files) {
    if (!row.finalPath) continue;
    const auto slash = row.finalPath->rfind('/');
    // "/a/b.rar" gives "/a" and "b.rar" gives ".". Keeping at least one character makes "/b.rar"
    // give "/" instead of an empty folder. Each folder is listed once, in the order of the files.
    const std::string folder = slash == std::string::npos ? std::string(".") : row.finalPath->substr(0, std::max<std::size_t>(slash, 1));
    if (std::find(job.folders.begin(), job.folders.end(), folder) == job.folders.end()) job.folders.push_back(folder);
  }
  job.password = info.password;
  job.lastFetchRound = info.rounds > 1;
  job.wholeFolder = info.source == "folder";
  job.once = info.once;
  job.saveWhatIsWhole = saveWhatIsWhole;
  co_return job;
}

// Runs a step beside a writer that carries its progress to the database. The writer has ended
// before this returns or throws, so no late progress is written after the stage the caller stores
// next.
Task<StepOutcome> PostProcessor::runStep(PostStep& step, std::int64_t download, const PostInfo& info,
                                         bool saveWhatIsWhole, CancelToken token) {
  auto slot = std::make_shared<ProgressSlot>();
  CancelSource writerStop;
  OneShot<void> writerEnded;
  // The progress writer: only the newest value, at most once per pause.
  spawn([db = db_, clock = clock_, slot, download, stopToken = writerStop.token(), writerEnded]() -> Task<void> {
    // Ends only through the stop; a lost progress value is no reason to end a job.
    while (!stopToken.cancelled()) {
      // A value reported after the last take is dropped when the writer is stopped.
      if (const auto newest = slot->take()) {
        try {
          co_await db->perform([download, newest](Database& d) {
            PostState(d).setPostProgress(download, newest->first, newest->second);
          });
        } catch (const std::exception&) {
        }
      }
      try {
        co_await clock->sleepFor(kProgressPause, stopToken);
      } catch (const std::exception&) {
      }
    }
    writerEnded.settle();
  });

  StepContext context;
  context.db = db_;
  context.activity = activity_;
  context.progress = [slot](std::int64_t done, std::int64_t total) { slot->put(done, total); };
  context.setStage = [self = shared_from_this(), download](PostStage stage) -> Task<void> {
    // A step may show only the busy stages. Final stages are left to process, which decides them
    // from the outcome.
    if (stage == PostStage::checking || stage == PostStage::repairing || stage == PostStage::unpacking) {
      co_await self->setStageQuietly(download, stage);
    }
  };
  context.cancel = token;

  std::exception_ptr failure;
  std::optional<StepOutcome> outcome;
  try {
    const PostJob job = co_await makeJob(download, info, saveWhatIsWhole);
    outcome = co_await step.perform(job, context);
  } catch (...) {
    failure = std::current_exception();
  }
  // The step's failure is held back until here; thrown at once, it would skip stopping the writer
  // and waiting for it.
  writerStop.cancel();
  co_await writerEnded.wait();
  if (failure) std::rethrow_exception(failure);
  // A step may return an outcome although it was cancelled. Throwing here discards it, so that
  // runJob records the stop.
  token.throwIfCancelled();
  co_return std::move(*outcome);
}

// ---- Entry points ----

Task<void> PostProcessor::downloadClosed(std::int64_t download, DownloadState state) {
  co_await run([self = shared_from_this(), download, state]() -> Task<void> {
    if (self->closed_ || !finishedState(state)) co_return;
    // A new close starts the count of cut-off jobs afresh.
    co_await self->writeQuietly([download](PostState& s) { s.setPostStarts(download, 0); });
    std::optional<PostInfo> info;
    try {
      info = co_await self->postInfo(download);
    } catch (const std::exception&) {
      co_return;
    }
    if (!hasOptions(info)) co_return;
    // The stage tells two kinds of close apart. After a repair round the count of rounds is kept,
    // so the limit in process holds; any other close begins again at 0.
    if (info->stage == PostStage::fetchingRepairFiles) {
      const bool verify = info->options->contains(PostOptions::verify());
      co_await self->setStageQuietly(download, verify ? PostStage::checking : PostStage::waiting);
    } else {
      co_await self->writeQuietly([download](PostState& s) { s.setPostRounds(download, 0); });
      co_await self->setStageQuietly(download, PostStage::waiting);
    }
    // closed_ is tested again because close may have run during the awaits. A held download keeps
    // its stored stage but is not queued here.
    if (self->held_->contains(download) || self->closed_) co_return;
    self->enqueue(download);
  });
}

// Takes up listed work that is neither queued nor running here. Waiting downloads are queued as
// they are; a stored busy stage means that a job was cut off, which is counted.
Task<void> PostProcessor::resume() {
  co_await run([self = shared_from_this()]() -> Task<void> {
    if (self->closed_) co_return;
    std::vector<std::pair<std::int64_t, std::optional<PostStage>>> list;
    try {
      list = co_await self->db_->perform([](Database& db) { return PostState(db).postResumeList(); });
    } catch (const std::exception&) {
      co_return;
    }
    for (const auto& [download, stage] : list) {
      if (self->closed_) co_return;
      if (self->queuedOrRunning(download)) continue;
      // A download that is still being fetched is left to downloadClosed.
      if (co_await self->downloadBusy(download)) continue;
      if (stage == PostStage::waiting) {
        if (!self->held_->contains(download)) self->enqueue(download);
        continue;
      }
      if (stage == PostStage::checking || stage == PostStage::repairing || stage == PostStage::unpacking) {
        // With 0 stored this gives 1 and another try; with 1 stored it gives 2 and the download is
        // stopped, so one that ends the program each time is not tried for ever. A count that
        // cannot be read is taken as a first start.
        std::int64_t starts = 1;
        try {
          starts = co_await self->db_->perform([download](Database& db) { return PostState(db).postStarts(download); }) + 1;
        } catch (const std::exception&) {
          starts = 1;
        }
        // Written before the job is queued; counted later, the start would be lost if the job
        // ended the program again.
        co_await self->writeQuietly([download, starts](PostState& s) { s.setPostStarts(download, starts); });
        if (starts >= 2) {
          co_await self->setStageQuietly(download, PostStage::stopped, std::string(PostWords::stoppedAfterCrashes));
          if (self->activity_) {
            self->activity_->post("A download was not continued: Veldrian closed unexpectedly twice while working on it.");
          }
          continue;
        }
      }
      // none, fetchingRepairFiles, or a busy stage found for the first time.
      co_await self->setStageQuietly(download, PostStage::waiting);
      if (!self->held_->contains(download) && !self->closed_ && !self->queuedOrRunning(download)) self->enqueue(download);
    }
  });
}

Task<void> PostProcessor::retry(std::int64_t download, std::optional<PostOptions> options) {
  co_await run([self = shared_from_this(), download, options]() -> Task<void> {
    if (self->closed_ || self->queuedOrRunning(download)) co_return;
    // The claim marks the download as held while the awaits below run. Release gives it back on
    // every way out, on success only after the download is queued.
    if (!self->held_->claim({download})) co_return;
    struct Release {
      std::shared_ptr<HeldDownloads> held;
      std::int64_t id;
      ~Release() { held->release(std::vector<std::int64_t>{id}); }
    } release{self->held_, download};
    try {
      const auto info = co_await self->postInfo(download);
      if (!info || !finishedState(info->state)) co_return;
      if (options && !options->empty()) {
        co_await self->writeQuietly([download, o = *options](PostState& s) { s.setPostOptions(download, o); });
      }
      // Read back because the quiet write may have failed: what counts is the options the job will
      // find in the database.
      const auto again = co_await self->postInfo(download);
      if (!hasOptions(again) || self->closed_ || self->queuedOrRunning(download)) co_return;
    } catch (const std::exception&) {
      co_return;
    }
    co_await self->writeQuietly([download](PostState& s) {
      s.setPostRounds(download, 0);
      s.setPostStarts(download, 0);
    });
    co_await self->setStageQuietly(download, PostStage::waiting);
    self->enqueue(download);
  });
}

// True means that the run was stored and queued, not that it succeeded. Each refusal gives false.
Task<bool> PostProcessor::runOnce(std::int64_t download, PostOptions options) {
  co_return co_await run([self = shared_from_this(), download, options]() -> Task<bool> {
    if (self->closed_ || options.empty() || self->queuedOrRunning(download)) co_return false;
    if (!self->held_->claim({download})) co_return false;
    struct Release {
      std::shared_ptr<HeldDownloads> held;
      std::int64_t id;
      ~Release() { held->release(std::vector<std::int64_t>{id}); }
    } release{self->held_, download};
    std::optional<PostInfo> info;
    try {
      info = co_await self->postInfo(download);
    } catch (const std::exception&) {
      co_return false;
    }
    if (!info || !finishedState(info->state)) co_return false;
    // Without a stored stage the download counts as idle. One whose stage says that work is
    // pending or under way is refused, even if it is not in the queue.
    const auto stage = info->stage.value_or(PostStage::none);
    if (stage == PostStage::waiting || stage == PostStage::checking || stage == PostStage::repairing ||
        stage == PostStage::unpacking || stage == PostStage::fetchingRepairFiles) {
      co_return false;
    }
    if (co_await self->downloadBusy(download)) co_return false;
    if (self->closed_ || self->queuedOrRunning(download)) co_return false;
    // The job reads its options from the database, so it must not be queued when this write
    // failed.
    const bool stored = co_await self->writeQuietly([download, options](PostState& s) {
      s.setPostOnce(download, options);
      s.setPostRounds(download, 0);
      s.setPostStarts(download, 0);
      s.setPostStage(download, PostStage::waiting, std::nullopt);
    });
    if (!stored) co_return false;
    self->enqueue(download);
    co_return true;
  });
}

Task<void> PostProcessor::stop(std::int64_t download) {
  co_await run([self = shared_from_this(), download]() -> Task<void> {
    if (self->running_ && self->running_->id == download) {
      self->stopAs_[download] = PostStage::stopped;
      // Copied out because runJob clears running_ before it settles ended; after the wait running_
      // may be empty or belong to another job.
      const OneShot<void> ended = self->running_->ended;
      self->running_->cancel.cancel();
      co_await ended.wait();
    } else if (const auto it = std::find(self->queue_.begin(), self->queue_.end(), download); it != self->queue_.end()) {
      // No job will run for a download that was only queued, so its stage is stored and its
      // waiters are woken here.
      self->queue_.erase(it);
      co_await self->setStageQuietly(download, PostStage::stopped);
      self->wakeWaiters(download);
    }
  });
}

Task<void> PostProcessor::close() {
  co_await run([self = shared_from_this()]() -> Task<void> {
    // Set first, so that startNext, called at the end of the running job, starts nothing more.
    // Queued downloads leave memory only; their stored stage stays for resume.
    self->closed_ = true;
    self->queue_.clear();
    if (self->running_) {
      // With waiting stored, resume queues the download again without counting the interruption as
      // a cut-off start.
      self->stopAs_[self->running_->id] = PostStage::waiting;
      const OneShot<void> ended = self->running_->ended;
      self->running_->cancel.cancel();
      co_await ended.wait();
    }
    // runJob wakes only the waiters of its own download; those of the dropped queue entries would
    // otherwise wait for ever.
    auto waiters = std::move(self->idle_);
    self->idle_.clear();
    for (auto& [id, list] : waiters) {
      for (const OneShot<void>& waiter : list) waiter.settle();
    }
  });
}

// Loops because a job may start the download again and its close may queue another job. It returns
// when the download is neither queued, running nor busy, or when the processor is closed.
Task<void> PostProcessor::wait(std::int64_t download) {
  co_await run([self = shared_from_this(), download]() -> Task<void> {
    for (;;) {
      if (self->downloads_) co_await self->downloads_->waitIdle(download);
      if (self->closed_) co_return;
      if (self->queuedOrRunning(download)) {
        OneShot<void> idle;
        self->idle_[download].push_back(idle);
        co_await idle.wait();
        continue;
      }
      if (!(co_await self->downloadBusy(download))) co_return;
    }
  });
}

// The callback holds the box weakly and so does not keep it alive; with the box or its processor
// gone, it does nothing.
std::function<Task<void>(std::int64_t, DownloadState)> PostBox::closingCallback(std::weak_ptr<PostBox> box) {
  return [box = std::move(box)](std::int64_t download, DownloadState state) -> Task<void> {
    std::shared_ptr<PostProcessor> processor;
    if (const auto held = box.lock()) processor = held->processor();
    if (processor) co_await processor->downloadClosed(download, state);
  };
}

}  // namespace plimsa
