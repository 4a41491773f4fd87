// The builder's plan file ("plan" in an order's build folder): the sealed blocks a build
// covers, each with the fingerprint it had when the build began, so that a later build can
// tell whether the finished runs still describe the archive.
//
//   "PLSP" | version 1 | order | n (Int64) | n x (id Int64, crc UInt32, sets UInt32) | CRC-32
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/archive/order/ArchiveSortFile.h"

namespace plimsa::ArchiveSortPlan {

using Blocks = std::vector<std::pair<std::int64_t, ArchiveSortFile::Fingerprint>>;

std::vector<std::uint8_t> encode(ArchiveSortOrder order, const Blocks& blocks);
// None for anything but a whole, well-formed plan of this order; never an error.
std::optional<Blocks> decode(std::span<const std::uint8_t> bytes, ArchiveSortOrder order);

// "plan" in the build folder; a missing or unreadable file is no plan.
std::optional<Blocks> read(const std::filesystem::path& buildFolder, ArchiveSortOrder order);
// Replaces "plan" atomically; failures are thrown.
void write(const std::filesystem::path& buildFolder, ArchiveSortOrder order, const Blocks& blocks);

}  // namespace plimsa::ArchiveSortPlan
