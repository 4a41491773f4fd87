/*
 * Pairs a hash map for lookup with a list that orders the keys by use; each entry holds its list
 * position, so moving or removing it needs no search. Both structures and the byte total change
 * together under the mutex.
 */
#include "core/article/ArticleCache.h"

namespace plimsa {

std::shared_ptr<const ArticleCache::Bytes> ArticleCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // splice relinks the node without copying it, so the stored iterator stays valid.
  order_.splice(order_.end(), order_, it->second.place);
  return it->second.bytes;
}

void ArticleCache::put(const std::string& key, Bytes bytes) {
  auto stored = std::make_shared<const Bytes>(std::move(bytes));
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(key); it != entries_.end()) {
    total_ -= static_cast<std::int64_t>(it->second.bytes->size());
    order_.erase(it->second.place);
    entries_.erase(it);
  }
  total_ += static_cast<std::int64_t>(stored->size());
  order_.push_back(key);
  entries_.emplace(key, Entry{std::move(stored), std::prev(order_.end())});
  // With a capacity of 100 and sizes 60 and 30 held, putting 50 gives 140; dropping the oldest
  // leaves 80 and ends the loop.
  while (order_.size() > 1 && total_ > capacity_) {
    const auto oldest = entries_.find(order_.front());
    total_ -= static_cast<std::int64_t>(oldest->second.bytes->size());
    entries_.erase(oldest);
    order_.pop_front();
  }
}

ArticleCache::Use ArticleCache::use() const {
  std::lock_guard lock(mutex_);
  return {static_cast<std::int64_t>(entries_.size()), total_};
}

}  // namespace plimsa
