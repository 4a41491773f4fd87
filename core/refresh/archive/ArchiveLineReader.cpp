// One overview line to one archive row, read on the line's raw bytes: the eight standard
// fields, and the first Xref header among the extra fields for the crosspost ids.
#include <array>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/text/Decimal.h"
#include "core/headers/DateParser.h"
#include "core/headers/FileKey.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"

namespace plimsa {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The number of a three-letter month name (any letter case), 0 for none.
int monthOf(const char* letters) noexcept {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  // Reads three chars without a bounds check, so the caller must make sure they exist; quickDate
  // tests the length first.
  const char a = lower(letters[0]), b = lower(letters[1]), c = lower(letters[2]);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i][0] == a && kMonths[i][1] == b && kMonths[i][2] == c) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Reads exactly `count` digits at `at`; false when they are not there.
bool digits(std::string_view s, std::size_t& at, std::size_t count, int& value) noexcept {
  // `at` moves only on success, but `value` is overwritten even by a failed read, so a caller may
  // try again from the same place yet must not use the number.
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[at + i];
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

}  // namespace

// Takes only the usual header shape and answers none for anything else, which sends `date` on to
// the slower parsers. "Mon, 02 Jan 2006 15:04:05 -0700" gives an offset of -420 minutes, hence
// 22:04:05 UTC and 1136239445.
std::optional<std::int64_t> ArchiveIngest::quickDate(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return std::nullopt;
  if (isLetter(s[i])) {
    // The weekday is checked for its shape only; whether it fits the date is not looked at.
    if (i + 4 > s.size() || !isLetter(s[i + 1]) || !isLetter(s[i + 2]) || s[i + 3] != ',') return std::nullopt;
    i += 4;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) return std::nullopt;
  }
  int day = 0;
  if (i >= s.size() || !isDigit(s[i])) return std::nullopt;
  day = s[i++] - '0';
  if (i < s.size() && isDigit(s[i])) day = day * 10 + (s[i++] - '0');
  // Room for the space, the three letters and the space after them, so that monthOf and the tests
  // below stay inside the view.
  if (i + 5 > s.size() || s[i] != ' ') return std::nullopt;
  const int month = monthOf(s.data() + i + 1);
  if (month == 0 || !isLetter(s[i + 1]) || !isLetter(s[i + 2]) || !isLetter(s[i + 3]) || s[i + 4] != ' ') {
    return std::nullopt;
  }
  i += 5;
  int year = 0;
  // A copy of the position: four digits with no space after them move `mark`, and the two-digit
  // attempt has to start from `i` again.
  std::size_t mark = i;
  if (digits(s, mark, 4, year) && mark < s.size() && s[mark] == ' ') {
    i = mark + 1;
  } else {
    mark = i;
    if (!digits(s, mark, 2, year) || mark >= s.size() || s[mark] != ' ') return std::nullopt;
    // 49 becomes 2049 and 50 becomes 1950; the range check further down then turns away 50 to 69,
    // leaving them to the other parsers.
    year += year < 50 ? 2000 : 1900;
    i = mark + 1;
  }
  int hour = 0, minute = 0, second = 0;
  if (!digits(s, i, 2, hour) || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  if (!digits(s, i, 2, minute)) return std::nullopt;
  // Seconds may be left out, "15:04 +0000" counting as second 0.
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!digits(s, i, 2, second)) return std::nullopt;
  }
  if (i >= s.size() || s[i] != ' ') return std::nullopt;
  ++i;
  if (i >= s.size()) return std::nullopt;
  int offset = 0;  // minutes east of UTC
  if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int hhmm = 0;
    if (!digits(s, i, 4, hhmm)) return std::nullopt;
    // "+0530" is 530, so 5 * 60 + 30 = 330 minutes; "-0330" gives -210.
    offset = sign * (hhmm / 100 * 60 + hhmm % 100);
  } else {
    // Up to four letters are taken, one more than the longest accepted name, so "utcx" is not
    // mistaken for "utc".
    std::string zone;
    while (i < s.size() && isLetter(s[i]) && zone.size() < 4) zone.push_back(lower(s[i++]));
    if (zone != "gmt" && zone != "ut" && zone != "utc" && zone != "z") return std::nullopt;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  // A trailing comment such as "(UTC)" ends the date and is not read; other trailing text refuses
  // it.
  if (i < s.size() && s[i] != '(') return std::nullopt;
  // Second 60 is let through for leap seconds and lands on the next minute.
  if (day < 1 || day > 31 || year < 1970 || year > 2200 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  return DateParser::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         std::int64_t{offset} * 60;
}

// The first parser to accept wins. The quick one works on the raw bytes, so the decoded copy is
// made only for dates it refuses.
std::optional<std::int64_t> ArchiveIngest::date(std::string_view field) {
  if (const auto quick = quickDate(field)) return quick;
  const std::string text = HeaderDecoding::decodeText(field);
  if (const auto v = DateParser::parseRFC5322(text)) return v;
  if (const auto v = DateParser::parseISO(text)) return v;
  return DateParser::parseLoose(text);
}

// Looks the name up by hash first, which spares building a string for a name seen before. It
// writes the ingest's maps without a lock, so calls must not overlap.
std::uint32_t ArchiveIngest::groupID(std::string_view name) {
  const std::uint64_t hash = FileKey::fnv1aAppend(FileKey::kOffsetBasis, name);
  if (const auto byHash = groupByHash_.find(hash); byHash != groupByHash_.end()) {
    // The name is compared as well, since two names may share a hash; the second is then found by
    // its full name below.
    if (const auto named = groupNames_.find(byHash->second); named != groupNames_.end() && named->second == name) {
      return byHash->second;
    }
  }
  std::string key(name);
  if (const auto known = groupIDs_.find(key); known != groupIDs_.end()) return known->second;
  // Ids run from 1 upwards by the map's size, so removing an entry from groupIDs_ would let an id
  // be given twice.
  const auto id = static_cast<std::uint32_t>(groupIDs_.size() + 1);
  groupIDs_.emplace(key, id);
  groupNames_[id] = key;
  unsavedNames_.emplace_back(id, key);
  groupByHash_.emplace(hash, id);
  return id;
}

// Takes the whole header, name and colon included. With own group "c.d", "Xref: host a.b:12
// c.d:34" gives the id of "a.b" alone.
std::vector<std::uint32_t> ArchiveIngest::parseXref(std::string_view field) {
  std::vector<std::uint32_t> ids;
  if (field.size() <= 5) return ids;
  const std::string_view rest = field.substr(5);
  bool first = true;
  std::size_t i = 0;
  // The first token names the server that numbered the article; a header with no other
  // token names no group.
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i == rest.size()) break;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ') ++i;
    const std::string_view token = rest.substr(start, i - start);
    if (first) {
      first = false;
      continue;
    }
    // The last colon parts name from article number, so a colon within the name stays in it.
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = token.substr(0, colon);
    if (name == ownGroup_) continue;
    ids.push_back(groupID(name));
  }
  return ids;
}

