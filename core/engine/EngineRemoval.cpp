// Removing a group's stored headers, and putting sets of one series together.
//
// A removal is one background task per group that survives an interruption: what is left to
// do lives in the library's `removals` row (phase "headers", "moved", or the archive phases
// "folder", "trash", "rows"), and an unfinished row is taken up again by settleRemoval or
// finishRemovals after the next start. The running tasks are kept in a small lock-guarded
// record apart from the engine, holding only what the removals use, so that a removal never
// keeps the engine itself alive and a batch never holds up another engine call.
#include <syslog.h>

#include <asio/post.hpp>

#include "core/archive/store/ArchiveReadyFolder.h"
#include "core/archive/store/ArchiveRemoval.h"
#include "core/article/ThumbnailStore.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/base/concurrency/Offload.h"
#include "core/engine/Engine.h"
#include "core/ingest/LibraryIngest.h"

namespace plimsa {
namespace {

Task<void> yieldNow() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Not a std::exception: there are no words of its own.
    return "unknown error";
  }
}

}  // namespace

struct Engine::Removals : std::enable_shared_from_this<Engine::Removals> {
  struct Run {
    std::int64_t number = 0;
    OneShot<void> ended;
    CancelSource cancel;
  };

  std::shared_ptr<Database> db;
  std::shared_ptr<ThumbnailStore> thumbs;
  std::shared_ptr<ActivityCenter> activity;
  asio::any_io_executor work;
  asio::any_io_executor files;
  std::function<void(const std::string&)> probe;
  CancelRegistration onEngineEnd;

  std::mutex lock;
  std::map<std::int64_t, Run> runs;
  std::int64_t nextRun = 0;
  bool stopped = false;

  void tell(const std::string& step) const {
    if (probe) probe(step);
  }

  ArchiveRemoval archive() {
    ArchiveRemoval::Parts parts;
    parts.db = db;
    parts.removePictures = [thumbs = thumbs](std::vector<std::string> keys) -> Task<void> {
      co_await thumbs->removeFiles(std::move(keys));
    };
    parts.waitForLibrary = [self = shared_from_this()](CancelToken token) -> Task<void> {
      co_await self->waitForLibrary(token);
    };
    parts.files = files;
    parts.probe = probe;
    return ArchiveRemoval(std::move(parts));
  }

  Task<void> waitForLibrary(CancelToken token) {
    Database::WaitNotice notice;
    notice.post = [activity = activity](const std::string& text) { activity->post(text); };
    notice.clear = [activity = activity](const std::string& text) { activity->clearEvent(text); };
    co_await db->waitForLibrary(std::move(notice), token);
  }

  std::optional<OneShot<void>> running(std::int64_t group) {
    std::lock_guard guard(lock);
    const auto it = runs.find(group);
    if (it == runs.end()) return std::nullopt;
    return it->second.ended;
  }

  // The group's running task, or a new one; a second request joins the first (and its
  // progress function is not used).
  OneShot<void> runFor(std::int64_t group, RemovalProgress progress) {
    std::lock_guard guard(lock);
    if (const auto it = runs.find(group); it != runs.end()) return it->second.ended;
    if (stopped) {
      OneShot<void> refused;
      refused.fail(std::make_exception_ptr(PlimsaError::invalid(EngineWords::shutDown)));
      return refused;
    }
    Run run;
    run.number = nextRun++;
    runs.emplace(group, run);
    asio::co_spawn(
        work,
        [self = shared_from_this(), group, progress = std::move(progress), token = run.cancel.token()]() -> Task<void> {
          co_await self->perform(group, progress, token);
        },
        [self = shared_from_this(), group, run](std::exception_ptr error) {
          {
            std::lock_guard guard(self->lock);
            if (const auto it = self->runs.find(group); it != self->runs.end() && it->second.number == run.number) {
              self->runs.erase(it);
            }
          }
          if (error) {
            run.ended.fail(error);
          } else {
            run.ended.settle();
          }
        });
    return run.ended;
  }

  void cancelAll() {
    std::lock_guard guard(lock);
    stopped = true;
    for (auto& [group, run] : runs) run.cancel.cancel();
  }

  Task<std::optional<std::string>> storedPhase(std::int64_t group) {
    co_return co_await db->perform([group](Database& d) {
      Statement& s = d.prepared("SELECT phase FROM removals WHERE group_id=?");
      s.bindInt(1, group);
      return query::firstText(s);
    });
  }

