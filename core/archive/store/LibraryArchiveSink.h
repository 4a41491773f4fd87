// ArchiveLibrary: how a header fetch into an archive hands its results to the library:
// the article numbers asked, the empty replies and the counts go into the group's header
// totals, and the text posts are kept for the reader. LibraryArchiveSink does it on the
// library's Database actor, in one transaction per call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/db/ArchiveIngestCounts.h"
#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"

namespace plimsa {

class Database;

class ArchiveLibrary {
 public:
  virtual ~ArchiveLibrary() = default;
  virtual Task<void> store(std::int64_t asked, std::int64_t emptyReplies, ArchiveIngestCounts counts,
                           std::vector<TextPost> texts) = 0;
};

class LibraryArchiveSink final : public ArchiveLibrary {
 public:
  // The text posts of an archived group that the library keeps at most.
  static constexpr std::int64_t kTextCap = 5'000'000;

  LibraryArchiveSink(std::shared_ptr<Database> db, std::int64_t group, std::int64_t textCap)
      : db_(std::move(db)), group_(group), textCap_(textCap) {}

  Task<void> store(std::int64_t asked, std::int64_t emptyReplies, ArchiveIngestCounts counts,
                   std::vector<TextPost> texts) override;

  std::int64_t group() const noexcept { return group_; }
  std::int64_t textCap() const noexcept { return textCap_; }

 private:
  std::shared_ptr<Database> db_;
  std::int64_t group_;
  std::int64_t textCap_;
};

}  // namespace plimsa
