// The crew and its workers: each worker asks the scheduler for parts, keeps one connection
// of its lane, asks the server for the bodies (one at a time or pipelined), hands bodies to
// the decode slots and turns every error into a verdict.
#include "core/download/DownloadEngine.h"

#include "core/base/concurrency/OneShot.h"
#include "core/download/BackupHealth.h"
#include "core/download/DecodeGate.h"
#include "core/net/MessageID.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/PlimsaMessage.h"

#include <algorithm>
#include <deque>

namespace plimsa {
namespace {

constexpr const char* kParty = "download";
using Priority = ConnectionPool::Priority;

// Door errors after which asking the main server again soon is pointless.
bool refusesService(DoorError::Kind kind) {
  switch (kind) {
    case DoorError::Kind::refused:
    case DoorError::Kind::loginRejected:
    case DoorError::Kind::directNotAllowed:
    case DoorError::Kind::tlsFailed:
    case DoorError::Kind::certificateNotAccepted:
    case DoorError::Kind::hostNotFound:
    case DoorError::Kind::notRunning:
    case DoorError::Kind::loginRequired:
    case DoorError::Kind::passwordNeededAgain:
    case DoorError::Kind::passwordMissing:
      return true;
    default:
      return false;
  }
}

// A server's request for a login that no stored login answers.
bool isLoginWanted(DoorError::Kind kind) {
  return kind == DoorError::Kind::loginRequired || kind == DoorError::Kind::passwordMissing;
}

class Worker {
 public:
  Worker(int lane, int number, int generation, DownloadContext context)
      : lane_(lane),
        number_(number),
        generation_(generation),
        context_(std::move(context)),
        server_(context_.servers[static_cast<std::size_t>(lane)]),
        scheduler_(*context_.scheduler) {
    const auto& depth = server_.config.pipelineDepth;
    depth_ = depth ? std::clamp(*depth, 1, 3) : 1;
    capacity_ = depth ? depth_ : 1;
    pipelines_ = depth && depth_ >= 2;
  }

  Task<void> run() {
    co_await scheduler_.link(number_, hold_);
    for (;;) {
      if (hand_.empty()) {
        stopTopping_ = false;
        if (auto client = hold_->take()) {
          if (!co_await server_.pool->giveBackIfAsked(client, std::string(kParty))) hold_->put(std::move(client));
        }
      } else if (pipelines_ && !stopTopping_) {
        stopTopping_ = co_await server_.pool->wouldGiveBack(std::string(kParty), Priority::download);
      }
      if (static_cast<int>(hand_.size()) < capacity_ && !stopTopping_) {
        if (!co_await ask()) co_return;
      } else if (!hand_.empty()) {
        co_await workOnOldest();
      }
    }
  }

 private:
  std::vector<std::int64_t> holding() const {
    std::vector<std::int64_t> ids;
    for (const auto& job : hand_) ids.push_back(job.download);
    return ids;
  }

  Task<void> giveBackConnection() {
    if (auto client = hold_->take()) co_await server_.pool->release(std::move(client));
  }

  // One round of asking for a job; false when the worker ends.
  Task<bool> ask() {
    if (lane_ == 0 && hand_.empty() && !hold_->holds() && !placed_) {
      const auto outlook = co_await scheduler_.hasWork(generation_);
      if (outlook == WorkOutlook::workReady) {
        placed_ = co_await server_.pool->downloadPlace(0.5);
        if (!placed_) co_return true;  // asks the outlook again
      }
    }
    Next next = co_await scheduler_.next(lane_, generation_, number_, holding());
    if (placed_ && next.kind != Next::Kind::job) {
      co_await server_.pool->downloadPlaceUnused();
      placed_ = false;
    }
    switch (next.kind) {
      case Next::Kind::job:
        co_await take(std::move(next.job));
        co_return true;
      case Next::Kind::wait:
        if (!hand_.empty()) {
          co_await workOnOldest();
          co_return true;
        }
        if (!next.keepLease) co_await giveBackConnection();
        co_await scheduler_.park(lane_, generation_, next.ticket);
        co_return true;
      case Next::Kind::end:
        if (!hand_.empty()) {
          co_await workOnOldest();
          co_return true;
        }
        co_await giveBackConnection();
        co_await scheduler_.unlink(number_);
        co_return false;
    }
    co_return true;
  }

