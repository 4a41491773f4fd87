/*
 * Answers for a band from whichever backing it holds: the title grouping when there is one, else
 * the plain list, else nothing. Counts, positions and number ranges make the same choice, so they
 * agree on what a position means. The summaries add what the sort and title registries report at
 * that moment, so a band nobody has touched can still give a different summary later.
 */
#include "core/lists/ArchiveBand.h"

#include <algorithm>

#include "core/archive/read/ArchiveListRow.h"

namespace plimsa {

std::int64_t ArchiveBand::rowCount() const {
  if (titles) return titles->total();
  return list ? list->total() : 0;
}

std::int64_t ArchiveBand::visibleCount() const noexcept {
  // With 10 rows and size 4, start 8 exposes 2 rows and start 12 exposes none, where the bare
  // difference would be -2.
  return std::clamp<std::int64_t>(rowCount() - start, 0, size);
}

ListBand ArchiveBand::plainInfo(ArchiveSorts& sorts) const {
  ListBand info;
  info.start = start;
  info.total = list ? list->total() : 0;
  info.naturalOrder = !list || list->sorted() == nullptr;
  info.size = size;
  info.notApplied = notApplied;
  // The sort registry is asked only while the list stands in natural order and has a folder to
  // look in.
  if (!info.naturalOrder || !folder) return info;
  info.preparing = sorts.preparing(*folder, order);
  if (!info.preparing) {
    // Compared by object: a file the registry opened after the band was made is a new one.
    const auto file = sorts.file(*folder, order);
    if (file && file != tried) {
      info.orderReady = true;
      return info;
    }
  }
  info.orderFailed = !info.preparing && sorts.gaveUp(*folder, order);
  return info;
}

ListBand ArchiveBand::info(ArchiveSorts& sorts, ArchiveTitles& titleFiles) const {
  ListBand out;
  if (titles) {
    out.start = start;
    out.total = rowCount();
  } else {
    out = plainInfo(sorts);
  }
  out.size = size;
  out.titles = titles != nullptr;
  using Kind = TitleState::Kind;
  if (titleState.kind == Kind::notWithFilters) {
    out.titleLine = ArchiveTitleWords::notWithFilters;
    return out;
  }
  if (!folder || titleState.kind == Kind::notAsked || (titleState.kind == Kind::shown && !titleState.stale)) return out;
  const auto file = titleFiles.file(*folder);
  const std::optional<double> share = titleFiles.preparing(*folder);
  const bool gaveUp = titleFiles.gaveUp(*folder);
  if (titleState.kind == Kind::preparing) {
    // A title file has turned up since this band was opened without one, so opening it again can
    // show titles.
    if (file) out.orderReady = true;
    out.titleLine = gaveUp ? std::string(ArchiveTitleWords::couldNotPrepare) : ArchiveTitleWords::preparing(share);
    out.titlesPending = !gaveUp;
    return out;
  }
  // Shown from a file made for an older archive: newer posts wait for the next file.
  if (file && (!titlesTried || titlesTried->stamp() != file->stamp())) out.orderReady = true;
  if (!gaveUp) {
    out.titleLine = ArchiveTitleWords::newPosts(share);
    out.titlesPending = true;
  }
  return out;
}

ListBand ArchiveBand::summary(ArchiveSorts& sorts, ArchiveTitles& titleFiles) const {
  if (!titles && titleState.kind == TitleState::Kind::notAsked) return plainInfo(sorts);
  return info(sorts, titleFiles);
}

std::optional<std::int64_t> ArchiveBand::position(std::int64_t number) {
  if (titles) return titles->position(number);
  if (!list) return std::nullopt;
  return list->position(number);
}

std::map<std::int64_t, std::int64_t> ArchiveBand::positions(const std::vector<std::int64_t>& numbers) {
  std::map<std::int64_t, std::int64_t> out;
  if (titles) {
    for (const auto& [number, at] : titles->positions(numbers)) out.emplace(number, at);
    return out;
  }
  for (const std::int64_t number : numbers) {
    // A repeated number that was found is not looked up again.
    if (out.contains(number)) continue;
    if (const auto at = position(number)) out.emplace(number, *at);
  }
  return out;
}

std::vector<std::int64_t> ArchiveBand::numbers(std::int64_t lower, std::int64_t upper) {
  if (titles) return titles->numbers(lower, upper);
  if (!list) return {};
  return list->numbers(lower, upper);
}

std::optional<std::int64_t> ArchiveBand::numberOf(std::int64_t setID) const noexcept {
  const auto ref = ArchiveListRow::archiveRef(setID);
  // Article numbers count within one group, so an equal number from another group must not match
  // here.
  if (!ref || ref->group != group) return std::nullopt;
  return ref->number;
}

}  // namespace plimsa
