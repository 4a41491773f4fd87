// Pure helpers over article-number ranges that the header refresh, the archive fetch and
// the engine share: what part of a range is not covered yet, which spans to keep when only
// the newest numbers are wanted, and where the gaps of a group's stored coverage lie.
// None keeps state. Ranges whose hi is below their lo are treated as empty.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/db/GroupRecords.h"
#include "core/db/RefreshRecords.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

// The parts of lo...hi that no covered range touches, in ascending order.
std::vector<ArticleRange> uncoveredSpans(std::int64_t lo, std::int64_t hi, std::span<const ArticleRange> covered);

// The spans that hold any number (lo <= hi), highest hi first; equal his keep their order.
std::vector<RefreshSpan> newestFirst(std::span<const RefreshSpan> spans);

struct TrimmedSpans {
  std::vector<RefreshSpan> kept;  // newest first
  std::int64_t dropped = 0;       // numbers left out (saturating)
  friend bool operator==(const TrimmedSpans&, const TrimmedSpans&) = default;
};

// Keeps the newest `keep` numbers of the spans.
TrimmedSpans trimSpans(std::span<const RefreshSpan> spans, std::int64_t keep);

// The numbers of lo...hi that no stored range covers, with the dates of the stored posts on
// either side of each gap; the highest gap first.
std::vector<StoredRange> coverageGaps(std::int64_t lo, std::int64_t hi, std::span<const StoredRange> ranges);

}  // namespace plimsa
