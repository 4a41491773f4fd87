// Choosing which held repair volumes to fetch: the smallest block sum that covers the need
// (a subset sum over the volumes' expected blocks).
#include <algorithm>
#include <numeric>

#include "core/par2/RepairStep.h"

namespace plimsa {

std::int64_t RepairStep::weight(const DownloadFileRow& file, std::int64_t sliceSize) {
  if (file.recoveryBlocks >= 1) return file.recoveryBlocks;
  const std::int64_t slice = std::max<std::int64_t>(sliceSize, 1);
  // Without a recorded block count, it is estimated from the size, rounded down but at least 1:
  // 10,500,000 bytes with a slice size of 999,932 give 10,500,000 / 1,000,000 = 10.
  return std::max<std::int64_t>(file.bytesTotal / (slice + 68), 1);
}

std::optional<std::vector<std::int64_t>> RepairStep::chooseVolumes(std::int64_t needed,
                                                                   const std::vector<DownloadFileRow>& volumes,
                                                                   std::int64_t sliceSize) {
  // An empty list means nothing needs fetching, whereas nullopt means that all volumes together
  // cannot cover the need.
  if (needed < 1) return std::vector<std::int64_t>{};
  if (volumes.empty()) return std::nullopt;
  std::vector<std::int64_t> weights;
  std::int64_t sum = 0, largest = 0;
  for (const auto& volume : volumes) {
    weights.push_back(weight(volume, sliceSize));
    sum += weights.back();
    largest = std::max(largest, weights.back());
  }
  if (sum < needed) return std::nullopt;
  // Adding volumes one at a time until the need is met overshoots by less than the largest one, so
  // some covering sum always lies within this cap. The tables below grow with it.
  const std::int64_t cap = needed + largest;
  std::vector<std::size_t> order(volumes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The order decides between equal sums, because the first way found to reach a sum is kept.
  // Lighter volumes come first, then smaller files, then lower ids, so the choice is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (weights[a] != weights[b]) return weights[a] < weights[b];
    if (volumes[a].bytesTotal != volumes[b].bytesTotal) return volumes[a].bytesTotal < volumes[b].bytesTotal;
    return volumes[a].id < volumes[b].id;
  });
  std::vector<bool> reachable(static_cast<std::size_t>(cap) + 1, false);
  struct Via {
    std::int64_t previous = -1;
    std::size_t volume = 0;
  };
  std::vector<Via> via(static_cast<std::size_t>(cap) + 1);
  reachable[0] = true;
  for (const std::size_t v : order) {
    const std::int64_t t = weights[v];
    if (t > cap) continue;
    // Going downwards uses each volume at most once. Upwards, a volume of weight 2 would reach 2
    // and then build 4 on top of itself.
    for (std::int64_t k = cap - t; k >= 0; --k) {
      const auto from = static_cast<std::size_t>(k), to = static_cast<std::size_t>(k + t);
      if (reachable[from] && !reachable[to]) {
        reachable[to] = true;
        via[to] = {k, v};
      }
    }
  }
  // The first reachable sum from `needed` upwards has the least excess. Weights 1, 2, 4 and 8 with
  // a need of 5 stop at 5, traced back through 4 and 1.
  for (std::int64_t s = needed; s <= cap; ++s) {
    if (!reachable[static_cast<std::size_t>(s)]) continue;
    std::vector<std::int64_t> ids;
    for (std::int64_t at = s; at > 0 && via[static_cast<std::size_t>(at)].previous >= 0;) {
      const Via& step = via[static_cast<std::size_t>(at)];
      ids.push_back(volumes[step.volume].id);
      at = step.previous;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::int64_t> all;
  for (const auto& volume : volumes) all.push_back(volume.id);
  return all;
}

}  // namespace plimsa
