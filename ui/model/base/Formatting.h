// The interface's formatting words: every count, size, rate, time, date and download state
// the interface shows passes through these, so the same quantity reads the same in every
// view. All texts are English. They never fail and never overflow: every 64-bit value,
// and every double, infinities and NaN included, gives a text.
//
// Only groupedNumber (and the texts built on it) and shortDateText follow a locale; the
// fixed forms ("1.0 MB") are written with a point whatever the locale, so no locale can
// change how a stored figure reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {
struct DownloadRow;
struct FetchAmount;
}  // namespace plimsa

namespace plimsa::ui {

// The ICU name of the locale whose digit grouping groupedNumber uses. It is read once, from
// the environment, on first use (see localeFromEnvironment); setInterfaceLocale replaces it
// (the program at start, tests for one locale or another).
std::string interfaceLocale();
void setInterfaceLocale(std::string_view name);
// The locale the environment names for numbers: LC_ALL, else LC_NUMERIC, else LANG (each
// when set and not empty), its codeset and modifier cut off ("de_DE.UTF-8" is "de_DE").
// The C and POSIX locales, and none at all, read as English ("en_US").
std::string localeFromEnvironment(const char* lcAll, const char* lcNumeric, const char* lang);

// The count with the digit grouping of the interface locale ("1,234,567" in English).
std::string groupedNumber(std::int64_t count);
// The grouped count and its noun, `one` for exactly 1 and `many` for every other count:
// "1 new header", "0 new headers", "1,001 new headers".
std::string countedText(std::int64_t count, std::string_view one, std::string_view many);
// The rate rounded to a whole number (halves away from zero), grouped, then " headers/s" or
// " groups/s". NaN counts as 0.
std::string headerRateText(double perSecond);
std::string groupRateText(double perSecond);
// Binary units: "512 B", "1 KB", "1.0 MB", "1.00 GB"; below zero the digits and " B".
std::string byteCountText(std::int64_t bytes);
// byteCountText of the whole bytes per second and "/s"; empty when the rate is not above 0.
std::string byteRateText(double bytesPerSecond);
// "about 5 s left", "about 1 min left", "about 1 h 30 min left".
std::string timeLeftText(std::int64_t seconds);
// "1 header", "2.5 million headers", "1.0 billion headers"; "about " first when `about`.
std::string headerAmountText(std::int64_t count, bool about);
// Decimal units: "0 KB" below zero, "1000 KB", "1 MB", "10.0 GB", "10 GB", "1.0 TB".
std::string diskSizeText(std::int64_t bytes);
// "59 s", "1 min", "47 h 59 min", "2 days 2 h"; below zero, infinite or NaN reads "0 s".
std::string durationText(double seconds);
// The whole percent of a share from 0 to 1, kept within 0 and 100: "99 %".
std::string percentText(double share);
// "no articles listed", "about 1 article", "about 1.0 million articles".
std::string articleCountText(std::int64_t count);
// "the last day", "the last 7 days", "the newest 200,000 headers", "everything the server has".
std::string fetchAmountText(const FetchAmount& amount);
// The short state words of a download: "Waiting", "Done, 3 damaged", "Checking the files · 42 %".
std::string downloadStateText(const DownloadRow& row);
// Whether the download shows a post-processing stage (done or done damaged, with a stage).
bool hasPostStage(const DownloadRow& row);

// A calendar as shortDateText takes it: the ICU calendar name and the time zone it reads
// dates in.
struct DateCalendar {
  std::string identifier = "gregorian";
  std::string timeZone = "UTC";

  // The Gregorian calendar in the computer's time zone.
  static DateCalendar current();
  bool operator==(const DateCalendar&) const = default;
};

// A date as the lists show it, in the given calendar and locale: within the year of the
// reference date the month, day and time ("Mar 5, 3:07 PM" in English), otherwise month,
// day and year ("Mar 5, 2024"). Empty for a time below 1 second after 1970.
std::string shortDateText(std::int64_t seconds, std::int64_t referenceSeconds, const DateCalendar& calendar,
                          std::string_view locale);
// The hour and minute of a moment as the locale writes a time, without a date ("3:07 PM"
// in English, "15:07" in German).
std::string clockText(std::int64_t seconds, const DateCalendar& calendar, std::string_view locale);
// A moment with an abbreviated date and a short time, as the locale writes them ("Mar 5,
// 2024, 3:07 PM" in English); the short date when the locale or the zone cannot be had.
std::string dateTimeText(std::int64_t seconds, const DateCalendar& calendar, std::string_view locale);
// Whole days in the calendar from the start of the day of `from` to the start of the day of
// `to` (below zero when `to` lies before); none when the calendar cannot tell.
std::optional<std::int64_t> daysBetween(std::int64_t from, std::int64_t to, const DateCalendar& calendar);

}  // namespace plimsa::ui
