// StoredArticleIDs: the message-ids of the stored rows a header fetch into an archive has
// recalled around its windows, with their numbers, sizes and sets. A line that carries one of
// them at another number is an article the server filed again under a new number (a caching
// server does so once it holds the body, not only the headers): the archive has it already,
// and a stored row never moves, so the line is left out rather than becoming a second post;
// its newer size is the stored article's (ArchiveIngest::refile).
#pragma once

#include <cstdint>

#include <absl/container/flat_hash_map.h>

#include "core/archive/format/ArchiveRow.h"

namespace plimsa {

class StoredArticleIDs {
 public:
  struct Stored {
    std::int64_t number = 0;
    std::int64_t bytes = 0;
    std::int64_t lines = 0;
    std::int64_t lead = 0;  // of its set as stored (its own number when in none)
  };

  // The stored columns a note reads (with the numbers): a reader of rows only to note them
  // leaves the subjects, posters and the rest packed.
  static constexpr ArchiveColumns columns{ArchiveColumn::present, ArchiveColumn::bytes,    ArchiveColumn::lines,
                                          ArchiveColumn::setRef,  ArchiveColumn::midLocal, ArchiveColumn::midDomain};

  // A stored row, before it is linked again (its setRef as stored); one without a
  // message-id (dropped with age) is not noted.
  void note(const ArchiveRow& row);
  // The stored row of the row's message-id at another number, or null; `key` is the
  // message-id's article key (keyOf), worked out once for every check of a line.
  const Stored* elsewhere(const ArchiveRow& row, std::int64_t key) const;
  static std::int64_t keyOf(const ArchiveRow& row) noexcept;
  std::size_t size() const noexcept { return rows_.size(); }

 private:
  // By article key. Every line of an Update looks here, and a set taken up notes thousands:
  // one probe of a flat table, where a node table's buckets and nodes are two misses more.
  absl::flat_hash_map<std::int64_t, Stored> rows_;
};

}  // namespace plimsa
