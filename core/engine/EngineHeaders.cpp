// The engine's read-only questions about what the library holds of a group's headers:
// stored numbers and gaps, the ingest's running totals, a block of diagnostic lines, text
// posts page by page, the dates and yearly spread of its sets, the first article of a set
// and the fetch jobs that are not finished. None of them changes anything.
#include <ctime>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/text/Decimal.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/db/Coverage.h"
#include "core/refresh/library/FetchJobs.h"

namespace plimsa {
namespace {

// "yyyy-MM-dd HH:mm" in UTC, the same in every locale.
std::string utcMinute(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return "-";
  return paddedDecimal(tm.tm_year + 1900, 4) + "-" + paddedDecimal(tm.tm_mon + 1, 2) + "-" +
         paddedDecimal(tm.tm_mday, 2) + " " + paddedDecimal(tm.tm_hour, 2) + ":" + paddedDecimal(tm.tm_min, 2);
}

std::optional<std::pair<std::int64_t, std::int64_t>> datesOf(Database& d, std::int64_t group) {
  Statement& exact = d.prepared("SELECT oldest_date, newest_date, sets FROM group_stats WHERE group_id=? AND exact=1");
  exact.bind({SQLValue(group)});
  if (exact.step()) {
    const auto oldest = exact.columnOptionalInt(0);
    const std::int64_t newest = exact.columnOptionalInt(1).value_or(0);
    const std::int64_t sets = exact.columnInt(2);
    exact.reset();
    if (sets == 0 || !oldest) return std::nullopt;
    return std::pair{*oldest, newest};
  }
  exact.reset();
  Statement& span = d.prepared("SELECT min(date_min), max(date_max) FROM sets WHERE group_id=?");
  span.bind({SQLValue(group)});
  std::optional<std::pair<std::int64_t, std::int64_t>> dates;
  if (span.step() && !span.isNull(0)) dates = std::pair{span.columnInt(0), span.columnOptionalInt(1).value_or(0)};
  span.reset();
  return dates;
}

// What an archive holds of its group's numbers: the windows it took in for good (a short
// answer is asked again, so it is not held yet) and the rows the server sent for them.
struct ArchivedCoverage {
  std::vector<StoredRange> ranges;
  std::int64_t rowsSent = 0;
  std::int64_t numbersWithRows = 0;
};

// The oldest (or newest) date of the archive's rows next to `number`, an end of what it
// holds: a sealed block keeps its rows' dates; staged rows are read for the stretch of
// numbers that holds it, no more. None without a dated row there.
std::optional<std::int64_t> dateAtEnd(ArchiveStore& store, std::int64_t number, bool oldest) {
  if (const auto block = store.block(ArchiveBlock::id(number)); block && !block->expired && block->dateMin != 0) {
    return oldest ? block->dateMin : block->dateMax;
  }
  std::optional<std::int64_t> found;
  for (const ArchiveRow& row : store.stagedRowsOfStretch(number - number % ArchiveSubBlock::span)) {
    if (row.flags.contains(ArchiveFlags::unknownDate)) continue;
    if (!found || (oldest ? row.date < *found : row.date > *found)) found = row.date;
  }
  return found;
}

}  // namespace

Task<GroupCoverage> Engine::coverage(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // A group whose headers go into an archive has its fetched windows recorded there, in the
  // same commit as the rows they brought: that record is what it holds, whatever became of
  // a fetch cut short.
  std::optional<ArchivedCoverage> archived;
  const auto archiveRow = co_await db_->perform([group](Database& d) { return d.archiveGroup(group); });
  if (archiveRow && archiveRow->state == "ready") {
    std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
    // The store goes with the work, so that its close (a checkpoint and an fdatasync) happens
    // on the pool too, not on the caller's thread, which may be the GUI's.
    archived = co_await Offload::run(
        [store = std::move(store)](const Offload::CancelCheck&) {
          ArchivedCoverage a;
          for (const auto& range : store->covered(true)) a.ranges.emplace_back(range.lo, range.hi);
          if (!a.ranges.empty()) {
            a.ranges.front().loDate = dateAtEnd(*store, a.ranges.front().lo, true);
            a.ranges.back().hiDate = dateAtEnd(*store, a.ranges.back().hi, false);
          }
          a.rowsSent = store->intValue("SELECT coalesce(sum(received), 0) FROM coverage WHERE state <> 1");
          a.numbersWithRows = store->intValue("SELECT coalesce(sum(hi - lo + 1), 0) FROM coverage WHERE state <> 1");
          return a;
        },
        {}, executors_->offload());
  }
  co_return co_await db_->perform([group, archived = std::move(archived)](Database& d) {
    const auto row = d.group(group);
    if (!row) throw PlimsaError::notFound("group");
    auto ranges = archived ? archived->ranges : d.storedRanges(group);
    const std::int64_t low = std::max<std::int64_t>(row->low, 1);
    const std::int64_t high = row->high;
    std::vector<StoredRange> matter;
    for (const auto& r : ranges)
      if (r.hi >= low && r.lo <= high) matter.push_back(r);

    GroupCoverage c;
    c.low = low;
    c.high = high;
    if (high >= low && !matter.empty()) {
      std::int64_t minLo = matter.front().lo, maxHi = matter.front().hi;
      for (const auto& r : matter) {
        minLo = std::min(minLo, r.lo);
        maxHi = std::max(maxHi, r.hi);
      }
      c.gaps = coverageGaps(std::max(low, minLo), std::min(maxHi, high), matter);
      c.older = std::max<std::int64_t>(minLo - low, 0);
      c.newer = std::max<std::int64_t>(high - maxHi, 0);
      for (const auto& r : matter)
        if (r.lo == minLo) {
          c.oldestDate = r.loDate;
          break;
        }
      for (const auto& r : matter)
        if (r.hi == maxHi) {
          c.newestDate = r.hiDate;
          break;
        }
      if (archived) {
        c.rowsSent = archived->rowsSent;
        c.numbersWithRows = archived->numbersWithRows;
      } else {
        Statement& sums = d.prepared(
            "SELECT coalesce(sum(rows),0), coalesce(sum(hi - lo + 1),0) FROM fetched_ranges WHERE group_id=? AND rows "
            "IS NOT NULL");
        sums.bind({SQLValue(group)});
        if (sums.step()) {
          c.rowsSent = sums.columnInt(0);
          c.numbersWithRows = sums.columnInt(1);
        }
        sums.reset();
      }
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](const StoredRange& a, const StoredRange& b) { return a.hi > b.hi; });
    c.ranges = std::move(ranges);
    c.landedAt = d.landed(group);
    return c;
  });
}

