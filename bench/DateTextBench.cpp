// DateText: 10,000 list dates made the way a list row makes one, the computer's calendar
// asked for each time and the date written in it; and the calendar lookup alone. The
// `AskingIcu` ones ask ICU for the computer's zone on every date instead, as a yardstick for
// what DateCalendar::current() saves by keeping its answer.
// `s_per_date` is the mean wall time of one date ("12u" is 12 microseconds).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/timezone.h>

#include "ui/model/base/Formatting.h"

namespace {

using namespace plimsa;

constexpr int kDates = 10'000;
constexpr std::int64_t kNow = 1'766'000'000;  // December 2025

// The computer's calendar learnt from ICU afresh.
ui::DateCalendar hostCalendar() {
  ui::DateCalendar calendar;
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (zone) {
    icu::UnicodeString id;
    zone->getID(id);
    calendar.timeZone.clear();
    id.toUTF8String(calendar.timeZone);
  }
  return calendar;
}

template <ui::DateCalendar (*calendarNow)()>
void rows(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDates; ++i) {
      // A date per row, a few hours apart, reaching back past the year's start.
      const auto text = ui::shortDateText(kNow - std::int64_t{i} * 5'000, kNow, calendarNow(), "en_US");
      bytes += text.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["s_per_date"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDates,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <ui::DateCalendar (*calendarNow)()>
void calendars(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDates; ++i) bytes += calendarNow().timeZone.size();
  }
  benchmark::DoNotOptimize(bytes);
}

void DateTextRows(benchmark::State& state) { rows<&ui::DateCalendar::current>(state); }
void DateTextRowsAskingIcu(benchmark::State& state) { rows<&hostCalendar>(state); }
void DateTextCalendar(benchmark::State& state) { calendars<&ui::DateCalendar::current>(state); }
void DateTextCalendarAskingIcu(benchmark::State& state) { calendars<&hostCalendar>(state); }
BENCHMARK(DateTextRows)->Unit(benchmark::kMillisecond);
BENCHMARK(DateTextRowsAskingIcu)->Unit(benchmark::kMillisecond);
BENCHMARK(DateTextCalendar)->Unit(benchmark::kMillisecond);
BENCHMARK(DateTextCalendarAskingIcu)->Unit(benchmark::kMillisecond);

}  // namespace
