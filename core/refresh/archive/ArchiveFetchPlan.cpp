// The plan, the first step of every run: on one pooled connection ask the group's range,
// expire what fell below the server's low, open the ingest, work out the windows the
// archive still lacks, sort them into the newest, front and tail queues (the tail boundary
// found by probing the server's overview for a date), and recall stored rows around the
// windows fetched first.
#include <chrono>

#include "core/base/Clock.h"
#include "core/headers/DateParser.h"
#include "core/headers/OverviewParser.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

namespace {

constexpr std::int64_t kNarrowProbe = 200;
constexpr std::int64_t kWideProbe = 5000;
constexpr std::int64_t kRecallRows = 400000;
constexpr std::size_t kRecallRanges = 16;

// The first date of a dated line in lo ... hi of the overview, none when the server has
// no articles there or no line carries a date. The answer is read to its end either way.
Task<std::optional<std::int64_t>> probeDate(std::shared_ptr<NNTPClient> client, std::int64_t lo, std::int64_t hi,
                                            CancelToken token) {
  if (!co_await client->startOverview(lo, hi, true, false, token)) co_return std::nullopt;
  std::optional<std::int64_t> found;
  while (auto batch = co_await client->nextBatch(500, 524288, token)) {
    for (std::size_t i = 0; !found && i < batch->count(); ++i) {
      const ByteView line = batch->line(i);
      const auto parsed =
          OverviewParser::parse(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
      if (parsed && parsed->date) found = parsed->date;
    }
  }
  co_return found;
}

Task<std::optional<std::int64_t>> probeNear(std::shared_ptr<NNTPClient> client, std::int64_t at, std::int64_t high,
                                            CancelToken token) {
  auto found = co_await probeDate(client, at, std::min(ArticleNumbers::add(at, kNarrowProbe - 1), high), token);
  if (!found) found = co_await probeDate(client, at, std::min(ArticleNumbers::add(at, kWideProbe - 1), high), token);
  co_return found;
}

}  // namespace

std::int64_t ArchiveFetch::startOfYear(std::int64_t date) {
  // The civil year of the date in UTC, from its day count.
  std::int64_t days = date / 86400;
  if (date % 86400 < 0) --days;
  std::int64_t year = 1970 + days / 366;
  while (DateParser::daysFromCivil(year + 1, 1, 1) <= days) ++year;
  while (DateParser::daysFromCivil(year, 1, 1) > days) --year;
  return DateParser::daysFromCivil(year, 1, 1) * 86400;
}

std::vector<ArchiveFetch::Range> ArchiveFetch::windows(std::int64_t from, std::int64_t to,
                                                       std::span<const Range> covered,
                                                       const std::optional<std::vector<Range>>& only) {
  return ArchiveWindows::cut(ArchiveWindows::spans(from, to, covered, only));
}

Task<std::optional<std::int64_t>> ArchiveFetch::findTailEnd(std::int64_t before, std::shared_ptr<NNTPClient> client,
                                                           CancelToken token) {
  if (high_ < low_) co_return std::nullopt;
  const auto atLow = co_await probeNear(client, low_, high_, token);
  if (!atLow) co_return std::nullopt;
  if (*atLow >= before) co_return low_;
  std::int64_t lo = low_;
  std::int64_t hi = high_;
  while (ArticleNumbers::subtract(hi, lo) > ArchiveWindows::subBlock) {
    token.throwIfCancelled();
    const std::int64_t mid = lo + static_cast<std::int64_t>((static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)) / 2);
    const auto found = co_await probeNear(client, mid, high_, token);
    if (found && *found >= before) {
      hi = mid;
    } else {
      lo = mid;  // older, or nothing dated there
    }
  }
  co_return (hi >> 13) << 13;
}

Task<void> ArchiveFetch::plan(CancelToken token) {
  auto client = co_await pool_->acquire("archive", ConnectionPool::Priority::headers, false, std::nullopt, token);
  std::exception_ptr error;
  try {
    // The refresh that planned this run, or a group just added, selected the group on this
    // connection a moment ago: its answer is the range, and no second GROUP goes out.
    std::optional<GroupInfo> fresh = client->groupJustAnswered(group_, NNTPClient::groupAnswerFresh);
    if (!fresh) fresh = co_await client->group(group_, token);
    const GroupInfo info = *fresh;
    low_ = info.low;
    high_ = info.high;
    report_.low = low_;
    report_.high = high_;
    ++report_.groupChecks;
    report_.expiredBlocks += store_->markExpired(low_);
    openIngest();

    const std::int64_t start = options_.from && low_ < *options_.from ? *options_.from : low_;
    // Article numbers begin at 1; a server that names a lower low is not followed there.
    const std::int64_t first = std::max({start, store_->clearedBelow().value_or(low_), std::int64_t{1}});
    const auto covered = store_->covered(true);
    const auto spans = ArchiveWindows::spans(first, high_, covered, options_.only);
    std::int64_t planned = 0;
    for (const Range& span : spans) planned = ArticleNumbers::add(planned, ArticleNumbers::count(span.lo, span.hi));
    report_.planned = planned;

    // A window is old when its top lies at or below high - newestFirst.
    const std::int64_t oldLimit = ArticleNumbers::subtract(high_, options_.newestFirst);
    bool anyOld = false;
    for (const Range& span : spans) anyOld = anyOld || ArchiveWindows::splitAt(span, oldLimit).first.has_value();
    tailEnd_.reset();
    if (anyOld && options_.tailConnections >= 1) {
      const std::int64_t target =
          options_.tailBefore
              ? *options_.tailBefore
              : startOfYear(unixSeconds());
      tailEnd_ = co_await findTailEnd(target, client, token);
    }

    newest_.clear();
    front_.clear();
    tail_.clear();
    std::vector<Range> tailSpans;
    std::vector<Range> firstAsked;  // the spans of newest and front
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      const auto [old, fresh] = ArchiveWindows::splitAt(*it, oldLimit);
      if (fresh) {
        newest_.pushSpanBack(*fresh, 0);
        firstAsked.push_back(*fresh);
      }
      if (!old) continue;
      std::optional<Range> tailPart, frontPart = old;
      if (tailEnd_) std::tie(tailPart, frontPart) = ArchiveWindows::splitAt(*old, ArticleNumbers::subtract(*tailEnd_, 1));
      if (frontPart) {
        front_.pushSpanBack(*frontPart, 0);
        firstAsked.push_back(*frontPart);
      }
      if (tailPart) tailSpans.push_back(*tailPart);
    }
    for (auto it = tailSpans.rbegin(); it != tailSpans.rend(); ++it) tail_.pushSpanBack(*it, 1);

    auto around = ArchiveWindows::merged(std::move(firstAsked));
    std::stable_sort(around.begin(), around.end(), [](const Range& a, const Range& b) { return a.hi > b.hi; });
    if (around.size() > kRecallRanges) around.resize(kRecallRanges);
    report_.recalled = static_cast<int>(ingest_->recall(around, 0, kRecallRows));
  } catch (...) {
    error = std::current_exception();
  }
  co_await pool_->release(std::move(client));
  if (error) std::rethrow_exception(error);
}

}  // namespace plimsa
