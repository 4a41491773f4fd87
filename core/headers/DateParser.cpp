/*
 * Reads a date text in one of three forms and gives its time in seconds, shifted to UTC, or
 * nothing when no form fits. parse tries parseRFC5322, parseISO and parseLoose in that order, and
 * the first result wins. Each reader fills a Civil, checks its fields against fixed ranges and
 * converts it with seconds(). Tokens are views into the given text, so splitting copies nothing.
 */
#include "core/headers/DateParser.h"

#include <array>

#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/ByteText.h"

namespace plimsa::DateParser {
namespace {

struct Named {
  std::string_view key;
  int value;
};

constexpr std::array<Named, 12> kMonths = {{{"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4}, {"may", 5}, {"jun", 6},
                                            {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}}};

// The values are minutes east of UTC: "est" is -300, five hours behind. Names with several
// meanings have one fixed reading here, such as "cst" at -360 and "bst" at 60.
constexpr std::array<Named, 15> kZones = {{{"gmt", 0},    {"ut", 0},     {"utc", 0},    {"z", 0},     {"est", -300},
                                           {"edt", -240}, {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360},
                                           {"pst", -480}, {"pdt", -420}, {"cet", 60},   {"cest", 120}, {"bst", 60}}};

// A slot left without a name would make the empty text a zone; every slot holds a name.
constexpr bool allNamed(const auto& table) noexcept {
  for (const auto& entry : table) {
    if (entry.key.empty()) return false;
  }
  return true;
}
// An array declared larger than its list still compiles and ends in blank entries; this check
// stops that at compile time.
static_assert(allNamed(kMonths) && allNamed(kZones));

// The first `n` characters (code points) of a text.
std::string_view firstChars(std::string_view s, std::size_t n) noexcept {
  // Stepping by code point keeps the cut from falling inside a multi-byte character. A text
  // shorter than `n` comes back whole.
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) unicode::nextCodePoint(s, i);
  return s.substr(0, i);
}

std::size_t charCount(std::string_view s) noexcept {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    unicode::nextCodePoint(s, i);
    ++n;
  }
  return n;
}

// The table's keys are lower-case ASCII; the token matches in any case, without a copy.
std::optional<int> lookup(const auto& table, std::string_view token) noexcept {
  for (const auto& entry : table) {
    if (entry.key.size() != token.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < token.size(); ++i) same = bytetext::lowerAscii(token[i]) == entry.key[i];
    if (same) return entry.value;
  }
  return std::nullopt;
}

// Only the first three characters count, so "Nov", "November" and "Sept" are all recognised. A
// shorter token matches nothing, because lookup compares lengths first.
std::optional<int> month(std::string_view token) noexcept { return lookup(kMonths, firstChars(token, 3)); }
std::optional<int> zoneNamed(std::string_view token) noexcept { return lookup(kZones, token); }

bool beginsWithLetter(std::string_view token) noexcept {
  if (token.empty()) return false;
  std::size_t i = 0;
  return unicode::isLetter(unicode::nextCodePoint(token, i));
}

// The non-empty runs between separators: the first few kept (no reader looks further),
// all of them counted.
struct DateRuns {
  std::array<std::string_view, 6> run;
  // The count goes on past the six kept runs, so an index has to stay below six as well. The
  // highest one read is k + 4 with k at 1, which is 5.
  std::size_t count = 0;
  std::size_t size() const noexcept { return count; }
  const std::string_view& operator[](std::size_t i) const noexcept { return run[i]; }
};

DateRuns splitDropEmpty(std::string_view s, std::string_view separators) noexcept {
  DateRuns parts;
  std::size_t start = 0;
  // The loop takes one step past the last byte to close a run that ends with the text; the size
  // test comes first so that s[i] is not read there. "a,,b" gives two runs, as the empty one fails
  // i > start.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      if (i > start) {
        if (parts.count < parts.run.size()) parts.run[parts.count] = s.substr(start, i - start);
        ++parts.count;
      }
      start = i + 1;
    }
  }
  return parts;
}

struct Civil {
  // The zone is held in minutes east of UTC, and fields that are not given stay 0, which means
  // midnight UTC.
  std::int64_t year, month, day, hour = 0, minute = 0, second = 0, zoneMinutes = 0;
};

