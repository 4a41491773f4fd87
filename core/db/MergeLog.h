// MergeLog: how the writer tells the read store that sets were merged. While list views are
// open it records which set absorbed which; a generation number moves after each batch of
// merges so that a view can tell its ids may be stale.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace plimsa {

class MergeLog {
 public:
  static constexpr std::size_t kMaxLinks = 500000;
  static constexpr int kMaxHops = 64;

  // Writer: `absorbed` now lives on as `survivor` (recorded only while a view is open).
  void note(std::int64_t absorbed, std::int64_t survivor);
  // Writer, after a batch of merges: a new generation; the links are dropped when no view
  // is open or when there are more than kMaxLinks of them.
  void advance();
  // The set that now holds `set`, following at most kMaxHops links.
  std::int64_t resolve(std::int64_t set) const;
  // Read store: a view opens; returns the generation it has seen.
  std::int64_t openView();
  // Read store: a view closes; the last one to close drops the links.
  void closeView();
  std::int64_t generation() const;

  std::int64_t views() const;
  std::size_t links() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::int64_t, std::int64_t> into_;
  std::int64_t gen_ = 0;
  std::int64_t views_ = 0;
};

}  // namespace plimsa
