/*
 * Turns what a user types into full-text queries by cutting the text into words and quoting each
 * word before it joins a query. ftsPrefixQuery makes prefix phrases; inWordMatch sorts the words
 * by length into a query for the in-word index and a leftover text of short words. Both start from
 * searchWords, whose words hold no quote character, so the quoting needs no escapes.
 */
#include "core/db/SearchText.h"

#include <unicode/uchar.h>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/db/QuerySupport.h"

namespace plimsa {
namespace {

// Words past this count are dropped without notice; inWordMatch applies it to long words only.
constexpr std::size_t kMaxWords = 8;

bool extendsWord(char32_t c) {
  if (c >= U'0' && c <= U'9') return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// Counts code points rather than bytes, so that "né", 3 bytes long, counts as 2 and stays a short
// word.
std::size_t scalarCount(std::string_view word) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < word.size();) {
    unicode::nextCodePoint(word, i);
    ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> searchWords(std::string_view input) {
  const std::string repaired = isValidUtf8(input) ? std::string(input) : repairUtf8(input);
  const std::string_view text = repaired;
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextCodePoint(text, i);
    if (extendsWord(c)) {
      current.append(text.substr(start, i - start));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word grows
      // in it.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<std::string> ftsPrefixQuery(std::string_view text) {
  const auto words = searchWords(text);
  if (words.empty()) return std::nullopt;
  std::string query;
  for (std::size_t i = 0; i < words.size() && i < kMaxWords; ++i) {
    if (i > 0) query += ' ';
    query += '"' + words[i] + "\"*";
  }
  return query;
}

std::vector<std::string> kindValues(const std::set<FileKind>& kinds) {
  std::vector<std::string> values;
  values.reserve(kinds.size());
  for (const FileKind kind : kinds) values.push_back(query::decimal(FileKinds::rawValue(kind)));
  return values;
}

std::string inWordGroupToken(std::int64_t group) { return "<g" + query::decimal(group) + ">"; }

std::optional<InWordMatch> inWordMatch(std::string_view text, std::int64_t group) {
  std::vector<std::string> longWords;
  std::string shortWords;
  for (auto& word : searchWords(text)) {
    if (scalarCount(word) >= 3) {
      longWords.push_back(std::move(word));
    } else {
      if (!shortWords.empty()) shortWords += ' ';
      shortWords += word;
    }
  }
  if (longWords.empty()) return std::nullopt;
  InWordMatch match;
  // For group 42 and "big of bunny" the query becomes g : "<g42>" AND {name subject poster} :
  // ("big" AND "bunny"), and shortWords holds "of".
  match.query = "g : \"" + inWordGroupToken(group) + "\" AND {name subject poster} : (";
  for (std::size_t i = 0; i < longWords.size() && i < kMaxWords; ++i) {
    if (i > 0) match.query += " AND ";
    match.query += '"' + longWords[i] + '"';
  }
  match.query += ")";
  if (!shortWords.empty()) match.shortWords = shortWords;
  return match;
}

}  // namespace plimsa
