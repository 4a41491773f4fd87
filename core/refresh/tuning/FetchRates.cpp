/*
 * Reads and writes measured rates as text rows in the meta table. rateText and readRate are the
 * two ends of that text form, and a row readRate rejects counts as not stored. noteFetchRates
 * starts from what fetchEstimate returns, smooths the new samples into it and writes the result
 * back, while connectionRate and noteConnectionRate do the same for one server under its own key.
 */
#include "core/refresh/tuning/FetchRates.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// Blocks a library of more segments than this is measured by its size on disk.
constexpr std::int64_t kMeasuredFrom = 1000001;
constexpr std::int64_t kLongRefresh = 100001;  // headers a refresh needs to teach anything
constexpr double kLeastBytesPerHeader = 40;

std::int64_t segmentCount(Database& db) { return db.intValue("SELECT coalesce(sum(segments),0) FROM groups"); }

// The first column of a pragma's first row, prepared afresh; `missing` without a row.
std::int64_t pragmaValue(Database& db, const char* sql, std::int64_t missing) {
  // Only the first row's value is kept, but stepping goes on until the statement has no more rows.
  Statement s(db.connection(), sql);
  std::int64_t value = missing;
  bool first = true;
  while (s.step()) {
    if (first) value = s.columnInt(0);
    first = false;
  }
  return value;
}

std::optional<std::string> metaText(Database& db, const std::string& key) {
  Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
  s.bind({key});
  return query::firstText(s);
}

void writeMeta(Database& db, const std::string& key, const std::string& value) {
  query::runWith(
      db.prepared("INSERT INTO meta(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
      {key, value});
}

// A sample that is zero, negative, NaN or infinite leaves the current rate as it was. The first
// usable sample replaces the default outright; later ones move it by three tenths, so 4000 against
// a current 3000 gives 3300.
double blended(double sample, double current, bool measured) {
  if (!(sample > 0) || !std::isfinite(sample)) return current;
  return measured ? 0.3 * sample + 0.7 * current : sample;
}

}  // namespace

std::string rateText(double value) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string text(digits, end);
  // Text with a point, an exponent or letters is left as it is; only a bare whole number gets the
  // suffix.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::optional<double> readRate(std::string_view text) {
  // from_chars accepts no leading plus sign, so one is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters: "3000x" parses as 3000 but stops before the x, and
  // so yields none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

MeasuredRates fetchEstimate(Database& db) {
  std::map<std::string, std::string> stored;
  {
    Statement& s = db.prepared("SELECT key, value FROM meta WHERE key IN ('rate_fetch','rate_store','bytes_per_header')");
    ResetOnExit guard(s);
    while (s.step()) stored[s.columnText(0)] = s.columnText(1);
  }
  auto rate = [&](const char* key) -> std::optional<double> {
    const auto found = stored.find(key);
    return found == stored.end() ? std::nullopt : readRate(found->second);
  };
  MeasuredRates rates;
  if (const auto fetch = rate(FetchRateKeys::fetch)) {
    rates.fetchRate = *fetch;
    rates.measured = true;
  }
  if (const auto store = rate(FetchRateKeys::store)) {
    rates.storeRate = *store;
    rates.measured = true;
  }
  // A bytes-per-header value, stored or worked out, does not set measured, so the first fetch and
  // store samples still replace their defaults.
  if (const auto bytes = rate(FetchRateKeys::bytesPerHeader)) {
    rates.bytesPerHeader = *bytes;
  } else {
    // Without a stored value the file size is divided by the segment count, but never taken below
    // 40 bytes. A library under the threshold keeps the default.
    const std::int64_t segments = segmentCount(db);
    if (segments >= kMeasuredFrom) {
      rates.bytesPerHeader =
          std::max(static_cast<double>(fileBytes(db)) / static_cast<double>(segments), kLeastBytesPerHeader);
    }
  }
  return rates;
}

std::int64_t fileBytes(Database& db) {
  const std::int64_t pages = pragmaValue(db, "PRAGMA page_count", 0) - pragmaValue(db, "PRAGMA freelist_count", 0);
  const std::int64_t pageSize = pragmaValue(db, "PRAGMA page_size", 4096);
  // Only pages in use count: 1000 pages with 200 free at 4096 bytes give 3,276,800.
  return pages < 0 ? 0 : pages * pageSize;
}

void noteFetchRates(Database& db, std::int64_t headers, double fetchRate, double storeRate) {
  if (headers < kLongRefresh) return;
  // Read once before any write, so both blends see the same measured flag. Read again after the
  // fetch rate was written, it would be true on a first refresh and mix the store sample with a
  // default.
  const MeasuredRates current = fetchEstimate(db);
  const std::int64_t segments = segmentCount(db);
  const double bytesPerHeader = segments < kMeasuredFrom
                                    ? current.bytesPerHeader
                                    : static_cast<double>(fileBytes(db)) / static_cast<double>(segments);
  writeMeta(db, FetchRateKeys::fetch, rateText(blended(fetchRate, current.fetchRate, current.measured)));
  writeMeta(db, FetchRateKeys::store, rateText(blended(storeRate, current.storeRate, current.measured)));
  writeMeta(db, FetchRateKeys::bytesPerHeader, rateText(bytesPerHeader));
}

std::optional<double> connectionRate(Database& db, const std::string& server) {
  const auto text = metaText(db, FetchRateKeys::connectionPrefix + server);
  return text ? readRate(*text) : std::nullopt;
}

void noteConnectionRate(Database& db, const std::string& server, double rate) {
  if (!(rate > 0) || !std::isfinite(rate)) return;
  const auto current = connectionRate(db, server);
  // The first measurement for a server is stored as it is; after that the old rate keeps seven
  // tenths of the weight.
  writeMeta(db, FetchRateKeys::connectionPrefix + server, rateText(current ? 0.3 * rate + 0.7 * *current : rate));
}

}  // namespace plimsa
