/*
 * Maps signed and real numbers to unsigned sort keys, turns poster ids into text ranks and sorts
 * the rows. Rows are added first; a poster order then takes distinctKeys, gets their texts and
 * calls rank once before sort, since rank overwrites the ids it looks up.
 */
#include "core/lists/OrderKeys.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace plimsa {

std::uint64_t OrderKeys::signedKey(std::int64_t value) noexcept {
  return static_cast<std::uint64_t>(value) ^ 0x8000000000000000ULL;
}

std::uint64_t OrderKeys::realKey(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value + 0.0);  // −0.0 + 0.0 is 0.0
  return (bits & 0x8000000000000000ULL) != 0 ? ~bits : bits ^ 0x8000000000000000ULL;
}

std::vector<std::uint64_t> OrderKeys::distinctKeys() const {
  std::vector<std::uint64_t> keys;
  // Rows of one poster come in runs (a poster posts many sets in a row): skip repeats first.
  for (const auto& e : entries_) {
    if (keys.empty() || keys.back() != e.key) keys.push_back(e.key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

void OrderKeys::rank(std::vector<std::pair<std::uint64_t, std::string>> texts) {
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::unordered_map<std::uint64_t, std::uint64_t> ranks;
  ranks.reserve(texts.size());
  std::uint64_t rank = 0;
  // Sorted texts "amy", "bob", "bob" get the ranks 0, 1, 1.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0 && texts[i].second != texts[i - 1].second) ++rank;
    ranks.emplace(texts[i].first, rank);
  }
  std::size_t kept = 0;
  std::uint64_t lastKey = 0, lastRank = 0;
  bool lastFound = false, haveLast = false;
  for (const auto& e : entries_) {
    if (!haveLast || e.key != lastKey) {
      const auto it = ranks.find(e.key);
      lastFound = it != ranks.end();
      lastRank = lastFound ? it->second : 0;
      lastKey = e.key;
      haveLast = true;
    }
    // Kept rows move forward in place; kept never passes the row being read, so no unread entry is
    // overwritten.
    if (lastFound) entries_[kept++] = {lastRank, e.id};
  }
  entries_.resize(kept);
}

void OrderKeys::sort(bool ascending) {
  // Rows arrive in id order, so a stable sort by key alone breaks ties by id; a radix sort
  // over the key bytes that vary is linear and stable.
  std::uint64_t varying = 0;
  if (!entries_.empty()) {
    const std::uint64_t first = entries_.front().key;
    for (const auto& e : entries_) varying |= e.key ^ first;
  }
  const bool idOrder = std::is_sorted(entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.id < b.id; });
  if (!idOrder) {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.id < b.id; });
  } else if (varying != 0) {
    std::vector<Entry> spare(entries_.size());
    for (int shift = 0; shift < 64; shift += 16) {
      if (((varying >> shift) & 0xFFFF) == 0) continue;
      // Counts sit one slot up, so the running sum gives each digit's first place: digits 2, 0, 2
      // start digit 0 at place 0 and digit 2 at place 1.
      std::vector<std::size_t> counts(65537, 0);
      for (const auto& e : entries_) ++counts[((e.key >> shift) & 0xFFFF) + 1];
      for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
      for (const auto& e : entries_) spare[counts[(e.key >> shift) & 0xFFFF]++] = e;
      entries_.swap(spare);
    }
  }
  // Reversing turns ties round as well, so equal keys go by descending id.
  if (!ascending) std::reverse(entries_.begin(), entries_.end());
}

}  // namespace plimsa