  Task<void> report(const PartJob& job, PartVerdict verdict) { co_await scheduler_.report(job, std::move(verdict)); }

  // A report task: passes the part on (on the work pool, since it may write) and reports,
  // while the worker goes on at once.
  void startPassOn(PartJob job) {
    asio::co_spawn(
        context_.work,
        [job = std::move(job), context = context_]() -> Task<void> {
          auto verdict = co_await passOn(job, context);
          co_await context.scheduler->report(job, std::move(verdict));
        },
        [](std::exception_ptr error) {
          if (error) reportDetachedFailure(error);
        });
  }

  // A job the scheduler handed out: get a connection when there is none, then send it
  // ahead (pipelining) or keep it in the hand.
  Task<void> take(PartJob job) {
    const bool placed = std::exchange(placed_, false);
    if (!hold_->holds()) {
      if (lane_ != 0 && context_.health->isDown(server_.config.id)) {
        startPassOn(std::move(job));
        co_return;
      }
      auto outcome = co_await connect(job, placed);
      if (outcome.passOn) {
        startPassOn(std::move(job));
        co_return;
      }
      if (outcome.verdict) {
        co_await report(job, std::move(*outcome.verdict));
        co_return;
      }
      if (!co_await scheduler_.fetching(job.download)) {
        co_await report(job, Verdict::Dropped{});
        co_return;
      }
    }
    if (pipelines_) {
      const auto client = currentClient();
      std::exception_ptr failed;
      try {
        if (!client) throw DoorError::closed();
        co_await client->sendBody(job.seg.messageID, job.seg.fileName);
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        co_await sendFailed(std::move(job), failed);
        co_return;
      }
    }
    hand_.push_back(std::move(job));
  }

  std::shared_ptr<NNTPClient> currentClient() {
    std::lock_guard g(hold_->lock);
    return hold_->held;
  }

  // How a connection request for a job ended: connected (the client is in the hold), or the
  // job's verdict, or the job is to move on to the next server.
  struct Connected {
    std::optional<PartVerdict> verdict;
    bool passOn = false;
  };

  Task<Connected> connect(const PartJob& job, bool placed) {
    for (;;) {
      CancelSource attempt;
      {
        std::lock_guard g(hold_->lock);
        hold_->attempt = attempt;
      }
      std::shared_ptr<NNTPClient> client;
      std::exception_ptr failure;
      try {
        const std::optional<double> handBack =
            lane_ == 0 ? std::optional<double>(context_.tuning.placePatience) : std::nullopt;
        client = co_await server_.pool->acquire(std::string(kParty), Priority::download, placed, handBack,
                                                attempt.token());
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard g(hold_->lock);
        hold_->attempt.reset();
      }
      placed = false;
      if (!failure && attempt.cancelled()) {
        // The stop came as the connection arrived: give it back unused.
        co_await server_.pool->release(std::move(client));
        co_return Connected{Verdict::Dropped{}};
      }
      if (!failure) {
        hold_->put(std::move(client));
        failures_ = 0;
        co_return Connected{};
      }
      try {
        std::rethrow_exception(failure);
      } catch (const Cancelled&) {
        co_return Connected{Verdict::Dropped{}};
      } catch (const ConnectionPool::NoPlace&) {
        co_return Connected{Verdict::Again{job}};
      } catch (const DoorError& e) {
        if (lane_ != 0) {
          context_.health->markDown(server_.config.id);
          co_return Connected{std::nullopt, true};
        }
        if (refusesService(e.kind()) || failures_ >= static_cast<int>(context_.tuning.retryDelays.size()))
          co_return Connected{Verdict::Door{e.sentence(server_.config)}};
      } catch (const std::exception& e) {
        co_return Connected{Verdict::Fatal{plimsaMessage(e)}};
      } catch (...) {
        co_return Connected{Verdict::Fatal{plimsaMessage(std::current_exception())}};
      }
      // A timed retry of the request on the main server.
      const double delay = context_.tuning.retryDelays[static_cast<std::size_t>(failures_++)];
      if (delay > 0) {
        const auto until = context_.clock->now() + Clock::seconds(delay);
        while (context_.clock->now() < until) {
          const auto step = std::min(until - context_.clock->now(), Clock::seconds(0.25));
          co_await context_.clock->sleepFor(step);
          if (!co_await scheduler_.fetching(job.download)) co_return Connected{Verdict::Dropped{}};
        }
      }
    }
  }

