// ArticleOperations: what the article reader and the text-post list ask of the engine. A
// set, a file or a text post becomes an ArticleRef; articles are read through a byte-bounded
// cache and the configured news servers; a group's text posts are paged and counted; the
// thread around a post is found; the file of an article attachment is saved.
//
// The engine owns one of these with its library database, its servers in configuration
// order, its article cache and its header archives. The operations keep no state of their
// own besides the cache, so any task may call them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/article/ArticleCache.h"
#include "core/article/ArticleRef.h"
#include "core/article/DecodedArticle.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"
#include "core/db/SetRecords.h"
#include "core/net/pool/ServerRuntime.h"

namespace plimsa {

class Database;

// What the article operations need of the groups' header archives; the engine provides it
// over its archive stores.
class ArchivedPosts {
 public:
  // One stored overview row: the parts of it a reference is made from.
  struct Row {
    std::int64_t bytes = 0;
    std::vector<std::uint8_t> subject;
    std::vector<std::uint8_t> messageID;
  };
  struct Segment {
    std::int64_t number = 0;
    std::string messageID;
    std::int64_t bytes = 0;
  };
  struct File {
    std::string name;
    std::vector<Segment> segments;
  };

  virtual ~ArchivedPosts() = default;
  // The stored row of an article number in the group's archive (opened read-only); none
  // when the archive does not hold it. A group without a ready archive throws
  // PlimsaError::invalid with "This group's headers are not stored as an archive."; errors
  // of the archive pass unchanged.
  virtual Task<std::optional<Row>> row(std::int64_t group, std::int64_t number) = 0;
  // The files of the archived post whose set leads with that article number, or none when
  // the archive has no such post.
  virtual Task<std::optional<std::vector<File>>> postFiles(std::int64_t group, std::int64_t lead) = 0;
};

class ArticleOperations {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The longest article read.
  static constexpr std::int64_t maxArticleBytes = 256LL * 1024 * 1024;
  // Replies are looked for from a day before a post to 90 days after it, at most 200.
  static constexpr std::int64_t repliesBefore = 86'400;
  static constexpr std::int64_t repliesAfter = 7'776'000;
  static constexpr std::int64_t mostReplies = 200;

  struct Services {
    std::shared_ptr<Database> db;
    std::vector<ServerRuntime> servers;  // configuration order; the first is asked first
    std::shared_ptr<ArticleCache> cache;
    std::shared_ptr<ArchivedPosts> archives;  // null: no group has an archive
  };

  explicit ArticleOperations(Services services);

  // The first article of a set: of its archived lead post, or of its first file. None for a
  // set that cannot be turned into a reference. Throws DBError and archive errors.
  Task<std::optional<ArticleRef>> articleRef(std::int64_t set);
  // The first article of a file (a library file, or a file of an archived post).
  Task<std::optional<ArticleRef>> articleRef(FileRow file);
  // A text post's article; a group that cannot be read leaves the group name empty.
  Task<ArticleRef> articleRef(TextPost post, std::int64_t group);

  // The raw article, head and body. Throws DoorError (noSuchArticle, closed, bodyTooLarge,
  // or the first server's own trouble) and Cancelled; nothing is cached after a failure.
  Task<Bytes> readArticle(ArticleRef ref, CancelToken token = {});
  // The cached article, or null. Needs no task.
  std::shared_ptr<const Bytes> cachedArticle(const ArticleRef& ref) const;
  ArticleCache::Use articleCacheUse() const;

  // A group's text posts, newest first, after `after` when given; at most max(limit, 1).
  Task<std::vector<TextPost>> textPostPage(std::int64_t group, std::optional<TextPost> after, std::int64_t limit);
  Task<std::int64_t> textPostCount(std::int64_t group);
  Task<ArticleThread> thread(TextPost post, std::int64_t group);

  // Writes the file of an attachment into the folder (made when missing) under its name, or
  // its first free numbered variant, never over an existing file; returns the path. Throws
  // PlimsaError::undecodable when the attachment is no whole file, or the system's error.
  Task<std::string> saveFile(ArticleBinary binary, std::string folder);

 private:
  Task<std::optional<ArticleRef>> archivedLead(std::int64_t group, std::int64_t setRef);

  Services services_;
};

}  // namespace plimsa
