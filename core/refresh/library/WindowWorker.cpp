#include "core/refresh/library/WindowWorker.h"

#include "core/base/Error.h"
#include "core/base/concurrency/RunOn.h"
#include "core/base/text/OutsideText.h"
#include "core/base/concurrency/TaskGroup.h"
#include "core/headers/IngestLine.h"
#include "core/net/door/DoorError.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/refresh/FetchWords.h"
#include "core/refresh/WindowHandoff.h"

namespace plimsa {
namespace {

using Job = WindowBoard::Job;
using Outcome = WindowBoard::FailureOutcome;

// A server's answer text inside an error that ends a refresh reaches sentences and the fetch
// job's stored reason: it keeps no control characters and a bounded length.
std::exception_ptr withBoundedServerText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    switch (e.kind()) {
      case DoorError::Kind::refused:
        return std::make_exception_ptr(DoorError::refused(static_cast<int>(e.code()), outsideText(e.text())));
      case DoorError::Kind::unexpected:
        return std::make_exception_ptr(
            DoorError::unexpected(static_cast<int>(e.code()), outsideText(e.text())));
      case DoorError::Kind::noSuchGroup:
        return std::make_exception_ptr(DoorError::noSuchGroup(outsideText(e.text())));
      default:
        return error;
    }
  } catch (...) {
    // Any other error is passed on unchanged.
    return error;
  }
}

class Worker {
 public:
  Worker(WindowWorkerSetup setup, int number, CancelToken token)
      : s_(std::move(setup)), number_(number), token_(std::move(token)) {}

  template <class F>
  auto board(F body) -> Task<std::invoke_result_t<F&, WindowBoard&>> {
    return s_.board->perform(std::move(body));
  }

  Task<void> run() {
    for (;;) {
      if (token_.cancelled()) {
        // A connection kept across the last step goes back too: a pool that still counts
        // it as lent would never hand it to the next refresh.
        co_await releaseHeld();
        co_return co_await end(nullptr);
      }
      // Above the connection target a worker holds no connection and waits for the target
      // to rise, unless nothing is left to fetch.
      auto aside = co_await board([n = number_](WindowBoard& b) { return b.standsAside(n); });
      if (aside.aside) {
        co_await releaseHeld();
        co_await waitFor(aside.wake);
        continue;
      }
      // The window first, then the connection: a worker opens one only for a window it has
      // in hand, so that workers who would find nothing left open nothing.
      Job job = co_await board([](WindowBoard& b) { return b.nextJob(); });
      if (job.kind == Job::Kind::done) {
        co_await releaseHeld();
        co_return co_await end(nullptr);
      }
      if (job.kind == Job::Kind::wait) {
        co_await waitFor(job.wake);
        if (!client_) continue;
      } else {
        if (!client_) {
          std::exception_ptr error;
          try {
            client_ = co_await s_.pool->acquire(s_.party, ConnectionPool::Priority::headers, false, std::nullopt, token_);
          } catch (...) {
            error = std::current_exception();
          }
          if (error) {
            co_await board([index = job.index](WindowBoard& b) { b.abandon(index); });
            co_return co_await end(isCancelled(error) || token_.cancelled() ? nullptr : withBoundedServerText(error));
          }
          co_await board([index = job.index](WindowBoard& b) { b.begun(index); });
        }
        WindowResult result = co_await ask(job);
        if (!co_await settle(job, std::move(result))) co_return;
        if (!client_) continue;
      }
      // Keeping the connection: unless the run ends, or the pool wants it for another party.
      if (token_.cancelled()) {
        co_await releaseHeld();
        co_return co_await end(nullptr);
      }
      if (co_await s_.pool->giveBackIfAsked(client_, s_.party)) client_.reset();
    }
  }

 private:

  Task<void> end(std::exception_ptr error) {
    co_await board([n = number_, error](WindowBoard& b) { return b.workerEnded(n, error); });
  }

  Task<void> releaseHeld() {
    if (!client_) co_return;
    auto client = std::move(client_);
    client_.reset();
    co_await s_.pool->release(client);
  }

  // A cancelled wait only brings the loop back to its start, which ends the worker.
  Task<void> waitFor(const WindowBoard::Wake& wake) {
    try {
      co_await waitForChange(wake.change, wake.until, s_.clock, token_);
    } catch (const Cancelled&) {
    }
  }

  void post(const std::string& sentence) {
    if (s_.activity) s_.activity->post(sentence);
  }

  // One window on the held connection: the reader and the silence watch race to settle the
  // handoff, and cancellation of the worker settles it as abandoned. The reader is never
  // cancelled; it is awaited before the outcome is handed on, so the connection is either
  // back with this worker or back in the pool.
  Task<WindowResult> ask(const Job& job) {
    auto handoff = std::make_shared<WindowHandoff>();
    auto client = client_;
    const auto executor = co_await asio::this_coro::executor;
    CancelSource watchStop;
    // The progress shows this copy's lines as they come, not only once its answer ends.
    tally_ = std::make_shared<OverviewTally>();
    co_await board([index = job.index, tally = tally_](WindowBoard& b) { b.reading(index, tally); });
    WindowRead read{job.span.lo, job.span.hi, job.plain, job.again, s_.group, client, s_.pool, handoff,
                    s_.drainSeconds, s_.clock, tally_};
    // The children hear of no cancellation through the group: the watch has its own stop
    // and the reader always runs to its end.
    WindowResult result = co_await withTaskGroup<void>(
        executor, CancelToken{}, [&](TaskGroup<void>& tasks) -> Task<WindowResult> {
          tasks.spawn([read](CancelToken) { return readWindow(read); });
          tasks.spawn([handoff, client, deadline = job.deadline, clock = s_.clock,
                       stop = watchStop.token()](CancelToken) {
            return watchSilence(handoff, client->received(), client, deadline, clock, stop);
          });
          auto registration = token_.onCancel([handoff] { handoff->settle(WindowResult::ofAbandoned(), true); });
          WindowResult outcome = co_await handoff->outcome();
          registration.reset();
          watchStop.cancel();
          if (outcome.kind == WindowResult::Kind::abandoned) {
            // The reader drains the rest of the answer within the drain time, unless it is gone.
            client->finishing([handoff] { return handoff->readerLeft(); }, s_.drainSeconds);
          }
          try {
            co_await tasks.waitAll();
          } catch (...) {
            // The watch ends with the stop or its own error; the outcome is already decided.
          }
          co_return outcome;
        });
    co_return result;
  }