  // Table of a pipelined BODY that could not be sent.
  Task<void> sendFailed(PartJob job, std::exception_ptr failure) {
    bool lineNotAllowed = false;
    try {
      std::rethrow_exception(failure);
    } catch (const DoorError& e) {
      lineNotAllowed = e.kind() == DoorError::Kind::lineNotAllowed;
    } catch (...) {
      // Any other failure is not a refused line: it is handled below.
    }
    if (lineNotAllowed) {
      if (lane_ == 0) job.mainFailure = PartWords::idNotUsable;
      startPassOn(std::move(job));
      co_return;
    }
    co_await giveBackConnection();
    auto hand = std::move(hand_);
    hand_.clear();
    for (auto& held : hand) co_await report(held, Verdict::Again{held});
    co_await report(job, Verdict::Again{job});
  }

  Task<void> workOnOldest() {
    PartJob job = std::move(hand_.front());
    hand_.pop_front();
    const auto client = currentClient();
    if (!client) {
      co_await report(job, Verdict::Again{job});
      co_return;
    }
    BodyBuffer body;
    std::exception_ptr failure;
    try {
      if (pipelines_) {
        body = co_await client->receiveBody(job.seg.fileName, context_.tuning.maxBodyBytes, job.statedBytes());
      } else {
        const auto id = MessageID::normalize(job.seg.messageID);
        if (!id) throw DoorError::lineNotAllowed();
        body = co_await client->commandBody("BODY <" + *id + ">", ConnectionDoing::article(job.seg.fileName),
                                            context_.tuning.maxBodyBytes, job.statedBytes());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      co_await fetchFailed(std::move(job), client, failure);
      co_return;
    }
    co_await bodyArrived(std::move(job), std::move(body));
  }

  // The connection goes back to the pool, and the parts sent ahead on it are asked again
  // unchanged.
  Task<void> dropConnection() {
    if (auto taken = hold_->take()) co_await server_.pool->release(std::move(taken));
    auto hand = std::move(hand_);
    hand_.clear();
    for (auto& held : hand) co_await report(held, Verdict::Again{held});
  }

  // Table of an error while asking or reading a body.
  Task<void> fetchFailed(PartJob job, std::shared_ptr<NNTPClient> client, std::exception_ptr failure) {
    std::optional<DoorError::Kind> kind;
    std::optional<std::string> sentence;
    try {
      std::rethrow_exception(failure);
    } catch (const DoorError& e) {
      kind = e.kind();
      sentence = e.sentence(server_.config);
    } catch (...) {
      // Any other failure has no kind or server sentence: it is handled below.
    }
    // The main server asked for a login the client cannot give (a connection opened without
    // one, its password missing): asking again soon is pointless, the download waits with
    // the server's sentence, and the parts sent ahead on this connection go back unchanged.
    if (lane_ == 0 && kind && isLoginWanted(*kind)) {
      co_await dropConnection();
      co_await report(job, Verdict::Door{*sentence});
      co_return;
    }
    if (kind == DoorError::Kind::lineNotAllowed || kind == DoorError::Kind::noSuchArticle ||
        kind == DoorError::Kind::bodyTooLarge) {
      if (*kind == DoorError::Kind::noSuchArticle) {
        if (lane_ == 0) job.mainMissing = true;
        if (std::find(job.goneOn.begin(), job.goneOn.end(), lane_) == job.goneOn.end()) job.goneOn.push_back(lane_);
      } else if (lane_ == 0) {
        job.mainFailure = *kind == DoorError::Kind::lineNotAllowed ? PartWords::idNotUsable : PartWords::tooLarge;
      }
      startPassOn(std::move(job));
      co_return;
    }

    // Any other error: a connection in an unknown state goes back to the pool, and the
    // parts sent ahead on it are asked again unchanged.
    if (!client->isUsable()) {
      co_await dropConnection();
    }
    if (lane_ != 0) {
      startPassOn(std::move(job));
      co_return;
    }
    const int retries = static_cast<int>(context_.tuning.retryDelays.size());
    if (job.attempt < retries) {
      const int attempt = job.attempt;
      PartJob retry = job;
      retry.notBefore = context_.clock->now() + Clock::seconds(context_.tuning.retryDelays[static_cast<std::size_t>(attempt)]);
      retry.attempt = attempt + 1;
      const bool queued = co_await scheduler_.report(job, Verdict::Again{std::move(retry)});
      if (queued && context_.activity) {
        context_.activity->post(kind == DoorError::Kind::timeout
                                    ? PartWords::timedOutRetry(context_.tuning.readTimeout, attempt + 2, retries + 1)
                                    : PartWords::lostRetry(attempt + 2, retries + 1));
      }
      co_return;
    }
    job.mainFailure = plimsaMessage(failure, &server_.config);
    startPassOn(std::move(job));
  }

  // The body is moved into its decode task and let go there as soon as it is decoded, so
  // its buffer is back on the shelf for the next body.
  Task<void> bodyArrived(PartJob job, BodyBuffer body) {
    job.charged = co_await scheduler_.charge(job, static_cast<std::int64_t>(body.size()));
    co_await context_.gate->enter();
    auto decode = [job, body = std::move(body), context = context_]() mutable -> Task<void> {
      std::optional<PartVerdict> verdict;
      try {
        verdict = co_await decodePart(job, body, context);
      } catch (...) {
        verdict = Verdict::Fatal{plimsaMessage(std::current_exception())};
      }
      body = BodyBuffer();
      try {
        co_await context.scheduler->report(job, std::move(*verdict));
      } catch (...) {
        context.gate->leave();
        throw;
      }
      context.gate->leave();
    };
    if (job.probe) {
      co_await asio::co_spawn(context_.work, std::move(decode), asio::use_awaitable);
    } else {
      asio::co_spawn(context_.work, std::move(decode), [](std::exception_ptr error) {
        if (error) reportDetachedFailure(error);
      });
    }
  }

  const int lane_;
  const int number_;
  const int generation_;
  const DownloadContext context_;
  const ServerRuntime& server_;
  SegmentScheduler& scheduler_;
  int depth_ = 1;
  int capacity_ = 1;
  bool pipelines_ = false;
  std::shared_ptr<WorkerHold> hold_ = std::make_shared<WorkerHold>();
  std::deque<PartJob> hand_;
  int failures_ = 0;
  bool placed_ = false;
  bool stopTopping_ = false;
};

}  // namespace

Task<void> runCrew(int generation, DownloadContext context, asio::any_io_executor network) {
  const auto& main = context.servers.front().pool;
  co_await main->downloadBegan();
  // The workers run side by side; the crew ends when the last of them has ended (each ends
  // when the scheduler answers its generation is over, never by cancellation).
  std::vector<OneShot<void>> ended;
  int number = generation * 10000;
  for (std::size_t lane = 0; lane < context.servers.size(); ++lane) {
    const int count = lane == 0 ? std::max(1, context.tuning.workers) : context.servers[lane].pool->maxConnections();
    for (int i = 0; i < count; ++i) {
      OneShot<void> done;
      ended.push_back(done);
      asio::co_spawn(
          network,
          [lane = static_cast<int>(lane), worker = ++number, generation, context, done]() -> Task<void> {
            try {
              Worker w(lane, worker, generation, context);
              co_await w.run();
            } catch (...) {
              reportDetachedFailure(std::current_exception());
            }
            done.settle();
          },
          asio::detached);
    }
  }
  for (const auto& worker : ended) co_await worker.wait();
  co_await main->downloadEnded();
}

}  // namespace plimsa