  // The body of a removal task.
  Task<void> perform(std::int64_t group, RemovalProgress progress, CancelToken token) {
    const auto phase = co_await storedPhase(group);
    if (!phase) co_return;
    co_await thumbs->forgetAll();
    std::exception_ptr failure;
    try {
      if (*phase == "moved" || *phase == "headers") {
        co_await removeStoredHeaders(group, progress, *phase == "moved", token);
      } else {
        // An archive removal: its folder, the headers the library may still hold, then the
        // archive's own rows, which end the removal together with its removals row.
        auto steps = archive();
        co_await steps.continueRemoval(group, *phase, true, token);
        co_await removeStoredHeaders(group, progress, false, token);
        co_await steps.removeRows(group, token);
      }
      // Tidy the library file.
      for (;;) {
        token.throwIfCancelled();
        co_await waitForLibrary(token);
        co_await yieldNow();
        if (!co_await db->perform([](Database& d) { return d.vacuumStep(); })) break;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Card pictures asked for while rows went are not recorded.
    co_await thumbs->forgetAll();
    if (failure) std::rethrow_exception(failure);
  }

  Task<void> removeStoredHeaders(std::int64_t group, RemovalProgress progress, bool moved, CancelToken token) {
    token.throwIfCancelled();
    std::int64_t total = 0;
    for (;;) {
      co_await waitForLibrary(token);
      const std::int64_t removed =
          co_await db->perform([group, moved](Database& d) { return d.removeFilesStep(group, moved); });
      if (removed == 0) break;
      total += removed;
      if (progress) progress(total);
      tell("files");
      co_await yieldNow();
      token.throwIfCancelled();
    }
    std::vector<std::string> keys;
    try {
      keys = co_await thumbs->cardPictureKeys(group, moved);
    } catch (const std::exception&) {
      keys.clear();  // the pictures stay in the cache until its sweep
    }
    for (;;) {
      token.throwIfCancelled();
      co_await waitForLibrary(token);
      co_await yieldNow();
      const bool more = co_await db->perform([group, moved](Database& d) { return d.removeRowsStep(group, moved); });
      tell("sets");
      if (!more) break;
    }
    if (!keys.empty()) co_await thumbs->removeFiles(std::move(keys));
  }
};

std::shared_ptr<Engine::Removals> Engine::makeRemovals() {
  auto made = std::make_shared<Removals>();
  made->db = db_;
  made->thumbs = thumbs_;
  made->activity = activity_;
  made->work = executors_->work();
  made->files = executors_->offload();
  made->probe = config_.testRemovalProbe;
  made->onEngineEnd = life_.token().onCancel([weak = std::weak_ptr(made)] {
    if (auto removals = weak.lock()) removals->cancelAll();
  });
  return made;
}

Task<void> Engine::stopRemovals() {
  auto removals = removals_;
  if (!removals) co_return;
  removals->cancelAll();
  std::vector<OneShot<void>> running;
  {
    std::lock_guard guard(removals->lock);
    for (auto& [group, run] : removals->runs) running.push_back(run.ended);
  }
  for (auto& ended : running) {
    try {
      co_await ended.wait();
    } catch (...) {
      // Stopped removals keep their rows for the next start.
    }
  }
}

Task<void> Engine::removeHeaders(std::int64_t group, RemovalProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto removals = removals_;
  auto db = db_;
  co_await removals->thumbs->forgetAll();
  std::exception_ptr failure;
  try {
    const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
    if (!row) {
      co_await db->perform([group](Database& d) { d.beginHeaderRemoval(group); });
      co_await removals->runFor(group, std::move(progress)).wait();
    } else {
      co_await settleRemoval(group);
      const auto path = co_await db->perform([group](Database& d) { return d.beginArchiveRemoval(group); });
      if (path) {
        co_await removals->archive().continueRemoval(group, "folder", false);
        // The slow phases go on in the background; settleRemoval waits for them.
        removals->runFor(group, {});
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await removals->thumbs->forgetAll();
  if (failure) std::rethrow_exception(failure);
}

Task<void> Engine::settleRemoval(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto removals = removals_;
  if (auto running = removals->running(group)) {
    co_await running->wait();
    co_return;
  }
  if (co_await removals->storedPhase(group)) co_await removals->runFor(group, {}).wait();
}

Task<void> Engine::finishRemovals() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto removals = removals_;
  auto db = db_;
  const auto stored = co_await db->perform([](Database& d) { return d.archiveRemovals(); });
  for (const auto& [group, phase] : stored) co_await removals->runFor(group, {}).wait();
}

Task<void> Engine::removeArchive(std::int64_t group, bool wait) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto removals = removals_;
  auto db = db_;
  co_await settleRemoval(group);
  const auto path = co_await db->perform([group](Database& d) { return d.beginArchiveRemoval(group); });
  if (!path) co_return;
  co_await removals->archive().continueRemoval(group, "folder", false);
  auto run = removals->runFor(group, {});
  if (wait) co_await run.wait();
}

Task<void> Engine::finishArchiveRemovals() { co_await finishRemovals(); }

Task<std::optional<ArchiveLocation>> Engine::archiveLocation(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row) co_return std::nullopt;
  // The folder, its volume and its meta file are looked at on the engine's blocking pool.
  co_return co_await Offload::run(
      [row = *row](const Offload::CancelCheck&) { return std::optional<ArchiveLocation>(ArchiveLocation::resolve(row)); },
      {}, executors_->offload());
}

std::filesystem::path Engine::readyArchiveFolder(const ArchiveGroupRow& row) { return ArchiveReadyFolder::of(row); }

Task<RegroupStep> Engine::regroupSeriesStep() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto removals = removals_;
  auto db = db_;
  co_await removals->waitForLibrary({});
  std::exception_ptr first;
  RegroupStep step;
  try {
    step = co_await db->perform([](Database& d) { return LibraryIngest::of(d).regroupSeriesStep(300, false); });
  } catch (...) {
    first = std::current_exception();
  }
  if (first) {
    // Once more on a single set, leaving a set that fails as it is.
    step = co_await db->perform([](Database& d) { return LibraryIngest::of(d).regroupSeriesStep(1, true); });
    if (step.skipped >= 1) {
      ::syslog(LOG_NOTICE, "Veldrian: a set was left as it is while older sets were put together: %s",
               describe(first).c_str());
    }
  }
  auto keys = co_await db->perform([](Database& d) { return LibraryIngest::of(d).takeOrphanPictures(); });
  if (!keys.empty()) co_await removals->thumbs->removeFiles(std::move(keys));
  co_return step;
}

Task<std::int64_t> Engine::regroupSeries(CancelToken token) {
  const auto self = holdUntilAnswered();
  std::int64_t total = 0;
  for (;;) {
    if (token.cancelled()) co_return total;
    const RegroupStep step = co_await regroupSeriesStep();
    total += step.merged;
    if (step.done) co_return total;
    co_await yieldNow();
  }
}

}  // namespace plimsa
