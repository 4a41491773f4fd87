/*
 * Serialises the list of blocks a build covers and reads it back, refusing whatever does not match
 * in length, header, checksum and count. Writing encodes the whole plan in memory and replaces the
 * file in one step; reading loads the file up to a size limit and hands it to decode. A plan that
 * cannot be used comes back as none, while a failed write is thrown to the caller.
 */
#include "core/archive/order/ArchiveSortPlan.h"

#include <cstring>

#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/base/CRC32.h"

namespace plimsa::ArchiveSortPlan {

namespace {
// Four bytes of magic, one of version, one of order and eight of count.
constexpr std::size_t headSize = 14;
// Eight bytes of id and four each for crc and sets; decode relies on these offsets, so encode must
// append the fields in this order.
constexpr std::size_t recordSize = 16;
// A plan lists blocks, so it stays far below this; larger files are not read at all.
constexpr std::size_t largestPlan = std::size_t{256} << 20;
}  // namespace

std::vector<std::uint8_t> encode(ArchiveSortOrder order, const Blocks& blocks) {
  std::vector<std::uint8_t> out{'P', 'L', 'S', 'P', 1, ArchiveSortOrders::rawValue(order)};
  out.reserve(headSize + recordSize * blocks.size() + 4);
  LittleEndian::append(out, static_cast<std::int64_t>(blocks.size()));
  for (const auto& [id, print] : blocks) {
    LittleEndian::append(out, id);
    LittleEndian::append(out, print.crc);
    LittleEndian::append(out, print.sets);
  }
  // The checksum is computed before append adds it, so it covers the header and all records but
  // not itself.
  LittleEndian::append(out, CRC32::checksumBytes(out));
  return out;
}

std::optional<Blocks> decode(std::span<const std::uint8_t> bytes, ArchiveSortOrder order) {
  // This bound comes first because the reads below touch the header and the last four bytes
  // without further checks.
  if (bytes.size() < headSize + 4) return std::nullopt;
  if (std::memcmp(bytes.data(), "PLSP", 4) != 0 || bytes[4] != 1 || bytes[5] != ArchiveSortOrders::rawValue(order)) {
    return std::nullopt;
  }
  const std::size_t body = bytes.size() - 4;
  if (CRC32::checksumRaw(bytes.data(), body) != LittleEndian::read<std::uint32_t>(bytes.data() + body)) return std::nullopt;
  const auto count = LittleEndian::read<std::int64_t>(bytes.data() + 6);
  // Compared by division so that a huge count cannot wrap the size it implies.
  if (count < 0 || static_cast<std::uint64_t>(count) != (body - headSize) / recordSize ||
      (body - headSize) % recordSize != 0) {
    return std::nullopt;
  }
  Blocks blocks;
  blocks.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const std::uint8_t* at = bytes.data() + headSize + recordSize * i;
    blocks.emplace_back(LittleEndian::read<std::int64_t>(at),
                        ArchiveSortFile::Fingerprint{LittleEndian::read<std::uint32_t>(at + 8),
                                                     LittleEndian::read<std::uint32_t>(at + 12)});
  }
  return blocks;
}

std::optional<Blocks> read(const std::filesystem::path& buildFolder, ArchiveSortOrder order) {
  try {
    bool tooLarge = false;
    const auto content = ArchiveFiles::readSmallFile(buildFolder / "plan", largestPlan, tooLarge);
    if (!content || tooLarge) return std::nullopt;
    return decode({reinterpret_cast<const std::uint8_t*>(content->data()), content->size()}, order);
  } catch (const Error&) {
    return std::nullopt;  // an unreadable plan only means starting over
  }
}

void write(const std::filesystem::path& buildFolder, ArchiveSortOrder order, const Blocks& blocks) {
  SortFileCalls::replaceAtomically(buildFolder / "plan", encode(order, blocks));
}

}  // namespace plimsa::ArchiveSortPlan
