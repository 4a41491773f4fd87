// The series regroup's marks in the meta table: the pass has visited every set up to
// "series_regroup", and the ranges of "series_regroup_skip" (sets the ingest made under the
// present rules) need no visit. New sets move the marks on; removals clamp them.
#include <algorithm>
#include <string_view>

#include "core/base/Limits.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

// Reads as 0, the state before any set was visited, when the row is missing or its value is not a
// decimal number.
std::int64_t Database::regroupMark() {
  const auto text = query::firstText(prepared("SELECT value FROM meta WHERE key='series_regroup'"));
  return text ? query::parseDecimal(*text).value_or(0) : 0;
}

void Database::setRegroupMark(std::int64_t mark) {
  query::runWith(prepared("INSERT INTO meta(key,value) VALUES('series_regroup',?) ON CONFLICT(key) DO UPDATE SET "
                          "value=excluded.value"),
                 {query::decimal(mark)});
}

// Reads text such as "5-9,x,12-10,3-4" as (3,4),(5,9): a piece without two readable ends, or with
// its ends reversed, is dropped.
std::vector<std::pair<std::int64_t, std::int64_t>> Database::regroupSkips() {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  const auto text = query::firstText(prepared("SELECT value FROM meta WHERE key='series_regroup_skip'"));
  if (!text) return ranges;
  auto split = [](std::string_view t, char c) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= t.size()) {
      const auto at = t.find(c, start);
      const auto piece = t.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
      if (!piece.empty()) parts.push_back(piece);
      if (at == std::string_view::npos) break;
      start = at + 1;
    }
    return parts;
  };
  for (const auto piece : split(*text, ',')) {
    const auto ends = split(piece, '-');
    if (ends.size() != 2) continue;
    const auto lo = query::parseDecimal(ends[0]);
    const auto hi = query::parseDecimal(ends[1]);
    if (!lo || !hi || *hi < *lo) continue;
    ranges.emplace_back(*lo, *hi);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return ranges;
}

// Sorts by lower end and joins ranges that overlap or touch, so (6,9),(1,5),(12,14) is stored as
// "1-9,12-14".
void Database::setRegroupSkips(std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (const auto& r : ranges) {
    // The test for the largest 64-bit number comes first because adding one to it would overflow;
    // a range ending there already covers every later one.
    if (!kept.empty() && (kept.back().second == kInt64Max || kept.back().second + 1 >= r.first)) {
      // A range may lie inside the one before it: (1,10) followed by (3,4) must keep 10 as its
      // end.
      kept.back().second = std::max(kept.back().second, r.second);
    } else {
      kept.push_back(r);
    }
  }
  if (kept.empty()) {
    execute("DELETE FROM meta WHERE key='series_regroup_skip'");
    return;
  }
  std::string text;
  for (const auto& [lo, hi] : kept) {
    if (!text.empty()) text += ',';
    text += query::decimal(lo) + "-" + query::decimal(hi);
  }
  query::runWith(prepared("INSERT INTO meta(key,value) VALUES('series_regroup_skip',?) ON CONFLICT(key) DO UPDATE "
                          "SET value=excluded.value"),
                 {text});
}

// Takes the highest set id from before the new sets were added. With `before` 100 and 120 now the
// highest, a mark of 100 moves to 120. A mark of 40 stays, so that sets 41 to 100 are still
// visited, and 101-120 becomes a skip range.
void Database::noteNewSets(std::int64_t before) {
  const std::int64_t after = intValue("SELECT coalesce(max(id),0) FROM sets");
  if (before >= after) return;
  if (regroupMark() >= before) {
    setRegroupMark(after);
    return;
  }
  auto skips = regroupSkips();
  skips.emplace_back(before + 1, after);
  setRegroupSkips(std::move(skips));
}

// Marks left above the highest remaining id would count any set later given such an id as dealt
// with. With 50 the highest, the skips 40-60,70-80 become 40-50.
void Database::clampRegroupMarks() {
  const std::int64_t top = intValue("SELECT coalesce(max(id),0) FROM sets");
  if (regroupMark() > top) setRegroupMark(top);
  const auto skips = regroupSkips();
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  for (const auto& [lo, hi] : skips) {
    if (lo <= top) kept.emplace_back(lo, std::min(hi, top));
  }
  if (kept != skips) setRegroupSkips(std::move(kept));
}

}  // namespace plimsa
