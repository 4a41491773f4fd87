// SliceSearch: finds the slices a recovery set still misses anywhere inside a file, at any
// byte offset: in a file under a wrong name, in a damaged file whose bytes were shifted, in
// files joined together. A window of one slice size slides over every offset with a
// rolling CRC-32 tested against a 16-million-bit filter; every filter hit is confirmed by
// the slice's MD5 before the slice counts as found. Short last slices ("tails") are looked
// for at the start and end of each file and right behind every full slice found.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/par2/ConcurrentLoop.h"
#include "core/par2/Par2Progress.h"
#include "core/par2/Par2Set.h"
#include "core/par2/ReadCache.h"
#include "core/par2/RollingCRC.h"
#include "core/par2/SliceLocation.h"
#include "core/par2/Verdicts.h"

namespace plimsa {

class SliceSearch {
 public:
  // Indexes the slices of every file whose verdict is not complete.
  SliceSearch(const Par2Set& set, const std::vector<FileVerdict>& verdicts, FoundSlices found);

  // Looks for every wanted slice in one open file of `size` bytes. Throws
  // Par2Error::unreadable when the window's bytes cannot be read, Cancelled when asked to
  // stop; what was found before stays found.
  void search(const std::string& file, int fd, std::int64_t size, Par2Progress& progress,
              const Par2StopCheck& shouldStop);

  const FoundSlices& found() const noexcept { return found_; }
  // Records a slice's location, replacing what was known (a whole copy found by other means).
  void place(std::int64_t slice, SliceLocation location) { found_[slice] = std::move(location); }
  FoundSlices takeFound() { return std::move(found_); }
  // Rolls the window with the loop's threads side by side (the loop outlives the search):
  // the threads compute the windows' CRCs range by range and this thread confirms their
  // filter hits in window order, so what is found, and where, is what one thread finds.
  void spreadOver(ConcurrentLoop* loop) noexcept { loop_ = loop; }

  // The filter is sized to the wanted slices, about 256 bits for each, so that it stays in
  // the processor's nearest caches while the window rolls; never more than 2 MiB.
  static constexpr std::size_t kMaxFilterBytes = 1 << 21;
  static constexpr std::size_t kMinFilterBytes = 1 << 12;
  static constexpr std::size_t kFilterBitsPerSlice = 256;
  std::size_t filterBytes() const noexcept { return filter_.size(); }
  // One thread rolls the window over blocks of this many starts, reading the bytes that leave
  // it and those that enter it; larger blocks gained nothing measurable and held more memory.
  static constexpr std::size_t kRollBlock = 1 << 17;
  static constexpr int kMaxFalseHits = 16;
  static constexpr int kMaxTailLengths = 32;
  // Blocks whose four stretches would be shorter than this are rolled as one chain.
  static constexpr std::size_t kMinChainedStretch = 4096;
  // Side by side: the fewest and the most windows one thread rolls in a round (it holds
  // their leaving and entering bytes), the windows it rolls between looks at its hits, and
  // the filter hits a range keeps before it ends early (a file whose windows nearly all
  // pass the filter must not fill the memory with them).
  static constexpr std::int64_t kMinSideRange = 1 << 14;
  static constexpr std::int64_t kMaxSideRange = 1 << 17;
  static constexpr std::int64_t kSideBlock = 1 << 16;
  static constexpr std::size_t kMaxRangeHits = 1 << 14;

 private:
  bool inFilter(std::uint32_t crc) const noexcept {
    return (filter_[(crc >> 3) & filterMask_] >> (crc & 7)) & 1;
  }
  bool confirm(std::uint32_t crc, std::int64_t offset, const std::string& file, std::int64_t size, ReadCache& cache);
  // Rolls the window over the `h` starts after `pos` (`out` and `in` hold the bytes that
  // leave and enter); the offset after `pos` of the first window confirmed, or nothing with
  // `state` moved on to the window at pos + h.
  std::optional<std::int64_t> rollBlock(const std::uint8_t* out, const std::uint8_t* in, std::int64_t h,
                                        std::uint32_t& state, std::int64_t pos, const std::string& file,
                                        std::int64_t size, ReadCache& cache);
  using Hits = std::array<std::vector<std::pair<std::int64_t, std::uint32_t>>, 4>;
  // Rolls the window over the `h` starts after the window whose state is `state`, moving
  // `state` on; hits[c] receives the (offset, CRC) of every filter hit of stretch c, so
  // the stretches one after the other hold them in window order.
  void rollHits(const std::uint8_t* out, const std::uint8_t* in, std::int64_t h, std::uint32_t& state,
                Hits& hits) const;
  // One range of a round side by side: windows after `from` rolled up to `reached`.
  struct SideRange {
    std::vector<std::uint8_t> out, in;
    Hits stretches;
    std::vector<std::pair<std::int64_t, std::uint32_t>> hits;  // (window, CRC) in window order
    std::int64_t reached = 0;
    std::uint32_t state = 0;  // of the window at `reached`
    bool failed = false;      // its bytes could not be read
    std::uint32_t leavingCRC = 0, enteringCRC = 0, lastWindowCRC = 0;
  };
  // The windows after `pos` (whose state is `state`) up to `end`, cut into ranges of
  // `width` windows that the loop's threads roll; returns the number of ranges.
  std::size_t rollRound(int fd, std::int64_t pos, std::uint32_t state, std::int64_t end, std::int64_t width);
  void searchTails(const std::string& file, std::int64_t size, ReadCache& cache,
                   const std::function<void()>& stopNow);

  std::int64_t L_;
  FoundSlices found_;
  std::map<std::uint32_t, std::vector<std::int64_t>> byCRC_;
  std::vector<std::uint8_t> filter_;
  std::uint32_t filterMask_ = 0;
  std::map<std::int64_t, std::vector<std::int64_t>> tails_;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> tailAfter_;
  std::vector<Par2SliceSum> sums_;
  std::vector<bool> fullSlice_;  // by global number: the slice has all L bytes
  std::optional<RollingCRC> roller_;
  std::map<std::uint32_t, int> falseHits_;
  Hits chainHits_;  // (offset, CRC) per stretch
  ConcurrentLoop* loop_ = nullptr;
  std::vector<SideRange> ranges_;
};

}  // namespace plimsa
