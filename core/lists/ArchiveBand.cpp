#include "core/lists/ArchiveBand.h"

#include <algorithm>

#include "core/archive/read/ArchiveListRow.h"

namespace plimsa {

std::int64_t ArchiveBand::visibleCount() const noexcept {
  return std::clamp<std::int64_t>(rowCount() - start, 0, size);
}

ListBand ArchiveBand::plainInfo(ArchiveSorts& sorts) const {
  ListBand info;
  info.start = start;
  info.total = rowCount();
  info.naturalOrder = !list || list->sorted() == nullptr;
  info.size = size;
  info.notApplied = notApplied;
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

ListBand ArchiveBand::info(ArchiveSorts& sorts) const {
  ListBand out = plainInfo(sorts);
  out.titles = false;
  if (titleState.kind == TitleState::Kind::notWithFilters) out.titleLine = notWithFiltersLine;
  return out;
}

ListBand ArchiveBand::summary(ArchiveSorts& sorts) const {
  return titleState.kind == TitleState::Kind::notAsked ? plainInfo(sorts) : info(sorts);
}

std::optional<std::int64_t> ArchiveBand::position(std::int64_t number) {
  if (!list) return std::nullopt;
  return list->position(number);
}

std::map<std::int64_t, std::int64_t> ArchiveBand::positions(const std::vector<std::int64_t>& numbers) {
  std::map<std::int64_t, std::int64_t> out;
  for (const std::int64_t number : numbers) {
    if (out.contains(number)) continue;
    if (const auto at = position(number)) out.emplace(number, *at);
  }
  return out;
}

std::vector<std::int64_t> ArchiveBand::numbers(std::int64_t lower, std::int64_t upper) {
  if (!list) return {};
  return list->numbers(lower, upper);
}

std::optional<std::int64_t> ArchiveBand::numberOf(std::int64_t setID) const noexcept {
  const auto ref = ArchiveListRow::archiveRef(setID);
  if (!ref || ref->group != group) return std::nullopt;
  return ref->number;
}

}  // namespace plimsa
