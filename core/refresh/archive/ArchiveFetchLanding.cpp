// Landing: what the fetch does with each answer. A full enough answer is stored; a short or
// empty one is asked again (after a delay, on a connection that has not answered it) until
// two answers agree or the asks run out, or no other connection can be had; a fresh GROUP
// answer moves the fetch's range; damaged windows found while sealing are queued again.
//
// The group's top window is special: the server's high may run ahead of the numbers it
// has really given out, so an answer there covers only up to the highest number it
// delivered. The rest stays open and is asked again by the next refresh, so headers that
// arrive later under those numbers are not lost.
#include <algorithm>
#include <cmath>

#include "core/base/concurrency/Executors.h"
#include "core/base/IdleMemory.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

namespace {

constexpr std::size_t kDensityKept = 32;
constexpr std::size_t kDensityLeast = 4;
constexpr std::int64_t kOpenEndedReach = 65536;

}  // namespace

std::int64_t ArchiveFetch::highestNumber(const LineBatch& batch, std::int64_t limit) {
  std::int64_t best = 0;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    const ByteView line = batch.line(i);
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::uint64_t value = 0;
    bool overflow = false;
    for (std::size_t k = 0; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
      value = value * 10 + static_cast<std::uint64_t>(line[k] - '0');
      if (value > static_cast<std::uint64_t>(ArticleNumbers::largest)) {
        overflow = true;
        break;
      }
    }
    if (overflow) continue;
    const auto number = static_cast<std::int64_t>(value);
    if (number <= limit) best = std::max(best, number);
  }
  return best;
}

double ArchiveFetch::density(int lane) const {
  const auto it = density_.find(lane);
  if (it == density_.end() || it->second.size() < kDensityLeast) return 1.0;
  double numbers = 0, rows = 0;
  for (const auto& [n, r] : it->second) {
    numbers += static_cast<double>(n);
    rows += static_cast<double>(r);
  }
  if (numbers <= 0) return 1.0;
  return std::min(rows / numbers, 1.0);
}

void ArchiveFetch::noteDensity(int lane, std::int64_t numbers, std::int64_t rows) {
  auto& samples = density_[lane];
  samples.emplace_back(numbers, rows);
  if (samples.size() > kDensityKept) samples.erase(samples.begin(), samples.end() - kDensityKept);
}

