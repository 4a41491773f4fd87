// shortDateText and the calendar it reads dates in. The pattern generator picks each
// locale's own order and punctuation; the formatters it gives are kept per thread, locale,
// calendar and zone, since the lists ask for many dates at once.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "core/base/text/Decimal.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui {
namespace {

// ICU's calendars reach about 5.8 million years either side of 1970; later or earlier
// times are shown as the last one they reach.
constexpr double kFarthestSeconds = 1.8e14;

struct DateFormats {
  std::unique_ptr<icu::Calendar> calendar;
  std::unique_ptr<icu::SimpleDateFormat> monthDay, time, monthDayYear;
};

using FormatsKey = std::tuple<std::string, std::string, std::string>;

std::unique_ptr<icu::SimpleDateFormat> formatFor(icu::DateTimePatternGenerator& generator, const char16_t* skeleton,
                                                 const icu::Locale& locale, const icu::TimeZone& zone,
                                                 UErrorCode& status) {
  const auto pattern = generator.getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  format->setTimeZone(zone);
  return format;
}

std::unique_ptr<DateFormats> makeFormats(const std::string& localeName, const std::string& calendarName,
                                         const std::string& zoneName) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(localeName.c_str());
  locale.setKeywordValue("calendar", calendarName.c_str(), status);
  if (U_FAILURE(status) || locale.isBogus()) return nullptr;
  const std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zoneName))));
  const std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !zone || !generator) return nullptr;
  auto formats = std::make_unique<DateFormats>();
  formats->calendar.reset(icu::Calendar::createInstance(zone->clone(), locale, status));
  formats->monthDay = formatFor(*generator, u"MMMd", locale, *zone, status);
  formats->time = formatFor(*generator, u"jm", locale, *zone, status);
  formats->monthDayYear = formatFor(*generator, u"yMMMd", locale, *zone, status);
  if (U_FAILURE(status) || !formats->calendar || !formats->monthDay || !formats->time || !formats->monthDayYear) {
    return nullptr;
  }
  return formats;
}

// Each thread keeps its own formats: ICU's formatters and calendars may not be used by two
// threads at once, and with one shared set behind a lock the GUI thread would wait out a
// model thread making a new locale's formats (ICU's pattern generator is slow to make).
// A changed zone or locale is a new key, so its formats are made then and the old ones kept.
// A handful of locales and zones are ever in use; the map is emptied rather than grown should
// callers pass many.
DateFormats* formatsFor(const FormatsKey& key) {
  thread_local std::map<FormatsKey, std::unique_ptr<DateFormats>> formatsMade;
  if (auto it = formatsMade.find(key); it != formatsMade.end()) return it->second.get();
  auto made = makeFormats(std::get<0>(key), std::get<1>(key), std::get<2>(key));
  if (!made) return nullptr;
  if (formatsMade.size() >= 16) formatsMade.clear();
  return formatsMade.emplace(key, std::move(made)).first->second.get();
}

UDate udate(std::int64_t seconds) {
  return std::clamp(static_cast<double>(seconds), -kFarthestSeconds, kFarthestSeconds) * 1000.0;
}

std::optional<std::string> formatted(DateFormats& formats, UDate date, UDate reference) {
  UErrorCode status = U_ZERO_ERROR;
  formats.calendar->setTime(reference, status);
  const auto referenceYear = formats.calendar->get(UCAL_EXTENDED_YEAR, status);
  formats.calendar->setTime(date, status);
  const auto year = formats.calendar->get(UCAL_EXTENDED_YEAR, status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text;
  if (year == referenceYear) {
    formats.monthDay->format(date, text);
    text.append(u", ");
    formats.time->format(date, text);
  } else {
    formats.monthDayYear->format(date, text);
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The first formats that can be made: those asked for, else English, Gregorian, UTC.
DateFormats* usableFormats(std::string_view locale, const DateCalendar& calendar) {
  for (const auto& key : {FormatsKey{std::string(locale), calendar.identifier, calendar.timeZone},
                          FormatsKey{"en_US", "gregorian", "UTC"}}) {
    if (auto* formats = formatsFor(key)) return formats;
  }
  return nullptr;
}

// The start of the day that holds `date`, in the formats' calendar.
std::optional<UDate> startOfDay(icu::Calendar& calendar, UDate date) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(date, status);
  for (const auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar.set(field, 0);
  const UDate start = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start;
}

}  // namespace

std::string clockText(std::int64_t seconds, const DateCalendar& calendar, std::string_view locale) {
  auto* formats = usableFormats(locale, calendar);
  if (!formats) return decimal(seconds);
  icu::UnicodeString text;
  formats->time->format(udate(seconds), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string dateTimeText(std::int64_t seconds, const DateCalendar& calendar, std::string_view locale) {
  const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(std::string(locale).c_str())));
  const std::unique_ptr<icu::TimeZone> zone(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(calendar.timeZone))));
  if (!format || !zone) return shortDateText(seconds, seconds, calendar, locale);
  format->setTimeZone(*zone);
  icu::UnicodeString text;
  format->format(static_cast<UDate>(seconds) * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<std::int64_t> daysBetween(std::int64_t from, std::int64_t to, const DateCalendar& calendar) {
  // The calendar alone matters here; the locale's formats carry it.
  auto* formats = usableFormats("en_US", calendar);
  if (!formats) return std::nullopt;
  auto& cal = *formats->calendar;
  const auto first = startOfDay(cal, udate(from));
  const auto second = startOfDay(cal, udate(to));
  if (!first || !second) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  cal.setTime(*first, status);
  const auto days = cal.fieldDifference(*second, UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  return days;
}

DateCalendar DateCalendar::current() {
  // Asking ICU for the computer's zone reads TZ and /etc/localtime and builds the zone from
  // its data each time, and list rows ask once per date. The answer is kept per thread and
  // asked for again once a second has passed: a changed zone shows within that second, and
  // learning its name is the costly part, so comparing names on every call would save nothing.
  constexpr auto kRecheck = std::chrono::seconds(1);
  thread_local std::optional<DateCalendar> known;
  thread_local std::chrono::steady_clock::time_point knownAt;
  const auto now = std::chrono::steady_clock::now();
  if (known && now - knownAt < kRecheck) return *known;
  DateCalendar calendar;
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (zone) {
    icu::UnicodeString id;
    zone->getID(id);
    calendar.timeZone.clear();
    id.toUTF8String(calendar.timeZone);
  }
  known = calendar;
  knownAt = now;
  return calendar;
}

std::string shortDateText(std::int64_t seconds, std::int64_t referenceSeconds, const DateCalendar& calendar,
                          std::string_view locale) {
  if (seconds < 1) return "";
  const UDate date = udate(seconds);
  const UDate reference = udate(referenceSeconds);
  // A locale, calendar or zone ICU cannot make formatters for reads as English, Gregorian, UTC.
  for (const auto& key : {FormatsKey{std::string(locale), calendar.identifier, calendar.timeZone},
                          FormatsKey{"en_US", "gregorian", "UTC"}}) {
    if (auto* formats = formatsFor(key)) {
      if (auto text = formatted(*formats, date, reference)) return *text;
    }
  }
  return decimal(seconds);
}

}  // namespace plimsa::ui
