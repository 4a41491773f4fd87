#include "core/par2/SliceSearch.h"

#include <algorithm>
#include <unordered_map>

#include "core/base/CRC32.h"
#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/Par2Error.h"

namespace plimsa {

SliceSearch::SliceSearch(const Par2Set& set, const std::vector<FileVerdict>& verdicts, FoundSlices found)
    : L_(set.sliceSize), found_(std::move(found)) {
  for (const auto& file : set.files) {
    sums_.insert(sums_.end(), file.sums.begin(), file.sums.end());
    for (std::size_t i = 0; i < file.sums.size(); ++i) {
      fullSlice_.push_back(file.desc.length - static_cast<std::int64_t>(i) * L_ >= L_);
    }
  }
  std::size_t wanted = 0;
  for (const auto& verdict : verdicts) {
    if (verdict.state != FileVerdict::State::complete) wanted += set.files[verdict.index].sums.size();
  }
  std::size_t bytes = kMinFilterBytes;
  while (bytes < kMaxFilterBytes && bytes * 8 < wanted * kFilterBitsPerSlice) bytes *= 2;
  filter_.assign(bytes, 0);
  filterMask_ = static_cast<std::uint32_t>(bytes - 1);
  for (const auto& verdict : verdicts) {
    if (verdict.state == FileVerdict::State::complete) continue;
    const Par2File& file = set.files[verdict.index];
    for (std::size_t i = 0; i < file.sums.size(); ++i) {
      const std::int64_t g = file.firstSlice + static_cast<std::int64_t>(i);
      const std::int64_t rest = file.desc.length - static_cast<std::int64_t>(i) * L_;
      if (rest >= L_) {
        const std::uint32_t crc = file.sums[i].crc;
        byCRC_[crc].push_back(g);
        filter_[(crc >> 3) & filterMask_] |= static_cast<std::uint8_t>(1u << (crc & 7));
      } else if (rest > 0) {
        tails_[rest].push_back(g);
        if (i > 0) tailAfter_[g - 1] = {g, rest};
      }
    }
  }
  for (auto& [crc, numbers] : byCRC_) std::sort(numbers.begin(), numbers.end());
  if (!byCRC_.empty()) roller_.emplace(L_);
}

bool SliceSearch::confirm(std::uint32_t crc, std::int64_t offset, const std::string& file, std::int64_t size,
                          ReadCache& cache) {
  const auto entry = byCRC_.find(crc);
  if (entry == byCRC_.end()) return false;
  // A slice already confirmed at this very place (by the in-place check) needs no second
  // MD5: its bytes hash to that slice's digest.
  std::optional<Par2Hash> digest;
  for (const std::int64_t n : entry->second) {
    const auto known = found_.find(n);
    if (known != found_.end() && known->second.offset == offset && known->second.file == file) {
      digest = sums_[static_cast<std::size_t>(n)].md5;
      break;
    }
  }
  if (!digest) digest = paddedSliceMD5(cache, offset, L_, L_);
  if (!digest) return false;
  bool matched = false;
  for (const std::int64_t n : entry->second) {
    if (sums_[static_cast<std::size_t>(n)].md5 != *digest) continue;
    found_.try_emplace(n, SliceLocation{file, offset});
    if (const auto tail = tailAfter_.find(n); tail != tailAfter_.end()) {
      const auto [t, d] = tail->second;
      if (!found_.contains(t) && offset + L_ + d <= size) {
        const auto c = crcOfRangeCached(cache, offset + L_, d);
        if (c && sums_[static_cast<std::size_t>(t)].crc == paddedCRC(*c, L_ - d)) {
          const auto tailDigest = paddedSliceMD5(cache, offset + L_, d, L_);
          if (tailDigest && *tailDigest == sums_[static_cast<std::size_t>(t)].md5) {
            found_[t] = SliceLocation{file, offset + L_};
          }
        }
      }
    }
    matched = true;
  }
  if (matched) return true;
  if (++falseHits_[crc] >= kMaxFalseHits) byCRC_.erase(crc);
  return false;
}

void SliceSearch::rollHits(const std::uint8_t* out, const std::uint8_t* in, std::int64_t h, std::uint32_t& state,
                           Hits& hits) const {
  const auto& table = crcTable();
  const auto& leaving = roller_->leaving;
  const std::uint32_t mask = roller_->mask;
  // One window's CRC depends on the one before, a chain of dependent table lookups that
  // leaves the processor mostly waiting; four stretches of the block rolled side by side
  // keep it busy. Each stretch's first window comes from the block's first window by CRC
  // arithmetic: with A the bytes that leave, B those that stay and C those that enter,
  // crc(B C) follows from crc(A B), crc(A) and crc(C).
  constexpr std::int64_t kChains = 4;
  const std::int64_t q = h / kChains;
  if (q < static_cast<std::int64_t>(kMinChainedStretch)) {
    for (std::int64_t k = 0; k < h; ++k) {
      state = table[(state ^ in[k]) & 0xFF] ^ (state >> 8) ^ leaving[out[k]];
      if (inFilter(state ^ mask)) hits[0].push_back({k + 1, state ^ mask});
    }
    return;
  }
  std::uint32_t chain[kChains];
  chain[0] = state;
  const std::uint32_t first = state ^ mask;
  std::uint32_t leavingCRC = 0, enteringCRC = 0;
  for (std::int64_t c = 1; c < kChains; ++c) {
    const std::int64_t d = c * q;
    leavingCRC = CRC32::checksumRaw(out + (c - 1) * q, static_cast<std::size_t>(q), leavingCRC);
    enteringCRC = CRC32::checksumRaw(in + (c - 1) * q, static_cast<std::size_t>(q), enteringCRC);
    std::uint32_t crc;
    if (d >= L_) {
      crc = CRC32::checksumRaw(in + (d - L_), static_cast<std::size_t>(L_), 0);
    } else {
      // Registers without the final inversion: R(v, X) = Z^|X|(v) ^ R(0, X).
      const std::uint32_t stayingFromZero = ~first ^ zeroShift(~leavingCRC, L_ - d);
      const std::uint32_t staying = zeroShift(0xFFFFFFFFu, L_ - d) ^ stayingFromZero;
      crc = ~(zeroShift(staying, d) ^ ~enteringCRC ^ zeroShift(0xFFFFFFFFu, d));
    }
    chain[c] = roller_->stateOf(crc);
  }
  for (std::int64_t k = 0; k < q; ++k) {
    for (std::int64_t c = 0; c < kChains; ++c) {
      const std::int64_t at = c * q + k;
      chain[c] = table[(chain[c] ^ in[at]) & 0xFF] ^ (chain[c] >> 8) ^ leaving[out[at]];
      if (inFilter(chain[c] ^ mask)) hits[static_cast<std::size_t>(c)].push_back({at + 1, chain[c] ^ mask});
    }
  }
  std::uint32_t last = chain[kChains - 1];
  for (std::int64_t at = kChains * q; at < h; ++at) {
    last = table[(last ^ in[at]) & 0xFF] ^ (last >> 8) ^ leaving[out[at]];
    if (inFilter(last ^ mask)) hits[kChains - 1].push_back({at + 1, last ^ mask});
  }
  state = last;
}

std::optional<std::int64_t> SliceSearch::rollBlock(const std::uint8_t* out, const std::uint8_t* in, std::int64_t h,
                                                    std::uint32_t& state, std::int64_t pos, const std::string& file,
                                                    std::int64_t size, ReadCache& cache) {
  const auto& table = crcTable();
  const auto& leaving = roller_->leaving;
  const std::uint32_t mask = roller_->mask;
  if (h / 4 < static_cast<std::int64_t>(kMinChainedStretch)) {
    for (std::int64_t k = 0; k < h; ++k) {
      state = table[(state ^ in[k]) & 0xFF] ^ (state >> 8) ^ leaving[out[k]];
      const std::uint32_t windowCRC = state ^ mask;
      if (inFilter(windowCRC) && confirm(windowCRC, pos + k + 1, file, size, cache)) return k + 1;
    }
    return std::nullopt;
  }
  // Filter hits are kept per stretch and confirmed afterwards in the order of their windows,
  // so confirmation sees exactly the windows, in the same order, as one chain would.
  for (auto& hits : chainHits_) hits.clear();
  rollHits(out, in, h, state, chainHits_);
  for (const auto& hits : chainHits_) {
    for (const auto& [offset, crc] : hits) {
      if (confirm(crc, pos + offset, file, size, cache)) return offset;
    }
  }
  return std::nullopt;
}

std::size_t SliceSearch::rollRound(int fd, std::int64_t pos, std::uint32_t state, std::int64_t end,
                                   std::int64_t width) {
  const auto count = static_cast<std::size_t>((end - pos + width - 1) / width);
  if (ranges_.size() < count) ranges_.resize(count);
  const auto fromOf = [&](std::size_t t) { return pos + static_cast<std::int64_t>(t) * width; };
  const auto toOf = [&](std::size_t t) { return std::min(fromOf(t) + width, end); };
  // First every range reads the bytes that leave and enter its windows and checksums them...
  loop_->run(count, [&](std::size_t t) {
    SideRange& range = ranges_[t];
    const std::int64_t from = fromOf(t), h = toOf(t) - from;
    range.hits.clear();
    range.reached = from;
    range.out.resize(static_cast<std::size_t>(h));
    range.in.resize(static_cast<std::size_t>(h));
    range.failed = !par2io::readFully(fd, range.out.data(), static_cast<std::size_t>(h), from) ||
                   !par2io::readFully(fd, range.in.data(), static_cast<std::size_t>(h), from + L_);
    if (range.failed) return;
    range.leavingCRC = CRC32::checksumRaw(range.out.data(), static_cast<std::size_t>(h));
    range.enteringCRC = CRC32::checksumRaw(range.in.data(), static_cast<std::size_t>(h));
    if (h >= L_) range.lastWindowCRC = CRC32::checksumRaw(range.in.data() + (h - L_), static_cast<std::size_t>(L_));
  });
  // ... then each range's first window follows from the one before by CRC arithmetic (as the
  // stretches of a rolled block do), so no window is read twice ...
  std::size_t rolled = 0;
  for (; rolled < count && !ranges_[rolled].failed; ++rolled) {
    SideRange& range = ranges_[rolled];
    range.state = state;
    const std::int64_t d = toOf(rolled) - fromOf(rolled);
    if (d >= L_) {
      state = roller_->stateOf(range.lastWindowCRC);
    } else {
      const std::uint32_t first = roller_->crcOf(state);
      const std::uint32_t stayingFromZero = ~first ^ zeroShift(~range.leavingCRC, L_ - d);
      const std::uint32_t staying = zeroShift(0xFFFFFFFFu, L_ - d) ^ stayingFromZero;
      state = roller_->stateOf(~(zeroShift(staying, d) ^ ~range.enteringCRC ^ zeroShift(0xFFFFFFFFu, d)));
    }
  }
  // ... and the ranges before the first that could not be read roll side by side.
  loop_->run(rolled, [&](std::size_t t) {
    SideRange& range = ranges_[t];
    const std::int64_t from = fromOf(t), to = toOf(t);
    std::uint32_t rolling = range.state;
    for (std::int64_t at = from; at < to;) {
      const std::int64_t h = std::min(to - at, kSideBlock);
      for (auto& hits : range.stretches) hits.clear();
      rollHits(range.out.data() + (at - from), range.in.data() + (at - from), h, rolling, range.stretches);
      for (const auto& hits : range.stretches) {
        for (const auto& [offset, crc] : hits) range.hits.push_back({at + offset, crc});
      }
      at += h;
      range.reached = at;
      range.state = rolling;
      if (range.hits.size() >= kMaxRangeHits) return;
    }
  });
  return std::min(count, rolled + 1);
}

void SliceSearch::search(const std::string& file, int fd, std::int64_t size, Par2Progress& progress,
                         const Par2StopCheck& shouldStop) {
  std::int64_t reported = 0;
  const std::int64_t last = size - L_;
  // The window need only hold a slice (every read through it is a slice or a shorter tail);
  // below a quarter of the largest, it would refill too often for small slices.
  ReadCache cache(fd, std::clamp<std::int64_t>(L_, ReadCache::kSize / 4, ReadCache::kSize));
  const auto stopNow = [&] {
    if (shouldStop && shouldStop()) {
      progress.addDone(size - reported);
      throw Cancelled();
    }
  };
  const auto unreadable = [&] {
    progress.addDone(size - reported);
    throw Par2Error::unreadable(par2io::lastPathComponent(file));
  };

  if (roller_ && size >= L_) {
    // Full slices already found in this very file: their windows' CRCs are known without
    // reading them again (their bytes matched the slice's CRC and MD5 when they were found).
    std::unordered_map<std::int64_t, std::uint32_t> knownCRC;
    for (const auto& [n, location] : found_) {
      if (fullSlice_[static_cast<std::size_t>(n)] && location.file == file) {
        knownCRC.emplace(location.offset, sums_[static_cast<std::size_t>(n)].crc);
      }
    }
    std::vector<std::uint8_t> out, in;  // made when one thread rolls
    std::int64_t start = 0;
    while (start <= last) {
      stopNow();
      std::optional<std::uint32_t> crc;
      if (const auto known = knownCRC.find(start); known != knownCRC.end()) {
        crc = known->second;
      } else if (L_ <= cache.capacity()) {
        crc = crcOfRangeCached(cache, start, L_);
      } else {
        crc = crcOfRange(fd, start, L_);
      }
      if (!crc) unreadable();
      if (inFilter(*crc) && confirm(*crc, start, file, size, cache)) {
        start += L_;
        if (start - reported >= ReadCache::kSize || start > last) {
          progress.addDone(start - reported);
          reported = start;
        }
        continue;
      }
      std::uint32_t state = roller_->stateOf(*crc);
      std::int64_t pos = start;
      bool jumped = false;
      if (loop_ != nullptr && loop_->threads() > 1) {
        // A round covers about one slice's windows, where the next intact slice of a
        // damaged file most often lies; what a round rolls beyond a confirmed window is lost.
        const auto threads = static_cast<std::int64_t>(loop_->threads());
        const std::int64_t width = std::clamp<std::int64_t>((L_ + threads - 1) / threads, kMinSideRange, kMaxSideRange);
        while (pos < last && !jumped) {
          stopNow();
          const std::int64_t end = std::min(last, pos + width * threads);
          const std::size_t count = rollRound(fd, pos, state, end, width);
          std::int64_t next = end;
          for (std::size_t t = 0; t < count && !jumped; ++t) {
            const SideRange& range = ranges_[t];
            for (const auto& [window, hitCRC] : range.hits) {
              if (confirm(hitCRC, window, file, size, cache)) {
                start = window + L_;
                jumped = true;
                break;
              }
            }
            if (jumped) break;
            if (range.failed) unreadable();
            if (range.reached < std::min(pos + static_cast<std::int64_t>(t + 1) * width, end)) {
              next = range.reached;  // ended early: the next round goes on from there
              state = range.state;
              break;
            }
            if (t + 1 == count) state = range.state;
          }
          if (jumped) break;
          pos = next;
          if (pos - reported >= ReadCache::kSize) {
            progress.addDone(pos - reported);
            reported = pos;
          }
        }
      }
      while (pos < last && !jumped) {
        stopNow();
        out.resize(kRollBlock);
        in.resize(kRollBlock);
        const std::int64_t h = std::min<std::int64_t>(last - pos, static_cast<std::int64_t>(kRollBlock));
        if (!par2io::readFully(fd, out.data(), static_cast<std::size_t>(h), pos) ||
            !par2io::readFully(fd, in.data(), static_cast<std::size_t>(h), pos + L_)) {
          unreadable();
        }
        if (const auto hit = rollBlock(out.data(), in.data(), h, state, pos, file, size, cache)) {
          start = pos + *hit + L_;
          jumped = true;
          break;
        }
        pos += h;
        if (pos - reported >= ReadCache::kSize) {
          progress.addDone(pos - reported);
          reported = pos;
        }
      }
      if (!jumped) break;
    }
  }

  searchTails(file, size, cache, stopNow);
  progress.addDone(size - reported);
}

void SliceSearch::searchTails(const std::string& file, std::int64_t size, ReadCache& cache,
                              const std::function<void()>& stopNow) {
  int tried = 0;
  for (const auto& [length, numbers] : tails_) {
    if (length > size || numbers.empty()) continue;
    if (std::all_of(numbers.begin(), numbers.end(), [&](std::int64_t n) { return found_.contains(n); })) continue;
    if (++tried > kMaxTailLengths) break;
    stopNow();
    std::vector<std::int64_t> offsets = {0};
    if (size - length != 0) offsets.push_back(size - length);
    for (const std::int64_t offset : offsets) {
      const auto c = crcOfRangeCached(cache, offset, length);
      if (!c) continue;
      const std::uint32_t padded = paddedCRC(*c, L_ - length);
      std::vector<std::int64_t> candidates;
      for (const std::int64_t n : numbers) {
        if (!found_.contains(n) && sums_[static_cast<std::size_t>(n)].crc == padded) candidates.push_back(n);
      }
      if (candidates.empty()) continue;
      const auto digest = paddedSliceMD5(cache, offset, length, L_);
      if (!digest) continue;
      for (const std::int64_t n : candidates) {
        if (sums_[static_cast<std::size_t>(n)].md5 == *digest) found_[n] = SliceLocation{file, offset};
      }
    }
  }
}

}  // namespace plimsa