void ArchiveFetch::land(const Job& job, Fetched& answer, const NNTPClient* from) {
  if (!ingest_) return;
  if (job.kind == Job::Kind::window) silence_.noteFirstBytes(answer.firstBytes);
  if (answer.compressed) {
    ++report_.compressedAnswers;
  } else if (answer.started) {
    ++report_.plainAnswers;
  }
  const auto lineCount = static_cast<std::int64_t>(answer.batch.count());
  report_.wireBytes = ArticleNumbers::add(report_.wireBytes, answer.bytes);
  report_.lineBytes = ArticleNumbers::add(report_.lineBytes,
                                          static_cast<std::int64_t>(answer.batch.bytes.size()) + 2 * lineCount);

  if (job.kind == Job::Kind::openEnded) {
    endFlight(job);
    const std::int64_t n = highestNumber(answer.batch, ArticleNumbers::add(high_, kOpenEndedReach));
    if (n < job.lo) return;
    const std::int64_t before = ingest_->counts().rows;
    ingest_->ingest(job.lo, n, answer.batch, ArchiveStore::WindowState::accepted, 0, answer.lines.get(),
                    answer.words ? &*answer.words : nullptr);
    const std::int64_t rows = ingest_->counts().rows - before;
    high_ = std::max(high_, n);
    ingest_->setRange(low_, high_);
    report_.openEndedRows += static_cast<int>(rows);
    report_.received += rows;
    report_.asked = ArticleNumbers::add(report_.asked, ArticleNumbers::count(job.lo, n));
    report_.high = high_;
    return;
  }

  if (!answer.started && answer.code == 420) {
    if (groupJobs_.empty()) groupJobs_.push_back(Job::of(Job::Kind::group));
    if (job.hi < low_) {
      endFlight(job);
      passWindow(job);
      report_.belowLow = ArticleNumbers::add(report_.belowLow, ArticleNumbers::count(job.lo, job.hi));
      return;
    }
  }

  const std::int64_t numbers = ArticleNumbers::count(job.lo, job.hi);
  const double d = density(job.lane);
  const std::size_t k = job.earlier.size();
  const auto asks = static_cast<std::size_t>(std::max(options_.asks, 1));
  ArchiveStore::WindowState state = ArchiveStore::WindowState::accepted;
  const LineBatch* chosen = &answer.batch;
  bool askAgain = false;
  if (lineCount > 0 && d * (options_.acceptRatio * static_cast<double>(numbers)) <= static_cast<double>(lineCount)) {
    state = ArchiveStore::WindowState::accepted;
  } else if (lineCount > 0) {
    bool agree = false;
    const bool comparable = k > 0 && job.earlier.back() > 0;
    if (comparable) {
      const std::int64_t e = job.earlier.back();
      const double slack = std::ceil(options_.verifyTolerance * static_cast<double>(std::max(lineCount, e)));
      agree = static_cast<double>(std::llabs(lineCount - e)) <= slack;
    }
    if ((!comparable || !agree) && k + 1 < asks) {
      askAgain = true;
    } else {
      if (job.best && static_cast<std::int64_t>(job.best->count()) > lineCount) chosen = job.best.get();
      ++report_.shortVerified;
      state = ArchiveStore::WindowState::shortVerified;
    }
  } else if (job.hi >= high_) {
    state = ArchiveStore::WindowState::accepted;  // the top of the group may be empty
  } else if (k + 1 < asks) {
    askAgain = true;
  } else {
    ++report_.emptyVerified;
    state = ArchiveStore::WindowState::emptyVerified;
  }

  if (askAgain) {
    Job again = job;
    again.earlier.push_back(lineCount);
    if (!again.best || lineCount >= static_cast<std::int64_t>(again.best->count())) {
      again.best = std::make_shared<const LineBatch>(answer.batch);
    }
    again.notBefore = clock_->now() + std::chrono::duration_cast<Clock::Duration>(
                                          std::chrono::duration<double>(std::max(options_.retryDelay, 0.0)));
    if (from) again.avoid.push_back(from);
    again.soughtAnother = false;
    endFlight(job);
    retries_.push_back(std::move(again));
    ++report_.askedAgain;
    return;
  }

  storeWindow(job, state, chosen == &answer.batch ? &answer : nullptr, *chosen);
  endFlight(job);
}

void ArchiveFetch::storeWindow(const Job& job, ArchiveStore::WindowState state, Fetched* answer,
                               const LineBatch& chosen) {
  // Coverage of the top window ends at the highest number the server delivered in it.
  const std::int64_t coverHi = job.hi >= high_ ? std::min(job.hi, highestNumber(chosen, job.hi)) : job.hi;
  std::int64_t rows = 0;  // of this window, for its lane's density
  std::int64_t stored = 0;  // by this landing, of this window and of those that waited for it
  const std::optional<std::int64_t> place = job.place >= 0 ? std::optional(job.place) : std::nullopt;
  if (coverHi >= job.lo) {
    const std::int64_t before = ingest_->counts().rows;
    // The lines read beforehand belong to this answer only, not to an earlier one chosen
    // (which the job shares with its other asks: a window that waits copies it).
    rows = answer ? ingest_->ingest(job.lo, coverHi, std::move(answer->batch), state, job.lane, answer->lines.get(),
                                    answer->words ? &*answer->words : nullptr, place)
                  : ingest_->ingest(job.lo, coverHi, chosen, state, job.lane, nullptr, nullptr, place);
    stored = ingest_->counts().rows - before;
  } else {
    passWindow(job);
  }
  ++report_.windows;
  if (options_.trimEvery > 0 && report_.windows % options_.trimEvery == 0) {
    if (options_.trimFree) {
      options_.trimFree();
    } else {
      IdleMemory::trimFreeOn(Executors::current().offload());
    }
  }
  report_.asked = ArticleNumbers::add(report_.asked, ArticleNumbers::count(job.lo, coverHi));
  report_.received += stored;
  noteDensity(job.lane, ArticleNumbers::count(job.lo, job.hi), rows);
}

