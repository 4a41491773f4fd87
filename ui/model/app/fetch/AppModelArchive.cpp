// AppModel: the tools of a group's header archive: fetches of chosen article numbers, the
// lines of the header-count sheet and the line that tells which numbers are stored.
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>
#include <memory>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "core/base/text/Decimal.h"

namespace plimsa::ui {
namespace {

// Server numbers come from outside: sums and differences stop at the largest value.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// hi - lo + 1 of a range, 0 for a reversed one.
std::int64_t rangeSize(const StoredRange& range) noexcept {
  if (range.hi < range.lo) return 0;
  std::int64_t size = 0;
  if (__builtin_sub_overflow(range.hi, range.lo, &size)) return std::numeric_limits<std::int64_t>::max();
  return saturatedAdd(size, 1);
}

// "d MMM yyyy" of a moment in the calendar's zone and the locale; empty when ICU cannot.
std::string coverageDate(std::int64_t seconds, const DateCalendar& calendar, std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where(std::string(locale).c_str());
  where.setKeywordValue("calendar", calendar.identifier.c_str(), status);
  icu::SimpleDateFormat format(icu::UnicodeString(u"d MMM yyyy"), where, status);
  if (U_FAILURE(status)) return {};
  const std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(calendar.timeZone))));
  if (zone) format.setTimeZone(*zone);
  // ICU's calendars reach about 5.8 million years either side of 1970.
  constexpr double farthest = 1.8e14;
  const double clamped = std::max(-farthest, std::min(farthest, static_cast<double>(seconds)));
  icu::UnicodeString text;
  format.format(clamped * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string rangeText(const StoredRange& range, const DateCalendar& calendar, std::string_view locale) {
  if (range.loDate && range.hiDate) {
    const auto lo = coverageDate(*range.loDate, calendar, locale);
    const auto hi = coverageDate(*range.hiDate, calendar, locale);
    return lo == hi ? lo : lo + " \u2013 " + hi;
  }
  if (range.loDate) return "from " + coverageDate(*range.loDate, calendar, locale);
  if (range.hiDate) return "up to " + coverageDate(*range.hiDate, calendar, locale);
  return "articles " + groupedNumber(range.lo) + "\u2013" + groupedNumber(range.hi);
}

}  // namespace

bool AppModel::canUpdate() const {
  const auto group = selectedGroup();
  // A run's progress entry comes and goes with the run: reading it lets a view that reads
  // this flag learn that a fetch started or ended.
  (void)progress_.get();
  return engine_.get() && group && !isRefreshing(group->id) && !removing_.get().count(group->id);
}

RefreshMode AppModel::articleRangeOf(std::int64_t a, std::int64_t b) noexcept {
  return RefreshMode::articleRange(std::min(a, b), std::max(a, b));
}

void AppModel::fetchArticles(std::int64_t lo, std::int64_t hi) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  runRefresh(group->id, articleRangeOf(lo, hi), std::nullopt, std::nullopt);
}

std::vector<std::string> AppModel::headerCountLines(const GroupIngestTotals& t) {
  const auto g = groupedNumber;
  std::vector<std::string> lines;
  lines.push_back("The server sent " + countedText(t.rows, "header", "headers") + " for " +
                  countedText(t.asked, "article number", "article numbers") + ".");
  lines.push_back("Kept as posts: " + g(t.stored) + ". Kept as text posts (not listed): " + g(t.textPosts) + ".");
  const std::pair<const char*, std::int64_t> notKept[] = {
      {"already stored", t.known}, {"second copies", t.duplicates}, {"descriptions", t.descriptions},
      {"not readable", t.malformed}, {"too long", t.longLines},      {"without a usable message id", t.badIDs}};
  std::string items;
  for (const auto& [label, count] : notKept) {
    if (count <= 0) continue;
    if (!items.empty()) items += ", ";
    items += std::string(label) + " " + g(count);
  }
  if (!items.empty()) lines.push_back("Not kept: " + items + ".");
  if (t.badParts > 0) lines.push_back("Posts kept with a size no downloader takes: " + g(t.badParts) + ".");
  if (t.undated > 0) {
    lines.push_back("Without a readable date (dated by the posts next to them): " + g(t.undated) + ".");
  }
  if (t.emptyReplies > 0) {
    lines.push_back("Stretches the server answered with nothing: " + g(t.emptyReplies) + " (each is asked once more).");
  }
  return lines;
}

std::optional<std::string> AppModel::coverageLine(const GroupCoverage& coverage) {
  return coverageLine(coverage, DateCalendar::current(), interfaceLocale());
}

std::optional<std::string> AppModel::coverageLine(const GroupCoverage& c, const DateCalendar& calendar,
                                                  std::string_view locale) {
  std::optional<std::string> lead;
  if (c.numbersWithRows >= 1) {
    lead = "The server sent " + countedText(c.rowsSent, "header", "headers") + " for " +
           countedText(c.numbersWithRows, "number", "numbers");
  }
  if (c.ranges.empty() || (c.ranges.size() == 1 && c.gaps.empty())) {
    // Headers for fewer than nine tenths of the numbers are worth a word; the products are
    // taken in 128 bits since both counts come from the server.
    const bool few = static_cast<__int128>(c.rowsSent) * 10 < static_cast<__int128>(c.numbersWithRows) * 9;
    if (lead && few) return *lead + ".";
    return std::nullopt;
  }
  std::string line;
  if (lead) line = *lead + ". ";
  std::int64_t stored = 0;
  for (const auto& range : c.ranges) stored = saturatedAdd(stored, rangeSize(range));
  const auto n = c.ranges.size();
  line += "Fetched " + groupedNumber(stored) + " numbers in " + decimal(n) + " range" + (n == 1 ? "" : "s") + " (";
  for (std::size_t i = 0; i < n && i < 3; ++i) {
    if (i) line += "; ";
    line += rangeText(c.ranges[i], calendar, locale);
  }
  if (n >= 4) line += "; \u2026";
  line += ")";
  std::int64_t missing = 0;
  for (const auto& gap : c.gaps) missing = saturatedAdd(missing, rangeSize(gap));
  if (!c.gaps.empty() && missing > 0) {
    const auto m = c.gaps.size();
    line += ". Not fetched between them: " + headerAmountText(missing, true) + " in " + decimal(m) + " gap" +
            (m == 1 ? "" : "s");
  }
  if (c.older > 0) {
    line += ". Older";
    if (c.oldestDate) line += " than " + coverageDate(*c.oldestDate, calendar, locale);
    line += " on the server: " + headerAmountText(c.older, true);
  }
  line += ".";
  return line;
}

}  // namespace plimsa::ui
