/*
 * Turns a list query into SQL text and the values bound to it. filterSQL adds a condition and its
 * arguments in the same step, so the conditions must be joined in their order for the placeholders
 * to match. The texts rely on the alias `s`, and on `p` as well when `needPoster` is set, which
 * the caller's query has to supply.
 */
#include "core/lists/FilterSQL.h"

#include <algorithm>
#include <limits>

#include "core/db/SearchText.h"

namespace plimsa {

const char* const kCompleteClause = "s.files_seen > 0 AND s.files_complete = s.files_seen AND s.files_seen >= s.file_total";

// Files counted as par2 do not keep a set visible: with 10 files seen, 2 of them par2, 8 dead
// files hide it.
const char* const kHiddenGoneClause =
    "NOT EXISTS (SELECT 1 FROM gone_sets g WHERE g.set_id = s.id\n  AND (g.parts >= s.parts_seen OR (s.files_seen > "
    "s.par2_files AND g.dead_files >= s.files_seen - s.par2_files)))";

std::int64_t ageCutoff(std::int64_t now, std::int64_t days) noexcept {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t span = 0;
  // An overflow gives the smallest value, so an absurdly long age limit drops nothing instead of
  // wrapping round.
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &span)) return kMin;
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, span, &cutoff)) return kMin;
  return cutoff;
}

namespace {

std::string orderKeyOf(SetSort sort) {
  switch (sort) {
    case SetSort::date: return "s.date_max";
    case SetSort::name: return "s.name COLLATE NOCASE";
    case SetSort::size: return "s.bytes_sum";
    case SetSort::posterName: return "plimsa_poster_name(p.name)";
    case SetSort::posterEmail: return "plimsa_poster_email(p.name)";
    case SetSort::completeness:
      // The cast keeps the division from truncating to 0, and the MAX calls avoid dividing by
      // zero. With 90 of 100 parts and 4 of 5 files the key is 0.72.
      return "(CAST(s.parts_seen AS REAL) / MAX(s.parts_total, 1) * s.files_seen / MAX(s.file_total, s.files_seen, 1))";
  }
  return "s.date_max";
}

}  // namespace

FilterSQL filterSQL(const SetQuery& query, std::int64_t now, bool posterViaWords) {
  FilterSQL f;
  if (query.completeOnly) f.wheres.emplace_back(kCompleteClause);
  if (query.hasPar2) f.wheres.emplace_back("s.par2_files > 0");
  if (query.hideGone) f.wheres.emplace_back(kHiddenGoneClause);
  if (!query.kinds.empty()) {
    auto codes = kindValues(query.kinds);
    // Sorted so that the same kinds give the same SQL text whatever their order in the query.
    std::sort(codes.begin(), codes.end());
    std::string part = "s.kind IN (";
    for (std::size_t i = 0; i < codes.size(); ++i) part += (i > 0 ? "," : "") + codes[i];
    f.wheres.push_back(part + ")");
  }
  const bool posterPart = query.poster && !query.poster->empty() && !posterViaWords;
  if (posterPart) {
    f.wheres.emplace_back("instr(lower(p.name), lower(?)) > 0");
    f.args.emplace_back(*query.poster);
  }
  if (query.hasAgeLimit()) {
    f.wheres.emplace_back("s.date_max >= ?");
    f.args.emplace_back(ageCutoff(now, *query.maxAgeDays));
  }
  if (query.hasDateRange()) {
    f.wheres.emplace_back("s.date_max BETWEEN ? AND ?");
    // An open end becomes the extreme value, so one statement text serves all date ranges.
    f.args.emplace_back(query.dateFrom.value_or(std::numeric_limits<std::int64_t>::min()));
    f.args.emplace_back(query.dateTo.value_or(std::numeric_limits<std::int64_t>::max()));
  }
  f.needPoster = isPosterSort(query.sort) || posterPart;
  f.orderKey = orderKeyOf(query.sort);
  f.direction = query.ascending ? "ASC" : "DESC";
  return f;
}

// The id breaks ties, so rows with equal keys keep a fixed order that reversedOrder can mirror
// exactly.
std::string orderList(const FilterSQL& f) { return f.orderKey + " " + f.direction + ", s.id " + f.direction; }

std::string reversedOrder(std::string_view order) {
  // Through a placeholder that occurs in neither word, so that no word turns twice.
  std::string text(order);
  const auto swap = [&text](std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  // Replaces the letters wherever they stand, so a sort key must not contain ASC or DESC in
  // capitals.
  swap("DESC", "\x01");
  swap("ASC", "DESC");
  swap("\x01", "ASC");
  return text;
}

std::optional<std::string> matchExpression(std::string_view text, const std::optional<std::string>& poster) {
  std::string expression;
  if (auto words = ftsPrefixQuery(text)) expression = *words;
  if (poster) {
    if (auto words = ftsPrefixQuery(*poster)) {
      // A space between two full text terms means both must match.
      if (!expression.empty()) expression += ' ';
      expression += "{poster} : (" + *words + ")";
    }
  }
  if (expression.empty()) return std::nullopt;
  return expression;
}

}  // namespace plimsa
