// The texts the read store matches against the library's full-text tables. Only words of
// letters and digits ever reach a query, so what a user types cannot change its syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers/FileKind.h"

namespace plimsa {

// The words of a search text: runs of Unicode letters (the Alphabetic property) and ASCII
// digits; everything else separates words.
std::vector<std::string> searchWords(std::string_view text);

// Up to 8 words as prefix phrases ("Big"* "Buck"*); nothing when the text has no word.
std::optional<std::string> ftsPrefixQuery(std::string_view text);

// The decimal raw value of each kind, in the set's order.
std::vector<std::string> kindValues(const std::set<FileKind>& kinds);

// The query of the in-word (trigram) index for a search text within one group, and the
// short words (one or two letters) it cannot match, which go to the word index.
struct InWordMatch {
  std::string query;
  std::optional<std::string> shortWords;
  friend bool operator==(const InWordMatch&, const InWordMatch&) = default;
};
// Nothing when the text has no word of three letters or more.
std::optional<InWordMatch> inWordMatch(std::string_view text, std::int64_t group);

// The g column of the in-word index for a group: "<g42>".
std::string inWordGroupToken(std::int64_t group);

}  // namespace plimsa
