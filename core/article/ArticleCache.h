// ArticleCache: raw articles kept in memory up to a byte limit, least recently used first
// out. The newest entry is never evicted by its own put, so one article larger than the
// limit stays until the next put. Every call holds the lock for its whole run; any thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace plimsa {

class ArticleCache {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The engine keeps 64 MiB of raw articles.
  static constexpr std::int64_t engineCapacity = 64LL * 1024 * 1024;

  struct Use {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    friend bool operator==(const Use&, const Use&) = default;
  };

  explicit ArticleCache(std::int64_t capacity) : capacity_(capacity) {}

  // The bytes under the key (now the most recently used entry), or null.
  std::shared_ptr<const Bytes> get(const std::string& key);
  void put(const std::string& key, Bytes bytes);
  Use use() const;
  std::int64_t capacity() const noexcept { return capacity_; }

 private:
  struct Entry {
    std::shared_ptr<const Bytes> bytes;
    std::list<std::string>::iterator place;  // in order_
  };

  const std::int64_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // least recently used first
  std::int64_t total_ = 0;
};

}  // namespace plimsa
