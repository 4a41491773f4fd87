/*
 * Turns the description of an archive into compact JSON text and back, and Unix seconds into UTC
 * date text. Encoding checks nothing, while decoding accepts text only after its size, its syntax
 * and the type and range of the four keys have passed, and answers none for everything else. No
 * file is read or written here; callers bring and take strings.
 */
#include "core/archive/store/ArchiveMeta.h"

#include <nlohmann/json.hpp>

#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Shifts the count to start at 0000-03-01, so that a leap day ends its year. Day 0 becomes
  // 719468: era 4, day 135080 of it, year 369, day 306 of that year, hence 1 January.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so 1969 becomes 1970 for
  // day 0.
  if (m <= 2) ++y;
}

}  // namespace

std::string isoDateUTC(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and rest
  // -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  std::string out;
  out += paddedDecimal(year, 4);
  out += '-';
  out += paddedDecimal(month, 2);
  out += '-';
  out += paddedDecimal(day, 2);
  out += 'T';
  out += paddedDecimal(rest / 3600, 2);
  out += ':';
  out += paddedDecimal(rest / 60 % 60, 2);
  out += ':';
  out += paddedDecimal(rest % 60, 2);
  out += 'Z';
  return out;
}

std::string ArchiveMeta::encode() const {
  // nlohmann's object keeps its keys sorted, and dump() without indent adds no spaces.
  nlohmann::json object = nlohmann::json::object();
  object["created"] = created;
  object["format"] = format;
  object["group_id"] = groupID;
  object["library_id"] = libraryID;
  return object.dump();
}

std::optional<ArchiveMeta> ArchiveMeta::decode(std::string_view text) {
  if (text.size() > maxFileSize) return std::nullopt;
  try {
    // With exceptions switched off, malformed text yields a discarded value, which the object test
    // below turns away.
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto created = object.find("created");
    const auto format = object.find("format");
    const auto group = object.find("group_id");
    const auto library = object.find("library_id");
    if (created == object.end() || !created->is_string()) return std::nullopt;
    if (format == object.end() || !format->is_number_integer()) return std::nullopt;
    if (group == object.end() || !group->is_number_integer()) return std::nullopt;
    if (library == object.end() || !library->is_string()) return std::nullopt;
    // An unsigned number above the signed range does not fit the field.
    if ((format->is_number_unsigned() && format->get<std::uint64_t>() > INT64_MAX) ||
        (group->is_number_unsigned() && group->get<std::uint64_t>() > INT64_MAX)) {
      return std::nullopt;
    }
    ArchiveMeta meta;
    meta.created = created->get<std::string>();
    meta.format = format->get<std::int64_t>();
    meta.groupID = group->get<std::int64_t>();
    meta.libraryID = library->get<std::string>();
    return meta;
  } catch (const nlohmann::json::exception&) {
    // A value the reader cannot convert means the same as a malformed file.
    return std::nullopt;
  }
}

}  // namespace plimsa
