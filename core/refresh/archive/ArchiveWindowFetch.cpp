// Asking one window on one connection: the reading runs as a task of its own on the
// connection's strand (so a landing on the fetch's strand never holds up the socket),
// watched by a silence watch; whichever settles first (the reading, the watch, or the
// worker's cancellation) decides the one outcome. On any failure the connection is closed.
#include <algorithm>
#include <chrono>

#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/RunOn.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/WindowHandoff.h"

namespace plimsa {

namespace {

// A window's lines come as one batch, sized once from the window's numbers and the
// bytes per line of the last answer: joining batches, or one batch grown by doubling,
// copied every byte again.
constexpr std::size_t kBatchLines = ArchiveWindows::subBlock;
constexpr std::size_t kBatchBytes = 16 << 20;
// Room beyond the last answer's bytes per line, so that a slightly longer answer still fits.
constexpr std::size_t kLineBytesSlack = 16;
// Bytes per line expected before any answer has come: more than most overview lines, since
// room reserved and never written costs nothing, while a batch that outgrows its room is
// copied again, every page of it faulted in afresh.
constexpr std::size_t kFirstLineBytes = 384;

// Room is reserved in whole steps of this: a kept batch then fits the next answers, whose
// lengths differ by a little, instead of being given up for a slightly larger one.
constexpr std::size_t kBatchRoomStep = std::size_t{1} << 20;

// What to expect of lo ... hi: nothing for an open end (its count means nothing).
LineBatch::Hint windowHint(std::int64_t lo, std::int64_t hi, std::size_t lineBytes) {
  if (hi < lo || hi - lo >= static_cast<std::int64_t>(kBatchLines)) return {};
  const auto lines = static_cast<std::size_t>(hi - lo + 1);
  const std::size_t bytes = lines * (lineBytes == 0 ? kFirstLineBytes : lineBytes + kLineBytesSlack);
  return {lines, (bytes + kBatchRoomStep - 1) / kBatchRoomStep * kBatchRoomStep};
}

double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

Task<ArchiveFetch::Fetched> readWindow(std::shared_ptr<NNTPClient> client, std::string group, std::int64_t lo,
                                       std::int64_t hi, bool compressed, bool again, std::size_t lineBytes,
                                       std::shared_ptr<Clock> clock, std::shared_ptr<Spares<LineBatch>> spares,
                                       std::shared_ptr<OverviewTally> tally, CancelToken token) {
  if (!client->knowsGroupThrough(group, hi)) co_await client->group(group, token);
  const std::int64_t before = client->bytesReceived();
  const auto t0 = clock->now();
  ArchiveFetch::Fetched fetched;
  fetched.started = co_await client->startOverview(lo, hi, compressed, again, token);
  const auto t1 = clock->now();
  if (fetched.started) {
    while (auto batch = co_await client->nextBatch(kBatchLines, kBatchBytes, token, windowHint(lo, hi, lineBytes),
                                                   fetched.batch.ends.empty() ? spares->take() : LineBatch(), tally)) {
      if (fetched.batch.ends.empty()) {
        fetched.batch = std::move(*batch);
      } else {
        fetched.batch.append(*batch);
      }
    }
  }
  fetched.code = client->lastOverviewCode();
  fetched.compressed = client->lastOverviewCompressed();
  fetched.bytes = client->bytesReceived() - before;
  fetched.firstBytes = seconds(t1 - t0);
  fetched.took = seconds(clock->now() - t0);
  co_return fetched;
}

// The answer's lines read into rows on the work pool, each answer by the task that fetched
// it, so that answers are read side by side and the fetch's strand only finishes, links and
// stages the rows. Nothing when that could not be done: the landing then reads the lines.
// The word filter staging needs for the window is built there too.
Task<void> readArchiveLines(ArchiveFetch::Fetched& fetched, std::int64_t lo, std::int64_t hi,
                            std::shared_ptr<SpentRows> spent) {
  if (fetched.batch.count() == 0) co_return;
  try {
    co_await runOn(Executors::current().work(), [&fetched, lo, hi, spent]() -> Task<void> {
      auto lines = std::make_shared<ArchiveLines>(ArchiveLines::read(fetched.batch, spent.get()));
      fetched.words = lines->words(lo, hi);
      fetched.lines = std::move(lines);
      co_return;
    });
  } catch (const std::bad_alloc&) {
    fetched.lines = nullptr;
    fetched.words.reset();
  } catch (const Cancelled&) {
    fetched.lines = nullptr;
    fetched.words.reset();
  }
}

}  // namespace

Task<ArchiveFetch::Fetched> ArchiveFetch::fetch(const Job& job, std::shared_ptr<NNTPClient> client, CancelToken token) {
  const std::int64_t hi = job.kind == Job::Kind::openEnded ? ArticleNumbers::largest : job.hi;
  const std::int64_t lo = job.lo;
  const double limit = silence_.seconds();
  const bool compressed = job.stalls < options_.plainAfter;
  const bool again = job.stalls >= 1 || job.hedge;

  // One wait below takes the outcome: a window's lines are handed over, never copied.
  auto race = OneShot<Fetched>::forOneWaiter();
  OneShot<void> readerEnded, watchEnded;
  CancelSource reader, watch;
  auto registration = token.onCancel([race] { race.fail(std::make_exception_ptr(Cancelled())); });
  // The progress shows this copy's lines as they come, not only once its answer lands.
  auto tally = std::make_shared<OverviewTally>();
  if (const auto it = flying_.find(lo); job.kind == Job::Kind::window && it != flying_.end())
    it->second.tallies.push_back(tally);

  asio::co_spawn(
      client->executor(),
      [client, group = group_, lo, hi, compressed, again, lineBytes = lineBytes_.load(std::memory_order_relaxed), clock = clock_, race, readerEnded,
       spares = spares_, tally, readerToken = reader.token()]() -> Task<void> {
        try {
          race.settle(co_await readWindow(client, group, lo, hi, compressed, again, lineBytes, clock, spares, tally,
                                          readerToken));
        } catch (...) {
          race.fail(std::current_exception());
        }
        readerEnded.settle();
      },
      asio::detached);
  asio::co_spawn(
      executor(),
      [received = client->received(), limit, clock = clock_, race, watchEnded, watchToken = watch.token()]() -> Task<void> {
        if (co_await watchSilence(received, limit, clock, watchToken)) {
          race.fail(std::make_exception_ptr(Stalled()));
        }
        watchEnded.settle();
      },
      asio::detached);

  std::optional<Fetched> value;
  std::exception_ptr error;
  try {
    value = co_await race.wait();
  } catch (...) {
    error = std::current_exception();
  }
  registration.reset();
  watch.cancel();
  if (error) {
    reader.cancel();
    client->close();
  }
  co_await watchEnded.wait();
  co_await readerEnded.wait();
  if (error) {
    // A copy that failed brought nothing the progress may count.
    if (const auto it = flying_.find(lo); it != flying_.end()) std::erase(it->second.tallies, tally);
    std::rethrow_exception(error);
  }
  if (const std::size_t count = value->batch.count(); count != 0) {
    lineBytes_.store(value->batch.bytes.size() / count, std::memory_order_relaxed);
  }
  // A copy of a window whose other copy has landed meanwhile loses its landing: its lines
  // are neither read nor counted among the answers waiting to land. (Should the window be
  // asked again before this copy claims it, the landing reads the lines itself.)
  if (job.kind == Job::Kind::window && !flying_.contains(lo)) co_return std::move(*value);
  // Read into rows only while few answers wait to land: past that, this connection holds
  // its lines as sent and asks nothing more until the landing has caught up.
  if (value->batch.count() != 0) value->place = co_await backlog_.enter(token);
  co_await readArchiveLines(*value, lo, hi, spentRows_);
  co_return std::move(*value);
}

}  // namespace plimsa
