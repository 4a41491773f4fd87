// ArchivePostReader: reads archived posts back whole. Given a set's lead number it finds the
// lead row, walks the archive around it for every row of the same set (number - setRef =
// lead), and groups them into files with their parts. It also answers the stored row of any
// article number, staged rows replacing sealed ones.
//
// One reader serves one request and is never shared; its caches only fill: at most 64
// stretches of 8192 numbers (first in, first out) and the set totals of at most 64 blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/read/ArchivePost.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

class ArchivePostReader {
 public:
  static constexpr std::size_t stretchCacheLimit = 64;
  static constexpr std::size_t aggregateBlocksLimit = 64;
  // Numbers searched on either side of a lead whose set has no stored totals.
  static constexpr std::int64_t blindReach = 262144;
  // The widest span of article numbers stored set totals may name; wider ones are damaged
  // (walking them would read stretch after stretch for nothing).
  static constexpr std::int64_t maxSetSpan = std::int64_t{1} << 26;

  ArchivePostReader(std::shared_ptr<ArchiveStore> store, std::int64_t group);

  std::optional<ArchiveStore::BlockInfo> blockInfo(std::int64_t id);
  // Every row of the stretch starting at `base`, ascending, one per number.
  std::shared_ptr<const std::vector<ArchiveRow>> subRows(std::int64_t base);
  std::optional<ArchiveSetAggregate> setAggregate(std::int64_t lead);
  std::optional<ArchiveRow> row(std::int64_t number);
  // The post of a set lead; none when the number is not a stored lead of a file post.
  std::optional<ArchivePost> post(std::int64_t lead);

  std::int64_t stretchesRead() const noexcept { return stretchesRead_; }

 private:
  std::shared_ptr<ArchiveStore> store_;
  std::int64_t group_;
  std::unordered_map<std::int64_t, std::shared_ptr<const std::vector<ArchiveRow>>> cache_;
  std::deque<std::int64_t> order_;
  std::unordered_map<std::int64_t, std::optional<ArchiveStore::BlockInfo>> blocks_;
  std::unordered_map<std::int64_t, ArchiveBlock::Header> headers_;
  std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, ArchiveSetAggregate>> aggregates_;
  std::int64_t stretchesRead_ = 0;
};

}  // namespace plimsa
