// ArticleProbes: finding article numbers that a GROUP answer does not give, by asking the
// overview of small number ranges on one connection and reading the dates of the lines
// that come back: where a group's headers really begin above its low (servers keep lows
// far below their oldest article), and which number belongs to a date.
//
// The connection is the caller's, taken from the pool with the group selected; every answer
// begun is read to its end, so the connection comes back clean. Asks are bounded: the
// searches halve at most 64 times and gallop with doubling steps. Numbers come from the
// server and are untrusted: nothing here overflows, whatever the range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa {

class ArticleProbes {
 public:
  static constexpr std::int64_t nearWindow = 200;   // numbers asked first at a point
  static constexpr std::int64_t wideWindow = 5000;  // asked when the near window had no date
  static constexpr std::int64_t bracket = 2000;     // searches stop at brackets this narrow
  static constexpr int rounds = 64;                 // most halvings of one search
  static constexpr int checkPoints = 16;            // points checked below a galloped start
  static constexpr int singleProbes = 16;           // single-number asks of firstNumber
  static constexpr std::size_t batchLines = 500;
  static constexpr std::size_t batchBytes = 524288;

  explicit ArticleProbes(std::shared_ptr<NNTPClient> client, CancelToken token = {});

  // The date of the first dated line in lo...hi, or none.
  Task<std::optional<std::int64_t>> firstDate(std::int64_t lo, std::int64_t hi);
  // Whether dated headers exist at `at` (its near window, else its wide window, up to hi).
  Task<bool> hasHeaders(std::int64_t at, std::int64_t hi);
  // Where the server's dated headers really begin: lo, or the lower end of the final
  // bracket of a gallop-and-halve search.
  Task<std::int64_t> liveLow(std::int64_t lo, std::int64_t hi);
  // The lower (or, with `upper`, the upper) end of a bracket of at most 2,000 numbers
  // around the first article dated at or after `date`.
  Task<std::int64_t> numberNear(std::int64_t date, std::int64_t lo, std::int64_t hi, bool upper);
  // The first article number dated at or after `date`, to the single number; hi + 1 when
  // every article of the final bracket is older.
  Task<std::int64_t> firstNumber(std::int64_t atOrAfter, std::int64_t lo, std::int64_t hi);

  // Overview asks made so far.
  std::int64_t asks() const noexcept { return asks_; }

 private:
  Task<std::optional<std::int64_t>> probe(std::int64_t from, std::int64_t to);
  // The date found at n: its near window, else its wide window, both clamped to bound.
  Task<std::optional<std::int64_t>> dateAt(std::int64_t n, std::int64_t bound);

  std::shared_ptr<NNTPClient> client_;
  CancelToken token_;
  std::int64_t asks_ = 0;
};

}  // namespace plimsa
