/*
 * Writes a remembered place to JSON and reads it back, and picks from its recorded ids what can
 * still be shown. Reading goes from fromJSON() through one reader per spot down to small typed
 * readers, which throw on the first mismatch, so a partly filled place never gets out. Writing
 * goes through the encoded() overloads, whose keys must match those the readers demand. wanted(),
 * target() and start() apply the read limits; parsing does not.
 */
#include "ui/model/base/ListPlace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace plimsa::ui {
namespace {

using Json = nlohmann::json;

// Thrown while reading a place that does not read; caught in fromJSON alone.
struct Unreadable {};

// The reference points into `object` and is valid only as long as that value lives.
const Json& member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Unreadable{};
  return *it;
}

std::int64_t integer(const Json& value) {
  // Unsigned is tested first because the library counts unsigned values as integers too, and the
  // signed branch would turn 9223372036854775808 into a negative number. A fraction, even 3.0, is
  // refused.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unreadable{};
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw Unreadable{};
}

double real(const Json& value) {
  // Whole numbers pass as well: 12 reads as 12.0.
  if (!value.is_number()) throw Unreadable{};
  const double d = value.get<double>();
  if (!std::isfinite(d)) throw Unreadable{};
  return d;
}

std::vector<std::int64_t> integers(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<std::int64_t> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(integer(element));
  return out;
}

// Hands its argument back so that the check can sit inside an expression, as in the loops of
// cardsSpot().
const Json& object(const Json& value) {
  if (!value.is_object()) throw Unreadable{};
  return value;
}

ListSpot listSpot(const Json& value) {
  object(value);
  ListSpot spot;
  spot.anchors = integers(member(value, "anchors"));
  spot.fileOffset = integer(member(value, "fileOffset"));
  spot.inset = real(member(value, "inset"));
  spot.selectedSets = integers(member(value, "selectedSets"));
  spot.selectedFiles = integers(member(value, "selectedFiles"));
  spot.opened = integers(member(value, "opened"));
  return spot;
}

CardsSpot cardsSpot(const Json& value) {
  object(value);
  CardsSpot spot;
  const auto& shelves = member(value, "shelves");
  if (!shelves.is_array()) throw Unreadable{};
  for (const auto& shelf : shelves) {
    if (!shelf.is_string()) throw Unreadable{};
    spot.shelves.push_back(shelf.get<std::string>());
  }
  spot.y = real(member(value, "y"));
  // The three maps are read independently: their keys are not checked against `shelves` or against
  // each other.
  for (const auto& [key, ids] : object(member(value, "leading")).items()) spot.leading[key] = integers(ids);
  for (const auto& [key, points] : object(member(value, "past")).items()) spot.past[key] = real(points);
  for (const auto& [key, cards] : object(member(value, "depth")).items()) spot.depth[key] = integer(cards);
  return spot;
}

// A position that is not a finite number would be written as null, which never reads back.
double finite(double value) { return std::isfinite(value) ? value : 0; }

Json encoded(const ListSpot& spot) {
  // The braces make an object because each element is a pair starting with a string. A key renamed
  // or dropped here makes listSpot() throw, and the whole place is then lost on reading.
  return Json{{"anchors", spot.anchors},           {"fileOffset", spot.fileOffset},
              {"inset", finite(spot.inset)},       {"selectedSets", spot.selectedSets},
              {"selectedFiles", spot.selectedFiles}, {"opened", spot.opened}};
}

Json encoded(const CardsSpot& spot) {
  // Starts as an object rather than a default null: with an empty map nothing is assigned, and
  // cardsSpot() would refuse the null.
  Json past = Json::object();
  for (const auto& [shelf, points] : spot.past) past[shelf] = finite(points);
  Json leading = Json::object();
  for (const auto& [shelf, ids] : spot.leading) leading[shelf] = ids;
  Json depth = Json::object();
  for (const auto& [shelf, cards] : spot.depth) depth[shelf] = cards;
  return Json{{"shelves", spot.shelves}, {"y", finite(spot.y)}, {"leading", std::move(leading)},
              {"past", std::move(past)},  {"depth", std::move(depth)}};
}

}  // namespace

// Returns at most 9 + 20 + 200 = 229 ids, anchors first. Repeats are kept, so a set that is both
// an anchor and selected appears twice. Selected files are not included.
std::vector<std::int64_t> ListSpot::wanted(bool withSelection) const {
  std::vector<std::int64_t> out(anchors.begin(), anchors.begin() + std::min(anchors.size(), anchorsRead));
  if (!withSelection) return out;
  out.insert(out.end(), opened.begin(), opened.begin() + std::min(opened.size(), maxOpened));
  out.insert(out.end(), selectedSets.begin(), selectedSets.begin() + std::min(selectedSets.size(), maxSelected));
  return out;
}

std::optional<ListSpot::Target> ListSpot::target(const std::unordered_map<std::int64_t, std::int64_t>& rows) const {
  const auto read = std::min(anchors.size(), anchorsRead);
  for (std::size_t i = 0; i < read; ++i) {
    const auto it = rows.find(anchors[i]);
    // A negative row counts as not shown. With anchors 7, 3, 9 and rows 7 at -1, 3 at 12 and 9 at
    // 13, the result is row 12, not exact.
    if (it != rows.end() && it->second >= 0) return Target{it->second, i == 0};
  }
  return std::nullopt;
}

std::optional<std::int64_t> CardsSpot::start(const std::string& shelf, const std::vector<std::int64_t>& among) const {
  const auto it = leading.find(shelf);
  if (it == leading.end()) return std::nullopt;
  // Only membership matters here; the recorded order decides. Leading cards 5, 8, 2 among 2, 8
  // give 8.
  const std::unordered_set<std::int64_t> present(among.begin(), among.end());
  const auto& ids = it->second;
  const auto read = std::min(ids.size(), leadingRead);
  for (std::size_t i = 0; i < read; ++i) {
    if (present.count(ids[i])) return ids[i];
  }
  return std::nullopt;
}

// Works on a copy, so the selection in use now is untouched. Anchors, scroll, opened sets and
// cards are kept.
ListPlace ListPlace::forNextLaunch() const {
  ListPlace kept = *this;
  if (kept.list) {
    kept.list->selectedSets.clear();
    kept.list->selectedFiles.clear();
  }
  return kept;
}

std::string ListPlace::toJSON() const {
  Json place = Json::object();
  if (list) place["list"] = encoded(*list);
  if (cards) place["cards"] = encoded(*cards);
  // Shelf ids are the interface's own; should one not be UTF-8 it is repaired, not refused.
  return place.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ListPlace> ListPlace::fromJSON(std::string_view json) {
  // With exceptions turned off, malformed text comes back as a discarded value instead of
  // throwing.
  const Json value = Json::parse(json.begin(), json.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  // The readers check types before converting, so a mismatch arrives as Unreadable, the one
  // exception caught here.
  try {
    ListPlace place;
    // Absent and null both mean no spot was recorded.
    if (const auto it = value.find("list"); it != value.end() && !it->is_null()) place.list = listSpot(*it);
    // With neither spot present the result is an empty place, not none: `{}` reads successfully.
    if (const auto it = value.find("cards"); it != value.end() && !it->is_null()) place.cards = cardsSpot(*it);
    return place;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

}  // namespace plimsa::ui
