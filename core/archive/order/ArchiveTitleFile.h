// ArchiveTitleFile: the titles of one archive folder ("titles2.plt"): the posts grouped by
// title key, the totals of every title with two or more members and, for each of the six
// sort orders, the titles in that order. Mapped read-only; the open checks the header and
// the length, every lookup checks what it reads, so a damaged body fails a lookup with a
// clear text and is never read past its end.
//
//   header (64) | starts 8(t+1) | members 8m | multi 4c | pad to 8 | totals 80c |
//   six order tables of 4t each, padded to 8              (little-endian throughout)
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/order/ArchiveTitleIndex.h"

namespace plimsa {

namespace SortFileCalls {
class MappedFile;
}

// The combined figures of a title with two or more members.
struct ArchiveTitleTotals {
  std::int64_t rep = 0;  // the member with the newest date, the later one on ties
  std::int64_t posts = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t bytes = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsTotal = 0;
  std::int64_t fileTotal = 0;  // this and the rest are stored in 32 bits, capped
  std::int64_t filesSeen = 0;
  std::int64_t filesComplete = 0;
  std::int64_t par2Files = 0;
  std::int64_t archiveFiles = 0;
  friend bool operator==(const ArchiveTitleTotals&, const ArchiveTitleTotals&) = default;
};

class ArchiveTitleFile final : public ArchiveTitleIndex {
 public:
  static constexpr const char* fileName = "titles2.plt";
  static constexpr std::int64_t headerSize = 64;
  static constexpr std::int64_t totalsSize = 80;
  static constexpr std::uint16_t version = 2;
  static constexpr std::uint64_t maxMembers = (std::uint64_t{1} << 57) - 2;

  struct Layout {
    std::int64_t startsAt = 0, membersAt = 0, multiAt = 0, totalsAt = 0, ordersAt = 0, orderStride = 0, length = 0;
    // None when a step overflows 64 bits (only a damaged header asks for that).
    static std::optional<Layout> of(std::uint64_t titles, std::uint64_t members, std::uint64_t multi) noexcept;
    friend bool operator==(const Layout&, const Layout&) = default;
  };

  // Everything a title file holds, as the builder hands it over to be written.
  struct Contents {
    std::uint32_t rules = 0;
    std::uint64_t markHash = 0;
    std::vector<std::uint64_t> starts{0};        // titles + 1, from 0 to the member count
    std::vector<std::int64_t> members;           // per title ascending
    std::vector<std::uint32_t> multi;            // ascending titles of two or more members
    std::vector<ArchiveTitleTotals> totals;      // one per multi entry
    std::array<std::vector<std::uint32_t>, 6> orders;  // per ArchiveSortOrders::allCases, every title once
  };

  // The file's bytes; throws ArchiveError badRows when the parts do not fit together.
  static std::vector<std::uint8_t> encode(const Contents& contents);
  // The 64-byte header, its checksum included.
  static void encodeHeader(std::uint8_t* at, std::uint32_t rules, std::uint64_t titles, std::uint64_t members,
                           std::uint64_t multi, std::uint64_t markHash) noexcept;
  // One 80-byte totals record, the 32-bit fields capped.
  static void encodeTotals(const ArchiveTitleTotals& totals, std::uint8_t* record) noexcept;
  // Writes the file under a temporary name, flushes it and renames it over `url`.
  static void write(const std::filesystem::path& url, const Contents& contents);

  // Opens and checks the file; throws ArchiveError io or damaged.
  explicit ArchiveTitleFile(const std::filesystem::path& url);
  ~ArchiveTitleFile() override;
  ArchiveTitleFile(const ArchiveTitleFile&) = delete;
  ArchiveTitleFile& operator=(const ArchiveTitleFile&) = delete;

  const std::filesystem::path& url() const noexcept { return url_; }
  const std::array<std::int64_t, 4>& stamp() const noexcept { return stamp_; }
  std::int64_t titleCount() const noexcept override { return titleCount_; }
  std::int64_t memberCount() const noexcept override { return memberCount_; }
  std::int64_t multiCount() const noexcept { return multiCount_; }
  std::uint64_t markHash() const noexcept { return markHash_; }
  std::uint32_t rules() const noexcept { return rules_; }
  const Layout& layout() const noexcept { return layout_; }

  // The title at a position of an order's table.
  std::int64_t title(std::int64_t position, ArchiveSortOrder order) const override;
  // The member indices of a title, [first, end).
  std::pair<std::int64_t, std::int64_t> members(std::int64_t title) const override;
  std::int64_t number(std::int64_t member) const override;
  // First index holding the number (a scan).
  std::optional<std::int64_t> member(std::int64_t number) const override;
  // First position of the order's table holding the title (a scan).
  std::optional<std::int64_t> position(std::int64_t title, ArchiveSortOrder order) const override;
  // One pass each, stopping once every asked value was found; the first occurrence wins.
  std::unordered_map<std::int64_t, std::int64_t> membersOfNumbers(
      const std::unordered_set<std::int64_t>& numbers) const override;
  std::unordered_map<std::int64_t, std::int64_t> positions(const std::unordered_set<std::int64_t>& titles,
                                                           ArchiveSortOrder order) const override;
  // None for a title of one member.
  std::optional<ArchiveTitleTotals> totals(std::int64_t title) const override;

 private:
  std::uint32_t orderEntry(std::size_t table, std::int64_t position) const noexcept;
  static std::size_t tableOf(ArchiveSortOrder order) noexcept;

  std::filesystem::path url_;
  std::array<std::int64_t, 4> stamp_{};
  std::int64_t titleCount_ = 0;
  std::int64_t memberCount_ = 0;
  std::int64_t multiCount_ = 0;
  std::uint64_t markHash_ = 0;
  std::uint32_t rules_ = 0;
  std::unique_ptr<SortFileCalls::MappedFile> mapped_;
  const std::uint8_t* map_ = nullptr;  // mapped_'s bytes
  Layout layout_;
};

// FNV-1a 64 over the eight little-endian bytes of each value of an archive source's mark.
std::uint64_t fnv1aHash64(std::span<const std::int64_t> mark) noexcept;

}  // namespace plimsa
