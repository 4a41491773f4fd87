// AppModel: the archive tools that work by calendar days and stored stretches: clearing the
// headers older than a day, going to a month, fetching a stretch of dates or a gap.
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/engine/ArchiveReports.h"
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {
namespace {

// The zone of an identifier; the computer's own when ICU does not know the identifier.
std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& id) {
  // ICU answers an identifier it does not know with its "Etc/Unknown" zone, which behaves like
  // GMT, not with null. The comparison catches that; without it days would silently be cut at GMT
  // midnight.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createDefault());
  return zone;
}

// Whole seconds of an ICU moment, none when it does not fit.
std::optional<std::int64_t> wholeSeconds(UDate moment) {
  // Floor, not a plain cast: a moment before 1970 must round down. -1,500 ms gives -2, where a
  // cast would give -1 and move it into the following second.
  const double seconds = std::floor(moment / 1000.0);
  // The bounds lie just inside the 64-bit range, so the cast below is defined. Infinity and NaN
  // stop at isfinite.
  if (!std::isfinite(seconds) || seconds < -9.2e18 || seconds > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

// Goes back to midnight of the day that holds the moment, as the calendar's zone sees it: 100,000
// gives 86,400 in UTC and another value in other zones. The result is empty when ICU fails or the
// seconds do not fit.
std::optional<std::int64_t> AppModel::dayStart(std::int64_t seconds, const DateCalendar& calendar) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where("en_US");
  where.setKeywordValue("calendar", calendar.identifier.c_str(), status);
  // createInstance takes ownership of the zone, hence release() and not get().
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(zoneNamed(calendar.timeZone).release(), where, status));
  if (U_FAILURE(status) || !cal) return std::nullopt;
  // ICU counts in milliseconds. Its calls do nothing once status holds a failure, so the check
  // after getTime covers this call too.
  cal->setTime(static_cast<UDate>(seconds) * 1000.0, status);
  // set() just marks the fields; getTime works out the new moment from them.
  for (const auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) cal->set(field, 0);
  const UDate start = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return wholeSeconds(start);
}

// First second of a month in UTC, unlike dayStart, which follows the calendar's zone.
// monthStart(3, 2024) gives 1,709,251,200.
std::optional<std::int64_t> AppModel::monthStart(int month, int year) {
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar cal(zoneNamed("UTC").release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // A month or year the calendar would roll over into another is not a date.
  cal.setLenient(false);
  // Drops the current time the calendar was built with; set() below does not touch the
  // milliseconds, which would otherwise remain.
  cal.clear();
  // ICU counts months from 0. Month 13 becomes field 12, which the strict calendar refuses in
  // getTime, so the caller gets no value.
  cal.set(year, month - 1, 1, 0, 0, 0);
  const UDate start = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return wholeSeconds(start);
}

// Takes the two moments in either order and widens them to whole days. With both at 100,000 in UTC
// the range is 86,400 to 172,799, the end being midnight plus 86,399 seconds.
std::optional<RefreshMode> AppModel::dateRangeOf(std::int64_t a, std::int64_t b, const DateCalendar& calendar) {
  const auto from = dayStart(std::min(a, b), calendar);
  const auto last = dayStart(std::max(a, b), calendar);
  if (!from || !last) return std::nullopt;
  std::int64_t to = 0;
  if (__builtin_add_overflow(*last, std::int64_t{86'399}, &to)) return std::nullopt;
  return RefreshMode::dateRange(*from, to);
}

bool AppModel::canClearOlder() const { return canUpdate() && browser_->band().has_value(); }

// Cuts the moment to the start of its day, so headers of that day itself are not what is asked to
// be cleared. The group, its id and the engine are copied first because the selection can change
// at each co_await.
Task<void> AppModel::clearOlder(std::int64_t than) {
  const auto group = selectedGroup();
  const auto engine = parts_.engine;
  if (!group || !engine || !canClearOlder()) co_return;
  const auto cutOff = dayStart(than, dayCalendar);
  if (!cutOff) co_return;
  const std::int64_t id = group->id;
  // While the group is in `removing` no fetch and no removal of it starts.
  removing_.modify([&](std::map<std::int64_t, int>& all) { all[id] = 0; });
  // The failure is carried out of the handler so that both outcomes share the steps below: lifting
  // the mark and reloading. C++ does not allow co_await inside a handler.
  std::exception_ptr failure;
  std::optional<ArchiveClearReport> report;
  try {
    report = co_await engine->clearArchive(id, *cutOff);
  } catch (...) {
    failure = std::current_exception();
  }
  // Looks before it writes, so a call that finds no mark modifies nothing.
  const auto leave = [this, id] {
    if (removing_.peek().count(id)) removing_.modify([&](std::map<std::int64_t, int>& all) { all.erase(id); });
  };
  if (failure) {
    alert.set(engine->message(failure));
  } else {
    std::int64_t cleared = 0;
    if (report) {
      const auto& c = report->cleared;
      // Negative counts add 0, and a sum past the largest value stays there instead of wrapping.
      for (const auto n : {c.parts, c.files, c.texts}) {
        if (__builtin_add_overflow(cleared, std::max<std::int64_t>(n, 0), &cleared)) cleared = std::numeric_limits<std::int64_t>::max();
      }
    }
    flash_.set(Words::clearedOlder(cleared));
  }
  leave();
  co_await reloadGroups();
  // The user may have chosen another group, or the engine may have been replaced, during the
  // waits; the list is then not this group's to rebuild.
  if (const auto shown = selectedGroup(); shown && shown->id == id && isCurrent(engine)) {
    co_await browser_->rebuildList(true, false);
  }
  leave();
}

void AppModel::goToDate(int month, int year) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  const auto start = monthStart(month, year);
  if (!start) return;
  runRefresh(group->id, RefreshMode::goToDate(*start), std::nullopt, std::nullopt);
}

void AppModel::fetchDates(std::int64_t from, std::int64_t to) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  // An empty result means a day could not be worked out, and no fetch starts.
  auto mode = dateRangeOf(from, to, dayCalendar);
  if (!mode) return;
  runRefresh(group->id, std::move(*mode), std::nullopt, std::nullopt);
}

void AppModel::fetchGap(const StoredRange& gap) {
  const auto group = selectedGroup();
  if (!group || !canUpdate()) return;
  // The bounds go on as they stand; unlike fetchArticles, nothing here puts a reversed pair in
  // order.
  runRefresh(group->id, RefreshMode::fillGap(gap.lo, gap.hi), std::nullopt, std::nullopt);
}

}  // namespace plimsa::ui
