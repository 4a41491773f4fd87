#include "core/refresh/WindowHandoff.h"

#include <algorithm>
#include <chrono>

namespace plimsa {
namespace {

double secondsSince(const std::shared_ptr<Clock>& clock, Clock::TimePoint start) {
  return std::chrono::duration<double>(clock->now() - start).count();
}

// Lines asked for in the reader's first, second and later reads: the first lines arrive
// early, so the first window of a slow server shows progress soon.
std::size_t linesForRead(int read) { return read == 0 ? 200 : read == 1 ? 800 : 1000; }

}  // namespace

bool WindowHandoff::settle(WindowResult result, bool abandoned) {
  {
    std::lock_guard guard(lock_);
    if (settled_) return false;
    settled_ = true;
    abandoned_ = abandoned;
    pending_ = std::move(result);
  }
  ready_.settle();
  return true;
}

Task<WindowResult> WindowHandoff::outcome() {
  co_await ready_.wait();
  std::lock_guard guard(lock_);
  WindowResult result = std::move(*pending_);
  pending_.reset();
  co_return result;
}

bool WindowHandoff::settled() const {
  std::lock_guard guard(lock_);
  return settled_;
}

bool WindowHandoff::abandoned() const {
  std::lock_guard guard(lock_);
  return abandoned_;
}

bool WindowHandoff::readerLeft() const {
  std::lock_guard guard(lock_);
  return readerLeft_;
}

void WindowHandoff::markReaderLeft() {
  std::lock_guard guard(lock_);
  readerLeft_ = true;
}

Task<void> readWindow(WindowRead read) {
  auto& client = read.client;
  auto& handoff = read.handoff;
  // Settles the handoff; true when this outcome was taken.
  const auto settleWith = [&](WindowResult result) { return handoff->settle(std::move(result), false); };

  bool taken = false;
  const std::int64_t droppedBefore = client->droppedLines();
  bool selected = client->knowsGroupThrough(read.group, read.hi);
  if (!selected) {
    try {
      co_await client->group(read.group);
      selected = true;
    } catch (...) {
      taken = settleWith(WindowResult::ofFailure(std::current_exception()));
    }
  }
  if (selected && !handoff->abandoned()) {
    const auto start = read.clock->now();
    FetchedWindow fetched;
    bool ended = false;  // the answer was read to its end
    std::exception_ptr failure;
    try {
      if (!co_await client->startOverview(read.lo, read.hi, !read.plain, read.again)) {
        fetched.code = client->lastOverviewCode();
        ended = true;
      } else {
        fetched.code = 224;
        std::optional<Clock::TimePoint> firstAt;
        for (int reads = 0;; ++reads) {
          auto batch = co_await client->nextBatch(linesForRead(reads), WindowRead::kBatchBytes, {}, {}, {}, read.tally);
          if (!batch) {
            ended = true;
            break;
          }
          const auto lines = static_cast<std::int64_t>(batch->count());
          fetched.bytes += static_cast<std::int64_t>(batch->bytes.size());
          if (!firstAt) {
            firstAt = read.clock->now();
            fetched.firstBytes = secondsSince(read.clock, start);
          } else {
            fetched.timedLines += lines;
            fetched.seconds = std::chrono::duration<double>(read.clock->now() - *firstAt).count();
          }
          // The first two reads make one batch of up to 1,000 lines.
          if (fetched.batches.size() == 1 && reads == 1) {
            fetched.batches.front().append(*batch);
          } else {
            fetched.batches.push_back(std::move(*batch));
          }
          if (handoff->abandoned()) break;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      taken = settleWith(WindowResult::ofFailure(failure));
    } else if (ended) {
      fetched.took = secondsSince(read.clock, start);
      if (fetched.batches.empty()) fetched.firstBytes = fetched.took;
      fetched.dropped = std::max<std::int64_t>(0, client->droppedLines() - droppedBefore);
      taken = settleWith(WindowResult::ofFetched(std::move(fetched)));
    }
  }
  if (taken) co_return;
  // Someone else decided the outcome, or the ask was given up: what is left of the answer
  // is read and dropped (or the connection closed when that takes too long), and the
  // connection goes back to the pool from here.
  try {
    co_await client->drain(read.drainSeconds);
  } catch (...) {
    // A drain that fails has closed the connection; it goes back to the pool as it is.
  }
  handoff->markReaderLeft();
  client->clearReadLimit();
  co_await read.pool->release(client);
}

double silenceCheckInterval(double deadline) {
  const double eighth = deadline / 8;
  return eighth < 1 ? std::max(eighth, 0.02) : 1.0;
}

Task<bool> watchSilence(std::shared_ptr<ByteTally> received, double deadline, std::shared_ptr<Clock> clock,
                        CancelToken token) {
  const auto step = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(silenceCheckInterval(deadline)));
  auto lastChange = clock->now();
  std::int64_t last = received->value();
  while (!token.cancelled()) {
    try {
      co_await clock->sleepFor(step, token);
    } catch (const Cancelled&) {
      co_return false;
    }
    const std::int64_t count = received->value();
    const auto now = clock->now();
    if (count != last) {
      lastChange = now;
      last = count;
    } else if (std::chrono::duration<double>(now - lastChange).count() >= deadline) {
      co_return true;
    }
  }
  co_return false;
}

Task<void> watchSilence(std::shared_ptr<WindowHandoff> handoff, std::shared_ptr<ByteTally> received,
                        std::shared_ptr<NNTPClient> client, double deadline, std::shared_ptr<Clock> clock,
                        CancelToken token) {
  if (!co_await watchSilence(std::move(received), deadline, std::move(clock), std::move(token))) co_return;
  if (handoff->settle(WindowResult::ofFailure(std::make_exception_ptr(WindowSilence())), false)) client->close();
}

}  // namespace plimsa
