// Choosing which held repair volumes to fetch: the smallest block sum that covers the need
// (a subset sum over the volumes' expected blocks).
#include <algorithm>
#include <limits>
#include <numeric>

#include "core/post/repair/RepairStep.h"

namespace plimsa {

namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// Weights come from volume names ("x.vol000+100000000.par2"), so sums stop at the top of
// the range instead of wrapping round.
std::int64_t addWithoutOverflow(std::int64_t a, std::int64_t b) { return b > kMost - a ? kMost : a + b; }

}  // namespace

std::int64_t RepairStep::weight(const DownloadFileRow& file, std::int64_t sliceSize) {
  if (file.recoveryBlocks >= 1) return file.recoveryBlocks;
  const std::int64_t slice = std::clamp<std::int64_t>(sliceSize, 1, kMost - 68);
  return std::max<std::int64_t>(file.bytesTotal / (slice + 68), 1);
}

std::int64_t RepairStep::totalWeight(const std::vector<DownloadFileRow>& volumes, std::int64_t sliceSize) {
  std::int64_t sum = 0;
  for (const auto& volume : volumes) sum = addWithoutOverflow(sum, weight(volume, sliceSize));
  return sum;
}

std::optional<std::vector<std::int64_t>> RepairStep::chooseVolumes(std::int64_t needed,
                                                                   const std::vector<DownloadFileRow>& volumes,
                                                                   std::int64_t sliceSize) {
  if (needed < 1) return std::vector<std::int64_t>{};
  if (volumes.empty()) return std::nullopt;
  if (totalWeight(volumes, sliceSize) < needed) return std::nullopt;
  std::vector<std::int64_t> weights;
  for (const auto& volume : volumes) weights.push_back(weight(volume, sliceSize));
  std::vector<std::size_t> order(volumes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (weights[a] != weights[b]) return weights[a] < weights[b];
    if (volumes[a].bytesTotal != volumes[b].bytesTotal) return volumes[a].bytesTotal < volumes[b].bytesTotal;
    return volumes[a].id < volumes[b].id;
  });

  // A volume that brings the whole need by itself is a choice of its own: any other volume
  // beside it would only add excess, so the lightest of them (the first in order) is the
  // one to weigh against the subsets of the lighter volumes. Only those enter the subset
  // sum, so its tables never grow beyond twice the need, whatever a name claims.
  std::vector<std::size_t> light;
  std::optional<std::size_t> alone;
  std::int64_t lightSum = 0, lightLargest = 0;
  for (const std::size_t v : order) {
    if (weights[v] < needed) {
      light.push_back(v);
      lightSum = addWithoutOverflow(lightSum, weights[v]);
      lightLargest = std::max(lightLargest, weights[v]);
    } else if (!alone) {
      alone = v;
    }
  }

  // A smallest covering subset drops below the need without any one of its volumes, so its
  // sum is below the need plus its largest weight.
  if (!light.empty() && lightSum >= needed) {
    const std::int64_t cap = std::min(addWithoutOverflow(needed - 1, lightLargest), lightSum);
    std::vector<bool> reachable(static_cast<std::size_t>(cap) + 1, false);
    struct Via {
      std::int64_t previous = -1;
      std::size_t volume = 0;
    };
    std::vector<Via> via(static_cast<std::size_t>(cap) + 1);
    reachable[0] = true;
    for (const std::size_t v : light) {
      const std::int64_t t = weights[v];
      for (std::int64_t k = cap - t; k >= 0; --k) {
        const auto from = static_cast<std::size_t>(k), to = static_cast<std::size_t>(k + t);
        if (reachable[from] && !reachable[to]) {
          reachable[to] = true;
          via[to] = {k, v};
        }
      }
    }
    // The lighter volumes were all added before any that covers alone, so an equal sum
    // was reached by them first.
    const std::int64_t limit = alone ? std::min(cap, weights[*alone]) : cap;
    for (std::int64_t s = needed; s <= limit; ++s) {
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
  }
  if (alone) return std::vector<std::int64_t>{volumes[*alone].id};
  std::vector<std::int64_t> all;
  for (const auto& volume : volumes) all.push_back(volume.id);
  return all;
}

}  // namespace plimsa