ArchiveLine ArchiveLine::read(std::string_view line) {
  ArchiveLine out;
  ArchiveRow row;
  // The facts go straight into `out`, which derives from them; `row` stays none when the line has
  // no usable number.
  if (readInto(line, row, out, true)) out.row = std::move(row);
  return out;
}

ArchiveLine ArchiveLine::fields(std::string_view line) {
  ArchiveLine out;
  ArchiveRow row;
  if (readInto(line, row, out, false)) out.row = std::move(row);
  return out;
}

bool ArchiveLine::readInto(std::string_view line, ArchiveRow& row, ArchiveLineFacts& out, bool classify,
                           ArchiveRowClass::Memo* memo) {
  // The first eight fields; the rest are looked at only for the Xref header.
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  std::size_t restAt = std::string_view::npos;  // where field 8 begins
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
    fields[count++] = line.substr(start, end - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
    // Stops before a ninth store could overrun the array. Empty fields count, as two tabs in a row
    // enclose one.
    if (count == fields.size()) {
      restAt = start;
      break;
    }
  }
  const auto number = parseDecimalBytes(fields[0]);
  // Must come before the first write to `row`: ArchiveLines::read uses an untouched row again for
  // the next line.
  if (!number) return false;
  row.number = *number;
  // Seven, because fields[6] is read below; the line count in the eighth may be missing. `undated`
  // stays false here although the row is flagged unknownDate.
  if (count < 7) {
    out.malformed = true;
    row.kind = static_cast<std::uint8_t>(ArchiveKind::malformed);
    row.flags = ArchiveFlags::malformed | ArchiveFlags::unknownDate;
    if (count >= 2) row.subject.assign(fields[1]);
    return true;  // a malformed row is never classified
  }
  // The views point into the line, so the text is copied; assigning reuses the memory a spent
  // row's strings kept.
  row.subject.assign(fields[1]);
  row.from.assign(fields[2]);
  if (const auto when = ArchiveIngest::date(fields[3])) {
    row.date = *when;
  } else {
    row.flags.insert(ArchiveFlags::unknownDate);
    out.undated = true;
  }
  row.messageID.assign(fields[4]);
  if (!fields[5].empty()) {
    row.references.assign(fields[5]);
    out.withReferences = true;
  }
  row.bytes = parseDecimalBytes(fields[6]).value_or(0);
  if (count >= 8) row.lines = parseDecimalBytes(fields[7]).value_or(0);
  if (restAt != std::string_view::npos) {
    // `at` may equal the line's size when the line ends in a tab; that last field is empty and the
    // loop ends.
    for (std::size_t at = restAt; at <= line.size();) {
      const std::size_t tab = line.find('\t', at);
      const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
      const std::string_view field = line.substr(at, end - at);
      if (field.size() >= 5 && lower(field[0]) == 'x' && lower(field[1]) == 'r' && lower(field[2]) == 'e' &&
          lower(field[3]) == 'f' && field[4] == ':') {
        // Only the place is noted, as turning names into ids changes the ingest's maps, which
        // lines read in parallel must not touch.
        out.xrefAt = at;
        out.xrefLength = field.size();
        break;
      }
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
  }
  // Comes last because classifying works on the filled row and writes into it.
  if (classify) out.facts = memo != nullptr ? ArchiveRowClass::classify(row, *memo) : ArchiveRowClass::classify(row);
  return true;
}

std::optional<ArchiveLine::Words> ArchiveLine::wordsOf(std::span<const ArchiveRow> rows, std::int64_t lo,
                                                      std::int64_t hi) {
  constexpr std::int64_t kSpan = ArchiveSubBlock::span;
  // Negative `lo` is refused first: division rounds toward zero, so -1 and 1 would seem to share a
  // sub-block. The check also keeps `seen` within one sub-block's length.
  if (lo < 0 || hi < lo || lo / kSpan != hi / kSpan) return std::nullopt;
  std::vector<bool> seen(static_cast<std::size_t>(hi - lo + 1));
  std::vector<const ArchiveRow*> inRange;
  inRange.reserve(rows.size());
  for (const ArchiveRow& row : rows) {
    if (row.number < lo || row.number > hi) continue;
    const auto at = static_cast<std::size_t>(row.number - lo);
    // Only numbers inside lo ... hi are tested, so a repeat outside the range does no harm.
    if (seen[at]) return std::nullopt;
    seen[at] = true;
    // Pointers into the caller's rows, used only until the filter is built, so no row is copied.
    inRange.push_back(&row);
  }
  return Words{lo, hi, inRange.size(), ArchiveSubBlock::tokenFilter(std::span<const ArchiveRow* const>(inRange))};
}

// The line goes along with what was read from it, since xrefAt and xrefLength mean nothing without
// its bytes.
std::optional<ArchiveRow> ArchiveIngest::rowFromLine(std::string_view line) { return finishRow(line, ArchiveLine::fields(line)); }

}  // namespace plimsa
