/*
 * Passes one fetch's results to the Database actor, where totals and text posts are written in one
 * transaction.
 */
#include "core/archive/store/LibraryArchiveSink.h"

#include "core/db/Database.h"

namespace plimsa {

Task<void> LibraryArchiveSink::store(std::int64_t asked, std::int64_t emptyReplies, ArchiveIngestCounts counts,
                                     std::vector<TextPost> texts) {
  // Local copies keep the lambda from capturing this through its member fields.
  const std::int64_t group = group_;
  const std::int64_t cap = textCap_;
  co_await db_->perform([=, texts = std::move(texts)](Database& db) {
    db.transaction([&] {
      db.addGroupIngest(group, counts, asked, emptyReplies);
      db.addTextPosts(group, texts, cap);
    });
  });
}

}  // namespace plimsa
