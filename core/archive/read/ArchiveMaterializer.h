// ArchiveMaterializer: writes chosen archived posts into the library as ordinary sets,
// files, segments and duplicate segments, so the download road, the set page and the card
// pictures can work on them, and records in arch_items which archived set (group, lead
// number) became which library set. A post written once is found again through arch_items,
// brought up to date when the archive knows more of it, and never written twice.
//
// Synchronous operations on the library's writer connection: run them on the Database
// actor's thread (db.perform([&](Database& d) { return ArchiveMaterializer(d).… ; })).
// Statement failures throw DBError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchivePost.h"

namespace plimsa {

class Database;

class ArchiveMaterializer {
 public:
  static constexpr std::size_t postsPerTransaction = 5000;
  static constexpr std::size_t refsPerQuery = 500;
  static constexpr std::size_t setsPerRemovalStep = 500;

  explicit ArchiveMaterializer(Database& db) : db_(db) {}

  // Writes the posts of `group` in transactions of 5000; a post with missing message-ids is
  // left out. Lead number -> library set id of every post written. An error rolls back the
  // transaction it happened in and is thrown; earlier transactions stay.
  std::map<std::int64_t, std::int64_t> materializeArchivePosts(std::int64_t group, std::span<const ArchivePost> posts);
  // Writes or refreshes one post inside the caller's transaction; its library set id.
  std::int64_t materializeArchivePost(std::int64_t group, const ArchivePost& post);
  // The posters row of a name, inserted when missing.
  std::int64_t posterID(const std::string& name);
  // Set ref -> library set id, for the refs arch_items holds.
  std::map<std::int64_t, std::int64_t> archiveSetIDs(std::int64_t group, std::span<const std::int64_t> refs);
  // Where a library set came from, none for a set not made from an archive.
  std::optional<ArchiveRef> archiveRef(std::int64_t setID);
  // Deletes up to 500 materialised sets of the group with their rows (the caller's
  // transaction); the card-picture keys of the deleted sets, none when none was left.
  std::optional<std::vector<std::string>> deleteArchiveSets(std::int64_t group);
  // deleteArchiveSets in a transaction of its own.
  std::optional<std::vector<std::string>> dropArchiveItems(std::int64_t group);

 private:
  void writeFiles(std::int64_t group, const ArchivePost& post, std::int64_t set, std::int64_t poster);
  void writeSetTotals(const ArchivePost& post, std::int64_t set);

  Database& db_;
};

}  // namespace plimsa
