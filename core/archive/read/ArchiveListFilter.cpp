/*
 * Turns a library query into the class bits, date bounds and order an archive list filters by, and
 * words a notice for the parts of the query it cannot honour. Both sides rest on the same three
 * kinds, picture, archive and par2: a kind that sets no bit in the filter is one the notice names.
 */
#include "core/base/Clock.h"
#include "core/archive/read/ArchiveListFilter.h"

#include <algorithm>

namespace plimsa {
namespace {

bool listFilters(FileKind kind) noexcept {
  return kind == FileKind::picture || kind == FileKind::archive || kind == FileKind::par2;
}

}  // namespace

ArchiveListFilter ArchiveListFilter::of(const SetQuery& query, std::int64_t now) {
  ArchiveListFilter f;
  f.completeOnly = query.completeOnly;
  std::uint8_t bits = 0;
  for (const FileKind kind : query.kinds) {
    if (kind == FileKind::picture) bits |= 2;
    if (kind == FileKind::par2) bits |= 4;
    if (kind == FileKind::archive) bits |= 8;
  }
  // No bit means no kinds were asked for, or only ones without a class of their own, such as
  // audio; every class then passes instead of none.
  if (bits == 0) bits = 15;
  // Only the par2 bit survives here: 15 becomes 4, while a query for pictures alone (2) becomes 0,
  // which matches no class.
  f.classes = query.hasPar2 ? static_cast<std::uint8_t>(bits & 4) : bits;
  if (query.maxAgeDays && *query.maxAgeDays > 0) {
    // Ages beyond every date reach back to the earliest one rather than wrapping.
    std::int64_t span = 0, from = 0;
    if (__builtin_mul_overflow(*query.maxAgeDays, kSecondsPerDay, &span) || __builtin_sub_overflow(now, span, &from)) {
      from = std::numeric_limits<std::int64_t>::min();
    }
    f.dateFrom = from;
  }
  // The later of the two lower bounds wins, so an age limit and an explicit date both hold.
  if (query.dateFrom && (!f.dateFrom || *query.dateFrom > *f.dateFrom)) f.dateFrom = query.dateFrom;
  f.dateTo = query.dateTo;
  f.byDateInside = query.sort == SetSort::date;
  f.ascending = query.ascending;
  return f;
}

std::vector<std::string> kindWords(const std::set<FileKind>& kinds) {
  std::vector<std::string> words;
  for (const FileKind kind : kinds) {
    switch (kind) {
      case FileKind::audio: words.emplace_back("Audio"); break;
      case FileKind::video: words.emplace_back("Video"); break;
      case FileKind::text: words.emplace_back("Text"); break;
      default: words.emplace_back("Other"); break;
    }
  }
  return words;
}

std::optional<std::string> ArchiveListFilter::notApplied(const SetQuery& query) {
  std::vector<std::string> sentences;
  std::set<FileKind> unfiltered;
  for (const FileKind kind : query.kinds) {
    if (!listFilters(kind)) unfiltered.insert(kind);
  }
  if (!unfiltered.empty()) {
    std::vector<std::string> words = kindWords(unfiltered);
    // The set's order follows the enum, so sorting makes the sentence alphabetical, as in "Audio
    // and Video".
    std::sort(words.begin(), words.end());
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) joined += " and ";
      joined += words[i];
    }
    sentences.push_back("The " + joined + " filter does not work for this group yet: all kinds are shown.");
  }
  if (query.hideGone) {
    sentences.emplace_back("\u201cHide posts gone from the server\u201d does not work for this group yet.");
  }
  if (sentences.empty()) return std::nullopt;
  std::string text = sentences.front();
  for (std::size_t i = 1; i < sentences.size(); ++i) text += " " + sentences[i];
  return text;
}

}  // namespace plimsa
