// FilterSQL: a list's query (SetQuery) as SQL over `sets s`: its WHERE parts with their bind
// values, whether `posters p` must be joined, and its sort key and direction. Only numbers
// of our own (kind codes) are written into the text; everything the user typed is bound.
// The search text and the title grouping play no part: text goes through the word indexes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/SQLValue.h"
#include "core/db/SetRecords.h"

namespace plimsa {

struct FilterSQL {
  std::vector<std::string> wheres;  // joined with " AND " by the users
  std::vector<SQLValue> args;       // one per "?" in wheres, in order
  bool needPoster = false;
  std::string orderKey;
  std::string direction;  // "ASC" or "DESC"
};

// `posterViaWords`: the poster goes through the word index, so no poster part is made.
FilterSQL filterSQL(const SetQuery& query, std::int64_t now, bool posterViaWords);

// The earliest date_max an age limit keeps: now − days × 86400, held inside the 64-bit
// range (a limit too large to count keeps everything).
std::int64_t ageCutoff(std::int64_t now, std::int64_t days) noexcept;

// "ORDER BY" list of a filter: key, direction, ", s.id ", direction.
std::string orderList(const FilterSQL& filter);

// The same list in the other direction ("ASC" and "DESC" swapped, each word once).
std::string reversedOrder(std::string_view order);

// The word-index MATCH expression of a search text and a poster (either may give nothing):
// the prefix query of the text, then "{poster} : (…)"; nothing when neither has a word.
std::optional<std::string> matchExpression(std::string_view text, const std::optional<std::string>& poster);

// The WHERE text that hides gone sets (used by filterSQL and the keyed plan).
extern const char* const kHiddenGoneClause;
// "complete" in SQL, without a leading " AND ".
extern const char* const kCompleteClause;

}  // namespace plimsa
