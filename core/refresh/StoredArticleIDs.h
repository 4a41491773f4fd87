// StoredArticleIDs: the message-ids of the stored rows a header fetch into an archive has
// recalled around its windows, with their numbers. A line that carries one of them at
// another number is an article the server filed again under a new number (a caching server
// does so once it holds the body, not only the headers): the archive has it already, and a
// stored row never moves, so the line is left out rather than becoming a second post.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/archive/format/ArchiveRow.h"

namespace plimsa {

class StoredArticleIDs {
 public:
  // A stored row; one without a message-id (dropped with age) is not noted.
  void note(const ArchiveRow& row);
  // Whether the row's message-id was noted at another number.
  bool storedElsewhere(const ArchiveRow& row) const;
  std::size_t size() const noexcept { return numbers_.size(); }

 private:
  std::unordered_map<std::int64_t, std::int64_t> numbers_;  // article key -> number
};

}  // namespace plimsa
