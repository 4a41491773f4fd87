/*
 * Builds an archive's coverage map from its blocks, covered ranges and cleared mark, and answers
 * small questions about it and about the archive's size. The map is made in three passes: collect
 * spans by state, sort them by first number, then merge neighbours. Sums over the result rely on
 * its spans being disjoint.
 */
#include "core/engine/ArchiveReports.h"

#include "core/db/Coverage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace plimsa {
namespace {

using State = ArchiveCoverage::State;

// Serves both directions of the text conversion, so a new state needs a row here and a larger
// array size.
constexpr std::array<std::pair<State, std::string_view>, 5> kStateTexts{{
    {State::sealed, "sealed"},
    {State::expired, "expired"},
    {State::staged, "staged"},
    {State::notFetched, "notFetched"},
    {State::cleared, "cleared"},
}};

}  // namespace

std::int64_t ArchiveCoverage::numbers(State state) const noexcept {
  std::int64_t sum = 0;
  for (const auto& span : spans) {
    // Both ends count, hence the 1: a span of 0 to 65535 holds 65536 numbers.
    if (span.state == state) sum += span.numbers.last - span.numbers.first + 1;
  }
  return sum;
}

std::string_view ArchiveCoverage::text(State state) noexcept {
  for (const auto& [s, t] : kStateTexts) {
    if (s == state) return t;
  }
  return {};
}

std::optional<ArchiveCoverage::State> ArchiveCoverage::stateFromText(std::string_view text) noexcept {
  for (const auto& [s, t] : kStateTexts) {
    if (t == text) return s;
  }
  return std::nullopt;
}

ArchiveCoverage ArchiveCoverage::compute(std::int64_t low, std::int64_t high, std::span<const Block> blocks,
                                         std::span<const ClosedRange> covered, std::optional<std::int64_t> clearedBelow,
                                         std::int64_t holes) {
  constexpr std::int64_t kSpan = 65536;
  std::vector<Span> spans;
  std::vector<ArticleRange> blockRanges;
  for (const auto& block : blocks) {
    // Block 2 spans 131072 to 196607. Blocks and covered ranges are not clipped to low and high.
    const ClosedRange numbers{block.id * kSpan, block.id * kSpan + (kSpan - 1)};
    spans.push_back({numbers, block.expired ? State::expired : State::sealed});
    blockRanges.push_back({numbers.first, numbers.last});
  }
  std::vector<ArticleRange> known = blockRanges;
  for (const auto& range : covered) {
    // Blocks win over covered ranges: only the parts outside every block become staged.
    for (const auto& part : uncoveredSpans(range.first, range.last, blockRanges)) {
      spans.push_back({{part.lo, part.hi}, State::staged});
    }
    known.push_back({range.first, range.last});
  }
  // A negative low counts from 0 here, while the result keeps the value given. With high below 1
  // nothing is cleared or not fetched.
  std::int64_t from = std::max<std::int64_t>(low, 0);
  if (high >= 1 && high >= from) {
    if (clearedBelow && *clearedBelow > from) {
      // The mark itself is not cleared: low 100, high 1000 and a mark of 500 clear 100 to 499 and
      // leave the search for gaps to start at 500. A mark above high ends that search.
      spans.push_back({{from, std::min(*clearedBelow - 1, high)}, State::cleared});
      from = *clearedBelow;
    }
    if (high >= from) {
      for (const auto& part : uncoveredSpans(from, high, known)) spans.push_back({{part.lo, part.hi}, State::notFetched});
    }
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.numbers.first < b.numbers.first; });
  ArchiveCoverage coverage;
  coverage.low = low;
  coverage.high = high;
  coverage.holes = holes;
  for (const auto& span : spans) {
    if (!coverage.spans.empty()) {
      Span& last = coverage.spans.back();
      // Touching spans merge as well as overlapping ones, so sealed blocks 0 and 1 become 0 to
      // 131071. The test against the maximum must precede the addition, which would overflow
      // there.
      if (last.state == span.state && last.numbers.last != std::numeric_limits<std::int64_t>::max() &&
          last.numbers.last + 1 >= span.numbers.first) {
        // The larger end is kept because a span may lie wholly inside the one before.
        last.numbers.last = std::max(last.numbers.last, span.numbers.last);
        continue;
      }
    }
    coverage.spans.push_back(span);
  }
  return coverage;
}

double ArchiveStats::bytesPerRow() const noexcept {
  const std::int64_t rows = sealedRows + stagedRows;
  return rows > 0 ? static_cast<double>(diskBytes) / static_cast<double>(rows) : 0.0;
}

}  // namespace plimsa