Task<GroupIngestTotals> Engine::ingestTotals(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([group](Database& d) { return d.ingestTotals(group); });
}

Task<std::vector<std::string>> Engine::censusLines(std::int64_t group, std::optional<HeaderProgress> run) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::vector<std::string> lines;
  if (run) {
    lines.push_back("this run: the server returned " + decimal(run->rows) + " headers for " + decimal(run->scanned) +
                    " numbers; rows looked at " + decimal(run->counts.lines) + ", stored as parts " +
                    decimal(run->counts.stored) + ", kept as text posts " + decimal(run->counts.textPosts));
    lines.push_back("this run: windows answered with nothing " + decimal(run->emptyReplies) +
                    " (asked again next time), empty twice " + decimal(run->emptyTwice) + " (taken for fetched)");
    if (run->landedAt) lines.push_back("go to date: landed at article " + decimal(*run->landedAt));
  }
  const auto t = co_await ingestTotals(group);
  lines.push_back("the server returned " + decimal(t.rows) + " headers for " + decimal(t.asked) + " numbers");
  lines.push_back("numbers asked " + decimal(t.asked));
  lines.push_back("rows received " + decimal(t.rows));
  lines.push_back("rows kept " + decimal(t.stored + t.duplicates + t.textPosts) + " (parts " + decimal(t.stored) +
                  ", second copies " + decimal(t.duplicates) + ", text posts " + decimal(t.textPosts) +
                  "); already stored " + decimal(t.known));
  lines.push_back("dropped: descriptions (0/N) " + decimal(t.descriptions) + ", not an overview line " +
                  decimal(t.malformed) + ", over 64 KiB " + decimal(t.longLines) + ", unusable message-id " +
                  decimal(t.badIDs));
  lines.push_back("of the parts, kept with a bad size " + decimal(t.badParts) +
                  "; dates unreadable (took a neighbour's) " + decimal(t.undated));
  lines.push_back("windows answered with nothing " + decimal(t.emptyReplies));
  const auto dates = co_await storedDates(group);
  lines.push_back("oldest stored " + (dates ? utcMinute(dates->first) : std::string("-")) + ", newest stored " +
                  (dates ? utcMinute(dates->second) : std::string("-")));
  const auto years = co_await setsByYear(group);
  if (!years.empty()) {
    std::string line = "sets by year: ";
    for (std::size_t i = 0; i < years.size(); ++i) {
      if (i) line += ", ";
      line += decimal(years[i].first) + " " + decimal(years[i].second);
    }
    lines.push_back(std::move(line));
  }
  co_return lines;
}