std::int64_t seconds(const Civil& c) noexcept {
  // The zone is subtracted to reach UTC: 22:13:20 at +0100 becomes 21:13:20. A second of 60, which
  // the range checks let through, lands on second 0 of the next minute.
  return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second - c.zoneMinutes * 60;
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept { return v >= lo && v <= hi; }

// Tokens of the RFC 5322 form: space, comma and TAB end a token; comments nest and belong
// to no token; a stray ")" is kept inside a token and skipped between tokens. Tokens are
// therefore runs of the text; only the first few are ever read.
struct RfcTokens {
  std::array<std::string_view, 6> token;
  // Unlike DateRuns, this counts only the tokens kept, so it never exceeds six and each index
  // below it is valid.
  std::size_t size = 0;
  const std::string_view& operator[](std::size_t i) const noexcept { return token[i]; }
};

RfcTokens rfcTokens(std::string_view s) noexcept {
  RfcTokens tokens;
  std::size_t start = 0;
  bool inToken = false;
  int depth = 0;
  // Closes the open token just before `end`, and does nothing when none is open. Tokens after the
  // sixth are dropped.
  auto flush = [&](std::size_t end) {
    if (inToken && tokens.size < tokens.token.size()) tokens.token[tokens.size++] = s.substr(start, end - start);
    inToken = false;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Inside a comment only parentheses matter, and a comment separates tokens even without
    // spaces: "14(x (y) z)Nov" gives "14" and "Nov". A comment that is never closed swallows the
    // rest of the text.
    if (depth > 0) {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      continue;
    }
    if (c == '(') {
      flush(i);
      depth = 1;
    } else if (c == ' ' || c == ',' || c == '\t') {
      flush(i);
    } else if (!inToken) {
      if (c == ')') continue;
      inToken = true;
      start = i;
    }
  }
  flush(s.size());
  return tokens;
}

std::int64_t rfcZone(std::string_view token) {
  if (token.size() == 5 && (token[0] == '+' || token[0] == '-')) {
    if (const auto v = parseSignedDecimal(token.substr(1))) {
      // The digits are hours and minutes, not a number of minutes: "-0530" is read as 530, which
      // gives 30 + 5 * 60 = 330, then -330.
      const std::int64_t minutes = *v % 100 + *v / 100 * 60;
      return token[0] == '-' ? -minutes : minutes;
    }
  }
  // An unknown zone counts as UTC and does not fail the date; parseISO is stricter here.
  return zoneNamed(token).value_or(0);
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> fixedDigits(std::string_view s, std::size_t at, std::size_t n) noexcept {
  // The length test lets callers ask for digits past the end of the text and simply get none.
  if (at + n > s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool isAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The form nearly every server writes, "Tue, 14 Nov 2023 22:13:20 +0000" (the weekday may
// be left out, the day may have one digit), read in one pass. Anything else, and any field
// out of range, is left to the general reader, which gives the same value for this form.
std::optional<std::int64_t> commonRFC5322(std::string_view s) noexcept {
  std::size_t at = 0;
  if (s.size() >= 5 && isAsciiLetter(s[0]) && isAsciiLetter(s[1]) && isAsciiLetter(s[2]) && s[3] == ',' &&
      s[4] == ' ') {
    at = 5;
  }
  // The day has two digits when the character after its first one is a digit too, so "4 Nov" gives
  // 1 and "14 Nov" gives 2.
  const std::size_t dayDigits = s.size() > at + 1 && isDigit(s[at + 1]) ? 2 : 1;
  // Day, month, year, time and zone: "D[D] Mon YYYY HH:MM:SS +HHMM".
  if (s.size() != at + dayDigits + 24) return std::nullopt;
  const auto day = fixedDigits(s, at, dayDigits);
  // `at` now stands just past the day, with exactly 24 characters left: month at 1, year at 5,
  // hour at 10, minute at 13, second at 16, sign at 19 and zone at 20, with separators between.
  // The exact length test above is what keeps the indexes below within the text.
  at += dayDigits;
  if (!day || s[at] != ' ' || s[at + 4] != ' ' || s[at + 9] != ' ' || s[at + 12] != ':' || s[at + 15] != ':' ||
      s[at + 18] != ' ' || (s[at + 19] != '+' && s[at + 19] != '-')) {
    return std::nullopt;
  }
  const std::string_view monthName = s.substr(at + 1, 3);
  if (!isAsciiLetter(monthName[0]) || !isAsciiLetter(monthName[1]) || !isAsciiLetter(monthName[2])) return std::nullopt;
  const auto m = lookup(kMonths, monthName);
  const auto year = fixedDigits(s, at + 5, 4), hour = fixedDigits(s, at + 10, 2), minute = fixedDigits(s, at + 13, 2),
             second = fixedDigits(s, at + 16, 2), zone = fixedDigits(s, at + 20, 4);
  if (!m || !year || !hour || !minute || !second || !zone) return std::nullopt;
  if (!inRange(*day, 1, 31) || !inRange(*year, 1970, 2200) || !inRange(*hour, 0, 23) || !inRange(*minute, 0, 59) ||
      !inRange(*second, 0, 60)) {
    return std::nullopt;
  }
  // The general reader's arithmetic for "+HHMM", kept as it is (it also takes "+0199").
  const std::int64_t zoneMinutes = *zone % 100 + *zone / 100 * 60;
  Civil c{*year, *m, *day, *hour, *minute, *second, s[at + 19] == '-' ? -zoneMinutes : zoneMinutes};
  return seconds(c);
}

}  // namespace

std::optional<std::int64_t> parseRFC5322(std::string_view text) {
  if (const auto common = commonRFC5322(text)) return common;
  const auto tokens = rfcTokens(text);
  if (tokens.size == 0) return std::nullopt;
  // A first token that begins with a letter is taken as the weekday and skipped without a check of
  // its name, which moves the later positions up by one.
  const std::size_t k = beginsWithLetter(tokens[0]) ? 1 : 0;
  if (tokens.size < k + 3) return std::nullopt;
  Civil c{};
  const auto day = parseSignedDecimal(tokens[k]);
  if (!day || !inRange(*day, 1, 31)) return std::nullopt;
  c.day = *day;
  const auto m = month(tokens[k + 1]);
  if (!m) return std::nullopt;
  c.month = *m;
  const auto year = parseSignedDecimal(tokens[k + 2]);
  if (!year) return std::nullopt;
  const auto yearChars = charCount(tokens[k + 2]);
  c.year = *year;
  // Short years are completed by their number of characters: "23" gives 2023, "49" gives 2049,
  // "99" gives 1999 and "123" gives 2023. "50" becomes 1950 and fails the range check below, as
  // does "0023", which has four characters and stays 23.
  if (yearChars <= 2) c.year += c.year < 50 ? 2000 : 1900;
  else if (yearChars == 3) c.year += 1900;
  if (!inRange(c.year, 1970, 2200)) return std::nullopt;
  if (tokens.size > k + 3) {
    const auto time = tokens[k + 3];
    // Without a colon the fourth token is read as a zone, so "14 Nov 2023 +0100" is midnight in
    // that zone.
    if (time.find(':') != std::string_view::npos) {
      const auto pieces = splitDropEmpty(time, ":");
      if (pieces.size() < 2) return std::nullopt;
      const auto hour = parseSignedDecimal(pieces[0]);
      const auto minute = parseSignedDecimal(pieces[1]);
      if (!hour || !inRange(*hour, 0, 23) || !minute || !inRange(*minute, 0, 59)) return std::nullopt;
      c.hour = *hour;
      c.minute = *minute;
      if (pieces.size() > 2) {
        // Only two characters are read, so a fraction is cut off: "20.5" counts as 20.
        const auto second = parseSignedDecimal(firstChars(pieces[2], 2));
        if (!second || !inRange(*second, 0, 60)) return std::nullopt;
        c.second = *second;
      }
      if (tokens.size > k + 4) c.zoneMinutes = rfcZone(tokens[k + 4]);
    } else {
      c.zoneMinutes = rfcZone(time);
    }
  }
  return seconds(c);
}

std::optional<std::int64_t> parseISO(std::string_view text) {
  const auto s = unicode::trimSpaceSeparators(text);
  // The length is tested first, which makes s[4] and s[7] valid to read.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto year = fixedDigits(s, 0, 4), mon = fixedDigits(s, 5, 2), day = fixedDigits(s, 8, 2);
  if (!year || !mon || !day) return std::nullopt;
  Civil c{*year, *mon, *day};
  // zoneAt marks where a zone may begin. It starts at the end of the text, so a bare date has no
  // zone and means midnight UTC.
  std::size_t zoneAt = s.size();
  if (s.size() > 10) {
    if (s[10] == ' ' || s[10] == 'T' || s[10] == 't') {
      const auto hour = fixedDigits(s, 11, 2), minute = fixedDigits(s, 14, 2);
      // The length test stands before s[13] so that a text ending after the hour is refused
      // without reading past its end.
      if (!hour || s.size() < 14 || s[13] != ':' || !minute) return std::nullopt;
      c.hour = *hour;
      c.minute = *minute;
      // Position 16 follows "YYYY-MM-DDTHH:MM"; with seconds the zone can start at 19, and after a
      // fraction at the first character that is not a digit. The fraction itself is dropped, not
      // rounded.
      zoneAt = 16;
      if (s.size() > 16 && s[16] == ':') {
        const auto second = fixedDigits(s, 17, 2);
        if (!second) return std::nullopt;
        c.second = *second;
        zoneAt = 19;
        if (s.size() > 19 && (s[19] == '.' || s[19] == ',')) {
          zoneAt = 20;
          while (zoneAt < s.size() && isDigit(s[zoneAt])) ++zoneAt;
        }
      }
    } else {
      // With no time after the day, whatever follows must be a zone, as in "2023-11-14Z" or
      // "2023-11-14+01:00".
      zoneAt = 10;
    }
  }
  while (zoneAt < s.size() && s[zoneAt] == ' ') ++zoneAt;
  if (zoneAt < s.size()) {
    const char z = s[zoneAt];
    if (z == '+' || z == '-') {
      const auto hours = fixedDigits(s, zoneAt + 1, 2);
      if (!hours) return std::nullopt;
      std::size_t at = zoneAt + 3;
      if (at < s.size() && s[at] == ':') ++at;
      // The colon and the minutes are optional: "+01", "+0100" and "+01:00" all give 60. The sign
      // applies to the whole sum, so "-05:30" gives -330.
      const auto minutes = fixedDigits(s, at, 2).value_or(0);
      c.zoneMinutes = (z == '-' ? -1 : 1) * (*hours * 60 + minutes);
    } else if (z != 'Z' && z != 'z') {
      auto rest = s.substr(zoneAt);
      // Only the first word is tested as a zone name; text after a space is ignored.
      rest = rest.substr(0, rest.find(' '));
      const auto zone = zoneNamed(rest);
      if (!zone) return std::nullopt;
      c.zoneMinutes = *zone;
    }
  }
  if (!inRange(c.year, 1970, 2200) || !inRange(c.month, 1, 12) || !inRange(c.day, 1, 31) || !inRange(c.hour, 0, 23) ||
      !inRange(c.minute, 0, 59) || !inRange(c.second, 0, 60)) {
    return std::nullopt;
  }
  return seconds(c);
}

// Reads the month-first form, "Tue Nov 14 22:13:20 2023", with an optional weekday in front and an
// optional zone name before the year.
std::optional<std::int64_t> parseLoose(std::string_view text) {
  const auto tokens = splitDropEmpty(text, " \t,");
  if (tokens.size() < 4) return std::nullopt;
  // Weekday and month both begin with a letter, so the first token is skipped only when it is not
  // a month; "Nov 14 22:13:20 2023" starts at token 0.
  const std::size_t k = beginsWithLetter(tokens[0]) && !month(tokens[0]) ? 1 : 0;
  if (tokens.size() < k + 4) return std::nullopt;
  const auto m = month(tokens[k]);
  const auto day = parseSignedDecimal(tokens[k + 1]);
  if (!m || !day) return std::nullopt;
  Civil c{0, *m, *day};
  const auto pieces = splitDropEmpty(tokens[k + 2], ":");
  if (pieces.size() < 2) return std::nullopt;
  const auto hour = parseSignedDecimal(pieces[0]);
  const auto minute = parseSignedDecimal(pieces[1]);
  if (!hour || !minute) return std::nullopt;
  c.hour = *hour;
  c.minute = *minute;
  // A second that cannot be read counts as 0 here, where parseRFC5322 would refuse the date.
  if (pieces.size() > 2) c.second = parseSignedDecimal(firstChars(pieces[2], 2)).value_or(0);
  std::string_view yearToken;
  // A zone name moves the year one token on, so "Tue Nov 14 22:13:20 CET 2023" needs six tokens. A
  // numeric zone is not known here: "+0100" would be taken as the year and refused for its five
  // characters.
  if (const auto zone = zoneNamed(tokens[k + 3])) {
    if (tokens.size() < k + 5) return std::nullopt;
    c.zoneMinutes = *zone;
    yearToken = tokens[k + 4];
  } else {
    yearToken = tokens[k + 3];
  }
  const auto year = parseSignedDecimal(yearToken);
  if (charCount(yearToken) != 4 || !year) return std::nullopt;
  c.year = *year;
  // The fields were parsed as signed numbers without a check, so negative and oversized values are
  // caught only here.
  if (!inRange(c.year, 1970, 2200) || !inRange(c.day, 1, 31) || !inRange(c.hour, 0, 23) || !inRange(c.minute, 0, 59) ||
      !inRange(c.second, 0, 60)) {
    return std::nullopt;
  }
  return seconds(c);
}

std::optional<std::int64_t> parse(std::string_view text) {
  // Text in another form falls through: "2023-11-14 22:13:20" has too few tokens for this reader
  // and goes to parseISO, while "Tue Nov 14 22:13:20 2023" fails on its day and, after parseISO
  // too, reaches parseLoose.
  if (auto v = parseRFC5322(text)) return v;
  if (auto v = parseISO(text)) return v;
  return parseLoose(text);
}

}  // namespace plimsa::DateParser