void ArchiveFetch::settleUnasked(const Job& job) {
  if (!ingest_) return;
  static const LineBatch none;
  const LineBatch& best = job.best ? *job.best : none;
  ArchiveStore::WindowState state = ArchiveStore::WindowState::accepted;  // the top of the group may be empty
  if (best.count() > 0) {
    ++report_.shortVerified;
    state = ArchiveStore::WindowState::shortVerified;
  } else if (job.hi < high_) {
    ++report_.emptyVerified;
    state = ArchiveStore::WindowState::emptyVerified;
  }
  storeWindow(job, state, nullptr, best);
}

void ArchiveFetch::applyGroup(const GroupInfo& info) {
  ++report_.groupChecks;
  if (info.low > low_) {
    low_ = info.low;
    report_.expiredBlocks += store_->markExpired(low_);
    std::int64_t dropped = ArticleNumbers::add(newest_.dropBelow(low_),
                                               ArticleNumbers::add(tail_.dropBelow(low_), front_.dropBelow(low_)));
    std::erase_if(retries_, [&](const Job& job) {
      if (job.hi >= low_) return false;
      dropped = ArticleNumbers::add(dropped, ArticleNumbers::count(job.lo, job.hi));
      return true;
    });
    report_.belowLow = ArticleNumbers::add(report_.belowLow, dropped);
  }
  if (info.high > high_ && !options_.only) {
    newest_.pushSpanFront({high_ + 1, info.high}, 0);
    report_.planned = ArticleNumbers::add(report_.planned, ArticleNumbers::subtract(info.high, high_));
    high_ = info.high;
  }
  report_.low = low_;
  report_.high = high_;
  if (ingest_) {
    const std::int64_t before = ingest_->counts().rows;
    ingest_->setRange(low_, high_);
    report_.received += ingest_->counts().rows - before;  // windows that waited for ones now below the low
  }
}

void ArchiveFetch::queueRefetches() {
  if (!ingest_) return;
  auto ranges = ingest_->takeRefetch();
  if (ranges.empty()) return;
  const auto windows = ArchiveWindows::cut(ArchiveWindows::spans(low_, high_, {}, std::move(ranges)));
  const std::int64_t newestFrom = ArticleNumbers::add(ArticleNumbers::subtract(high_, options_.newestFirst), 1);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Job job = Job::window(it->lo, it->hi, 0);
    if (job.hi >= newestFrom) {
      newest_.pushFront(std::move(job));
    } else {
      front_.pushFront(std::move(job));
    }
    ++report_.repairedWindows;
  }
}

void ArchiveFetch::noteFailure(const std::exception_ptr& error) {
  ++report_.errors;
  const TimePoint now = clock_->now();
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    // The server's words are shown: no control characters from it reach the screen.
    const std::string words = HeaderDecoding::clean(HeaderDecoding::decodeText(e.description()));
    lastServerWords_ = words;
    report_.lastError = words;
    if ((e.kind() == DoorError::Kind::refused || e.kind() == DoorError::Kind::unexpected) && e.code() >= 500) {
      loginQuietUntil_ = std::max(loginQuietUntil_, now + std::chrono::duration_cast<Clock::Duration>(
                                                              std::chrono::duration<double>(options_.loginQuiet)));
    }
  } catch (...) {
    // Any other failure has no server words to show; it counts as an error all the same.
  }
  if (aimd_.noteError(now)) ++report_.halvings;
}

}  // namespace plimsa
