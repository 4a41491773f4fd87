/*
 * Finds article numbers by date through overview requests over small ranges. Every search rests on
 * probe, which sends one request and yields the first date in the answer; dateAt widens the range
 * when the first try finds none. liveLow skips the dead stretch at the bottom, numberNear halves
 * what remains by date, and firstNumber narrows that to a single number. The halving relies on
 * dates rising with article numbers.
 */
#include "core/refresh/ArticleProbes.h"

#include <algorithm>

#include "core/base/text/Utf8.h"
#include "core/headers/OverviewParser.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {
namespace {

using ArticleNumbers::add;
using ArticleNumbers::subtract;

// The point halfway from a to b (a <= b), computed without overflow.
std::int64_t midpoint(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic holds any distance between two signed values. The result rounds down (10
  // and 15 give 12), so it stays below b while a < b and each halving shrinks the range.
  const std::uint64_t distance = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + distance / 2);
}

}  // namespace

ArticleProbes::ArticleProbes(std::shared_ptr<NNTPClient> client, CancelToken token)
    : client_(std::move(client)), token_(std::move(token)) {}

Task<std::optional<std::int64_t>> ArticleProbes::probe(std::int64_t from, std::int64_t to) {
  ++asks_;
  // A request that does not start looks the same to callers as a range without dates, though it is
  // counted in asks_.
  if (!co_await client_->startOverview(from, to, true, false, token_)) co_return std::nullopt;
  std::optional<std::int64_t> date;
  // Read the answer to its end even once a date is found, so the connection is clean.
  while (auto batch = co_await client_->nextBatch(batchLines, batchBytes, token_)) {
    for (std::size_t i = 0; !date && i < batch->count(); ++i) {
      if (const auto line = OverviewParser::parse(asChars(batch->line(i)))) date = line->date;
    }
  }
  co_return date;
}

Task<std::optional<std::int64_t>> ArticleProbes::dateAt(std::int64_t n, std::int64_t bound) {
  // For n = 1000 this asks 1000 to 1199, then 1000 to 5999, so the date may belong to an article
  // well above n.
  if (auto date = co_await probe(n, std::min(add(n, nearWindow - 1), bound))) co_return date;
  co_return co_await probe(n, std::min(add(n, wideWindow - 1), bound));
}

Task<std::optional<std::int64_t>> ArticleProbes::firstDate(std::int64_t lo, std::int64_t hi) {
  co_return co_await probe(lo, hi);
}

Task<bool> ArticleProbes::hasHeaders(std::int64_t at, std::int64_t hi) {
  co_return (co_await dateAt(at, hi)).has_value();
}

Task<std::int64_t> ArticleProbes::liveLow(std::int64_t lo, std::int64_t hi) {
  if (subtract(hi, lo) <= wideWindow) co_return lo;
  if (co_await hasHeaders(lo, hi)) co_return lo;

  // Gallop upwards with doubling steps until a point is alive.
  std::int64_t step = wideWindow;
  // One past the last point found dead. With lo = 1 and a distant hi, dead points at 5001 and
  // 15001 and a live one at 35001 leave the bracket 15002 to 35001.
  std::int64_t deadEnd = lo + 1;
  std::int64_t p = lo;
  std::int64_t a = deadEnd;
  std::int64_t b = hi;
  while (step < subtract(hi, p)) {
    token_.throwIfCancelled();
    p += step;
    if (co_await hasHeaders(p, hi)) {
      a = deadEnd;
      b = p;
      break;
    }
    deadEnd = p + 1;
    a = deadEnd;
    step = add(step, step);
  }

  // Halve the bracket down to 2,000 numbers.
  for (int round = 0; round < rounds && subtract(b, a) > bracket; ++round) {
    token_.throwIfCancelled();
    const std::int64_t mid = midpoint(a, b);
    if (co_await hasHeaders(mid, b)) {
      b = mid;
    } else {
      a = mid + 1;
    }
  }

  // The gallop stepped over the numbers between its points: look at 16 of them.
  if (subtract(a, lo) <= wideWindow) co_return lo;
  // Seventeen gaps put 16 points strictly between lo and a: for lo = 1 and a = 17001 they are
  // 1001, 2001, up to 16001.
  const std::uint64_t gap = (static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(lo)) / 17;
  for (int k = 1; k <= checkPoints; ++k) {
    token_.throwIfCancelled();
    const auto point = static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + static_cast<std::uint64_t>(k) * gap);
    // One live point is enough to fall back to lo: a start too low only widens later searches, one
    // too high would leave out articles.
    if (co_await hasHeaders(point, a - 1)) co_return lo;
  }
  co_return a;
}

Task<std::int64_t> ArticleProbes::numberNear(std::int64_t date, std::int64_t lo, std::int64_t hi, bool upper) {
  std::int64_t a = co_await liveLow(lo, hi);
  std::int64_t b = hi;
  for (int round = 0; round < rounds && subtract(b, a) > bracket; ++round) {
    token_.throwIfCancelled();
    const std::int64_t mid = midpoint(a, b);
    const auto found = co_await dateAt(mid, b);
    // A midpoint without a date counts as older for the upper end and as newer for the lower end,
    // so the two ends move to opposite sides of an undated stretch.
    if (found ? *found < date : upper) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  co_return upper ? b : a;
}

Task<std::int64_t> ArticleProbes::firstNumber(std::int64_t atOrAfter, std::int64_t lo, std::int64_t hi) {
  std::int64_t a = co_await numberNear(atOrAfter, lo, hi, false);
  // At most 2,001 candidates remain, which 11 halvings exhaust, within the 16 allowed.
  std::int64_t b = std::min(add(a, bracket + 1), add(hi, 1));  // exclusive end
  for (int i = 0; i < singleProbes && a < b; ++i) {
    token_.throwIfCancelled();
    const std::int64_t mid = midpoint(a, b);
    const auto found = co_await probe(mid, mid);
    // A number without a date moves the end down, so dated articles below it are still considered.
    if (found && *found < atOrAfter) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  co_return a;
}

}  // namespace plimsa
