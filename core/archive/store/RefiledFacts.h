// RefiledFacts: the newer sizes and line counts an archive keeps over some of its stored rows
// (ArchiveStore::Refiled: the server filed the article again under a newer number, as a
// caching server does once it holds the body of an article it had only the headers of).
// Stored rows are never rewritten, so whatever reads rows out of the archive for the user
// (lists, orders and titles, posts and their downloads, previews, text posts built from rows)
// lays these over them here, and all of them show the same size.
//
// Read once, then used read-only: safe to share between threads.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <utility>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/SubBlock.h"

namespace plimsa {

class ArchiveStore;

class RefiledFacts {
 public:
  RefiledFacts() = default;

  // The store's records for the numbers lo ... hi.
  static RefiledFacts read(ArchiveStore& store, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                           std::int64_t hi = std::numeric_limits<std::int64_t>::max());

  bool empty() const noexcept { return byNumber_.empty(); }
  std::size_t size() const noexcept { return byNumber_.size(); }
  // The records for the numbers lo ... hi.
  RefiledFacts within(std::int64_t lo, std::int64_t hi) const;

  void apply(ArchiveRow& row) const;
  void apply(std::span<ArchiveRow> rows) const;
  // The bytes and lines columns, where the sub-block holds them.
  void apply(SubBlock& rows) const;

  // `mark` moved on by every record (none leaves it as it is): a reader that keeps what it
  // built of a block while the block's mark holds builds it again once a record comes.
  std::uint32_t markOver(std::uint32_t mark) const noexcept;

  friend bool operator==(const RefiledFacts&, const RefiledFacts&) = default;

 private:
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> byNumber_;  // number -> (bytes, lines)
};

}  // namespace plimsa
