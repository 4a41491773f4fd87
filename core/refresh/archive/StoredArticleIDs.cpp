/*
 * Keeps one entry for each article key: a later note of the same message-id replaces the earlier
 * one, so the order of notes decides which number stands.
 */
#include "core/refresh/archive/StoredArticleIDs.h"

#include "core/headers/References.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

void StoredArticleIDs::note(const ArchiveRow& row) {
  if (row.messageID.empty()) return;
  // A row numbered 105 with setRef 5 gets the lead 100.
  rows_.insert_or_assign(References::articleKey(row.messageID),
                         Stored{row.number, row.bytes, row.lines, ArticleNumbers::subtract(row.number, row.setRef)});
}

const StoredArticleIDs::Stored* StoredArticleIDs::elsewhere(const ArchiveRow& row, std::int64_t key) const {
  if (rows_.empty() || row.messageID.empty()) return nullptr;
  const auto found = rows_.find(key);
  return found != rows_.end() && found->second.number != row.number ? &found->second : nullptr;
}

std::int64_t StoredArticleIDs::keyOf(const ArchiveRow& row) noexcept {
  // A row that gets 0 here is turned away by elsewhere before its key is looked up.
  return row.messageID.empty() ? 0 : References::articleKey(row.messageID);
}

}  // namespace plimsa
