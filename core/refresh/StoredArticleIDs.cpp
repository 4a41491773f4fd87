/*
 * Maps message-id keys to stored numbers to spot articles that return under another number.
 */
#include "core/refresh/StoredArticleIDs.h"

#include "core/headers/References.h"

namespace plimsa {

void StoredArticleIDs::note(const ArchiveRow& row) {
  if (row.messageID.empty()) return;
  // Noting an id again replaces its number.
  numbers_.insert_or_assign(References::articleKey(row.messageID), row.number);
}

bool StoredArticleIDs::storedElsewhere(const ArchiveRow& row) const {
  if (numbers_.empty() || row.messageID.empty()) return false;
  const auto found = numbers_.find(References::articleKey(row.messageID));
  // The same number is no match, so refetching a row passes.
  return found != numbers_.end() && found->second != row.number;
}

}  // namespace plimsa