  // The window's lines read and keyed on the work pool, each worker its own window, so that
  // the library's single writer only looks up and writes. Nothing when that could not be
  // done: the writer then reads the lines itself.
  Task<std::shared_ptr<const std::vector<IngestLine>>> readLines(const std::vector<LineBatch>& batches) {
    if (batches.empty()) co_return nullptr;
    try {
      co_return co_await runOn(s_.work,
                               [&batches]() -> Task<std::shared_ptr<const std::vector<IngestLine>>> {
                                 co_return std::make_shared<const std::vector<IngestLine>>(IngestLine::readAll(batches));
                               });
    } catch (const std::bad_alloc&) {
      co_return nullptr;
    } catch (const Cancelled&) {
      co_return nullptr;
    }
  }

  // Acts on an ask's outcome; false when the worker has ended.
  Task<bool> settle(const Job& job, WindowResult result) {
    const auto index = job.index;
    // A copy that failed or was given up brought nothing the progress may count.
    if (result.kind != WindowResult::Kind::fetched)
      co_await board([index, tally = std::move(tally_)](WindowBoard& b) { b.notReading(index, tally); });
    switch (result.kind) {
      case WindowResult::Kind::fetched: {
        FetchedWindow fetched = std::move(*result.fetched);
        fetched.read = co_await readLines(fetched.batches);
        co_await board([index, fetched = std::move(fetched)](WindowBoard& b) mutable {
          return b.fetched(index, std::move(fetched));
        });
        co_return true;
      }
      case WindowResult::Kind::abandoned:
        client_.reset();  // the reader gives it back
        co_await board([index](WindowBoard& b) { b.abandon(index); });
        co_await end(nullptr);
        co_return false;
      case WindowResult::Kind::failed:
        break;
    }
    const auto error = result.error;
    bool silent = false;
    try {
      std::rethrow_exception(error);
    } catch (const WindowSilence&) {
      silent = true;
    } catch (...) {
      // Any other failure is not the watch's: it is handled below.
    }
    if (silent) {
      // The watch closed the connection and the reader gave it back.
      client_.reset();
      if (token_.cancelled()) {
        co_await board([index](WindowBoard& b) { b.abandon(index); });
        co_await end(nullptr);
        co_return false;
      }
      auto timeout = std::make_exception_ptr(DoorError::timeout("reading"));
      const auto outcome = co_await board([index, timeout](WindowBoard& b) { return b.failed(index, true, timeout); });
      postAbout(outcome, FetchWords::silentRetry(job.deadline));
      co_return true;
    }
    co_await releaseHeld();
    if (isCancelled(error) || token_.cancelled()) {
      co_await board([index](WindowBoard& b) { b.abandon(index); });
      co_await end(nullptr);
      co_return false;
    }
    if (!isRetryableFetchError(error)) {
      const auto bounded = withBoundedServerText(error);
      co_await board([bounded](WindowBoard& b) { b.fail(bounded); });
      co_await end(bounded);
      co_return false;
    }
    const auto outcome = co_await board([index, error](WindowBoard& b) { return b.failed(index, false, error); });
    // Any failure but a timeout is told as a lost connection.
    const bool timedOut = DoorError::kindOf(error) == DoorError::Kind::timeout;
    postAbout(outcome, timedOut ? FetchWords::timeoutRetry(s_.readTimeout, outcome.attempt, outcome.of)
                                : FetchWords::lostRetry(s_.serverName, outcome.attempt, outcome.of));
    if (outcome.kind == Outcome::Kind::retry && outcome.after > 0) {
      try {
        co_await s_.clock->sleepFor(
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(outcome.after)), token_);
      } catch (const Cancelled&) {
      }
    }
    co_return true;
  }

  void postAbout(const Outcome& outcome, const std::string& retrySentence) {
    switch (outcome.kind) {
      case Outcome::Kind::retry: post(retrySentence); break;
      case Outcome::Kind::hole: post(FetchWords::hole); break;
      case Outcome::Kind::lastRound: post(FetchWords::lastRound); break;
      case Outcome::Kind::noChange: break;
    }
  }

  WindowWorkerSetup s_;
  const int number_;
  const CancelToken token_;
  std::shared_ptr<NNTPClient> client_;
  std::shared_ptr<OverviewTally> tally_;  // the current ask's
};

}  // namespace

bool isRetryableFetchError(const std::exception_ptr& error) noexcept {
  // Anything but a door error that broke off ends the window.
  const auto kind = DoorError::kindOf(error);
  return kind && DoorError::brokeOff(*kind);
}

Task<void> windowWorker(WindowWorkerSetup setup, int number, CancelToken token) {
  Worker worker(std::move(setup), number, std::move(token));
  co_await worker.run();
}

}  // namespace plimsa
