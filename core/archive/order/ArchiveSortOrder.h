// ArchiveSortOrder: the orders an archived group can be listed in besides article order,
// with the code that order, plan and run files store in their order byte, the word that
// names the order in settings and the names of its file and build folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/SetRecords.h"

namespace plimsa {

// Code 4 once named an order that no longer exists; it stays unused so old files never
// read as a different order.
enum class ArchiveSortOrder : std::uint8_t {
  date = 1,
  size = 2,
  name = 3,
  completeness = 5,
  posterName = 6,
  posterEmail = 7,
};

namespace ArchiveSortOrders {

inline constexpr std::array<ArchiveSortOrder, 6> allCases{
    ArchiveSortOrder::date,         ArchiveSortOrder::size,       ArchiveSortOrder::name,
    ArchiveSortOrder::completeness, ArchiveSortOrder::posterName, ArchiveSortOrder::posterEmail};

// The orders prepared for every archive without being asked.
inline constexpr std::array<ArchiveSortOrder, 2> byDefault{ArchiveSortOrder::date, ArchiveSortOrder::size};

constexpr std::uint8_t rawValue(ArchiveSortOrder order) noexcept { return static_cast<std::uint8_t>(order); }
std::optional<ArchiveSortOrder> fromRawValue(std::uint8_t raw) noexcept;

std::string_view word(ArchiveSortOrder order) noexcept;
// Exactly the six words, case-sensitive.
std::optional<ArchiveSortOrder> fromWord(std::string_view word) noexcept;

ArchiveSortOrder fromSetSort(SetSort sort) noexcept;

// Orders by folded text (the key holds its first eight bytes).
constexpr bool isText(ArchiveSortOrder order) noexcept {
  return order == ArchiveSortOrder::name || order == ArchiveSortOrder::posterName ||
         order == ArchiveSortOrder::posterEmail;
}

// "sort-<word>.pls"; the name order's files carry a 2 because its key changed once.
std::string fileName(ArchiveSortOrder order);
std::string buildFolderName(ArchiveSortOrder order);

}  // namespace ArchiveSortOrders

}  // namespace plimsa
