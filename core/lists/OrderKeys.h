// OrderKeys: one list order made in memory from a compact key per row (16 bytes: the key
// and the set id), for the orders the sets indexes cannot walk (completeness, poster name
// or address) and for filters they cannot seek on. A row's key is a number whose unsigned
// order is the list's order; a poster order first carries the poster's id and turns it into
// the rank of the poster's sort key, made once per distinct poster rather than once per row.
// Ties go by set id in the list's direction, as the SQL orders break them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plimsa {

class OrderKeys {
 public:
  struct Entry {
    std::uint64_t key = 0;
    std::int64_t id = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Numbers mapped so that unsigned key order is numeric order (−0.0 counts as 0.0, as
  // SQLite compares them).
  static std::uint64_t signedKey(std::int64_t value) noexcept;
  static std::uint64_t realKey(double value) noexcept;

  void reserve(std::size_t rows) { entries_.reserve(rows); }
  void add(std::uint64_t key, std::int64_t id) { entries_.push_back({key, id}); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // The distinct keys, ascending: the poster ids of a poster order before ranking.
  std::vector<std::uint64_t> distinctKeys() const;
  // Replaces each key (a poster id) by the rank of its sort text among `texts` (poster id,
  // sort text; any order, equal texts share a rank); rows whose id is not among them are
  // dropped, as a join with the posters table drops them.
  void rank(std::vector<std::pair<std::uint64_t, std::string>> texts);

  // Sorts by (key, id), ascending or both descending.
  void sort(bool ascending);

 private:
  std::vector<Entry> entries_;
};

}  // namespace plimsa
