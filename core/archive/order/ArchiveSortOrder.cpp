/*
 * Translates sort orders to and from their stored byte, their word and the set list's own sort
 * enum, and derives file and folder names from the word. Both reverse lookups walk allCases and
 * compare with the forward mapping, so an order missing from that array cannot be read back.
 */
#include "core/archive/order/ArchiveSortOrder.h"

namespace plimsa::ArchiveSortOrders {

std::optional<ArchiveSortOrder> fromRawValue(std::uint8_t raw) noexcept {
  // Searching the known orders instead of casting means bytes such as 0, 4 or 8 give none rather
  // than an invalid enumerator.
  for (const auto order : allCases) {
    if (rawValue(order) == raw) return order;
  }
  return std::nullopt;
}

std::string_view word(ArchiveSortOrder order) noexcept {
  switch (order) {
    case ArchiveSortOrder::date: return "date";
    case ArchiveSortOrder::size: return "size";
    case ArchiveSortOrder::name: return "name";
    case ArchiveSortOrder::completeness: return "completeness";
    case ArchiveSortOrder::posterName: return "posterName";
    case ArchiveSortOrder::posterEmail: return "posterEmail";
  }
  return "date";
}

std::optional<ArchiveSortOrder> fromWord(std::string_view text) noexcept {
  for (const auto order : allCases) {
    if (word(order) == text) return order;
  }
  return std::nullopt;
}

ArchiveSortOrder fromSetSort(SetSort sort) noexcept {
  switch (sort) {
    case SetSort::date: return ArchiveSortOrder::date;
    case SetSort::name: return ArchiveSortOrder::name;
    case SetSort::size: return ArchiveSortOrder::size;
    case SetSort::posterName: return ArchiveSortOrder::posterName;
    case SetSort::posterEmail: return ArchiveSortOrder::posterEmail;
    case SetSort::completeness: return ArchiveSortOrder::completeness;
  }
  return ArchiveSortOrder::date;
}

static std::string stem(ArchiveSortOrder order) {
  // The order file and its build folder share this stem, as in "sort-size.pls" and
  // "sort-size.build". Changing what it returns makes existing files go unfound under the new
  // name.
  return order == ArchiveSortOrder::name ? std::string("sort-name2") : "sort-" + std::string(word(order));
}

std::string fileName(ArchiveSortOrder order) { return stem(order) + ".pls"; }
std::string buildFolderName(ArchiveSortOrder order) { return stem(order) + ".build"; }

}  // namespace plimsa::ArchiveSortOrders
