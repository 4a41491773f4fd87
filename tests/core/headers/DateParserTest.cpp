/*
 * Table tests that turn date texts into seconds since 1970 UTC and compare them with exact values,
 * an empty optional standing for a text that must be refused. The first test mixes mail-style
 * dates, ISO dates and the C asctime order; the second varies the usual mail form one detail at a
 * time and puts the readable rows to two entry points. The last checks the day count by itself, so
 * a calendar error can be told from a reading error.
 */
#include "core/headers/DateParser.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {

namespace {
constexpr std::int64_t kJan2024 = 1704067200;  // 2024-01-01 00:00:00 UTC
}

TEST(DateParser, Table) {
  struct Case { std::string text; std::optional<std::int64_t> seconds; };
  // A zone offset is taken away from the local time: 10:00 at +0100 is 09:00 UTC, and 10:00 at
  // -0130 is 11:30 UTC. The years 1969 and 2201 are refused in each of the three layouts, so a
  // range check has to cover them all. A two-digit 24 or 99 lands in 2024 or 1999.
  const Case cases[] = {
      {"Mon, 1 Jan 2024 10:00:00 +0100", kJan2024 + 9 * 3600},
      {"Mon, 1 Jan 2024 10:00 +0100", kJan2024 + 9 * 3600},
      {"1 Jan 24 00:00 GMT", kJan2024},
      {"1 Jan 99 00:00 GMT", 915148800},
      {"1 Jan 50 00:00 GMT", std::nullopt},                        // 1950 by every reader
      {"1 Jan 124 00:00 GMT", kJan2024},                           // three digits: + 1900
      {"Mon, 1 Jan 2024 10:00:00 +0100 (CET)", kJan2024 + 9 * 3600},
      {"Mon, 1 Jan 2024 10:00:00 (comment (nested)) -0000", kJan2024 + 10 * 3600},
      {"1 Jan 2024 10:00:00 XYZ", kJan2024 + 10 * 3600},            // unknown zone is UTC
      {"1 Jan 2024 EST", kJan2024 + 5 * 3600},                      // midnight of that zone
      {"1 Jan 2024", kJan2024},
      {"31 Feb 2024 00:00:00 +0000", 1709337600},                   // = 2 March 2024
      {"31 Dec 1999 23:59:60 +0000", 946684800},                    // leap second
      {"+1 Jan 2024 00:00 GMT", kJan2024},                          // "+" accepted
      {"2024-01-01T10:00:00.5+01:00", kJan2024 + 9 * 3600},
      {"2024-01-01", kJan2024},
      {"2024-01-01   ", kJan2024},
      {"2024-01-01 GMT", std::nullopt},
      {"2024-01-01T10:00Z", kJan2024 + 10 * 3600},
      {"2024-01-01 10:00:00 pst", kJan2024 + 18 * 3600},
      {"2024-01-01T10:00:00,123-0130", kJan2024 + 11 * 3600 + 30 * 60},
      {"2024-13-01", std::nullopt},
      {"Mon Jan 1 10:00:00 2024", kJan2024 + 10 * 3600},
      {"Mon Jan 1 10:00:00 EST 2024", kJan2024 + 15 * 3600},
      {"Jan 1 10:00:00 2024", kJan2024 + 10 * 3600},
      {"Mon Jan 1 10:00:00 EST", std::nullopt},
      {"1 Jan 1969 00:00 GMT", std::nullopt},
      {"1 Jan 2201 00:00 GMT", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"2201-01-01", std::nullopt},
      {"Mon Jan 1 10:00:00 1969", std::nullopt},
      {"Mon Jan 1 10:00:00 2201", std::nullopt},
      {"word", std::nullopt},
      {"", std::nullopt},
      {"32 Jan 2024", std::nullopt},
      {"1 Jan 99999999999999999999", std::nullopt},
      {"1 Jan 2024 24:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DateParser::parse(c.text), c.seconds) << c.text;
}

// The form servers write nearly always is read in one pass; near misses of it must read
// as the general reader reads them (or not at all), never differently.
TEST(DateParser, TheCommonFormAndItsNearMisses) {
  struct Case { std::string text; std::optional<std::int64_t> seconds; };
  // The limits sit close together here. Second 60 rolls into the next minute but 61 is refused,
  // and day 31 of February rolls into March but days 0 and 32 are refused. A zone needs exactly
  // four digits: +01000 is dropped as unreadable, so 10:00 stays 10 hours past midnight instead of
  // 9.
  const Case cases[] = {
      {"Mon, 01 Jan 2024 00:00:00 +0000", kJan2024},
      {"Mon, 1 Jan 2024 00:00:00 +0000", kJan2024},
      {"01 Jan 2024 00:00:00 +0000", kJan2024},
      {"1 Jan 2024 00:00:00 +0000", kJan2024},
      {"Mon, 1 jAN 2024 00:00:00 +0000", kJan2024},
      {"Xyz, 1 Jan 2024 00:00:00 +0000", kJan2024},                   // any weekday word
      {"Mon, 1 Jan 2024 10:30:15 +0530", kJan2024 + 5 * 3600 + 15},
      {"Mon, 1 Jan 2024 10:30:15 -0530", kJan2024 + 16 * 3600 + 15},
      {"Mon, 1 Jan 2024 00:00:00 +0199", kJan2024 - 159 * 60},       // read as 1 h 99 min
      {"Mon, 1 Jan 2024 00:00:00 -0000", kJan2024},
      {"Mon, 31 Dec 1999 23:59:60 +0000", 946684800},
      {"Mon, 31 Feb 2024 00:00:00 +0000", 1709337600},
      {"Mon, 32 Jan 2024 00:00:00 +0000", std::nullopt},
      {"Mon, 0 Jan 2024 00:00:00 +0000", std::nullopt},
      {"Mon, 1 Jan 1969 00:00:00 +0000", std::nullopt},
      {"Mon, 1 Jan 2201 00:00:00 +0000", std::nullopt},
      {"Mon, 1 Jan 2024 24:00:00 +0000", std::nullopt},
      {"Mon, 1 Jan 2024 00:60:00 +0000", std::nullopt},
      {"Mon, 1 Jan 2024 00:00:61 +0000", std::nullopt},
      {"Mon, 1 Jxn 2024 00:00:00 +0000", std::nullopt},
      {"Mon, 1 Jan 2024 00:00:00 +000", kJan2024},                     // an unreadable zone is UTC
      {"Mon, 1 Jan 2024 00:00:00 *0100", kJan2024},
      {"Mon, 1 Jan 2024 10:00:00 +0100 ", kJan2024 + 9 * 3600},
      {"Mon, 1 Jan 2024 10:00:00 +01000", kJan2024 + 10 * 3600},
      {"Mon,  1 Jan 2024 10:00:00 +0100", kJan2024 + 9 * 3600},
      {"Mon, 1 Jan 2024 10:00:00\t+0100", kJan2024 + 9 * 3600},
      {"Mon, 001 Jan 2024 00:00:00 +0000", kJan2024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateParser::parse(c.text), c.seconds) << c.text;
    // The second entry point is held to the same answer only where a time is expected; rows that
    // must be refused are checked through parse alone.
    if (c.seconds) EXPECT_EQ(DateParser::parseRFC5322(c.text), c.seconds) << c.text;
  }
}

TEST(DateParser, DaysFromCivil) {
  EXPECT_EQ(DateParser::daysFromCivil(1970, 1, 1), 0);
  // 30 years of 365 days plus 7 leap days make 10957, and January and February 2000 add 31 + 29,
  // because 2000 is a leap year.
  EXPECT_EQ(DateParser::daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(DateParser::daysFromCivil(1969, 12, 31), -1);
  // A day past the end of its month carries over instead of failing, which is what lets 31
  // February read as 2 March in the tables above.
  EXPECT_EQ(DateParser::daysFromCivil(2024, 2, 31), DateParser::daysFromCivil(2024, 3, 2));
}

}  // namespace plimsa