Task<std::vector<TextPost>> Engine::textPosts(std::int64_t group, std::int64_t limit) {
  return textPosts(group, std::nullopt, std::nullopt, limit);
}

Task<std::vector<TextPost>> Engine::textPosts(std::int64_t group,
                                              std::optional<std::pair<std::int64_t, std::int64_t>> band,
                                              std::optional<TextPost> after, std::int64_t limit) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([group, band, after = std::move(after), limit](Database& d) {
    return d.textPosts(group, band, after, limit);
  });
}

Task<std::optional<std::pair<std::int64_t, std::int64_t>>> Engine::storedDates(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([group](Database& d) { return datesOf(d, group); });
}

Task<std::vector<std::pair<int, std::int64_t>>> Engine::setsByYear(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([group](Database& d) {
    // Prepared for this call only: a rare question, not worth a place in the cache.
    Statement s(d.connection(),
                "SELECT CAST(strftime('%Y', date_max, 'unixepoch') AS INTEGER) AS y, count(*) FROM sets WHERE "
                "group_id=? GROUP BY y ORDER BY y");
    s.bind({SQLValue(group)});
    std::vector<std::pair<int, std::int64_t>> years;
    while (s.step()) years.emplace_back(static_cast<int>(s.columnInt(0)), s.columnInt(1));
    return years;
  });
}

Task<std::optional<std::int64_t>> Engine::oldestArticle(std::int64_t set) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // A set id below zero names a post that so far lives only in a group's header archive:
  // it is brought into the library first, so that its files and their article numbers exist.
  // A post that cannot be found there (no archive holds it) has no answer, as a set without files.
  if (set < 0) {
    std::map<std::int64_t, std::int64_t> library;
    try {
      library = co_await materializeSets({set}, true, false, false);
    } catch (const PlimsaError& e) {
      if (e.kind() != PlimsaError::Kind::invalid && e.kind() != PlimsaError::Kind::notFound) throw;
    }
    const auto found = library.find(set);
    if (found == library.end()) co_return std::nullopt;
    set = found->second;
  }
  co_return co_await db_->perform([set](Database& d) -> std::optional<std::int64_t> {
    const auto resolved = d.merges() ? d.merges()->resolve(set) : set;
    Statement& s = d.prepared("SELECT min(first_artnum) FROM files WHERE set_id=?");
    s.bind({SQLValue(resolved)});
    std::optional<std::int64_t> first;
    if (s.step()) first = s.columnOptionalInt(0);
    s.reset();
    return first;
  });
}

Task<std::vector<FetchJob>> Engine::unfinishedFetches() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await unfinishedJobsAside();
}

Task<std::vector<FetchJob>> Engine::unfinishedJobsAside() {
  throwIfClosed();
  co_return co_await Offload::run([path = db_->path()](const Offload::CancelCheck&) { return fetchJobsAside(path); },
                                  {}, executors_->offload());
}

}  // namespace plimsa
