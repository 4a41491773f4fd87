// ArticleSource: what the article reader asks of the engine: the article behind a set, a
// file or a text post, the article itself (from the engine's cache without waiting, or
// fetched), a text post's thread, and the main server for wording connection trouble.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/article/ArticleRef.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/db/HeaderProgress.h"
#include "core/db/SetRecords.h"
#include "core/net/ServerConfig.h"

namespace plimsa::ui {

class ArticleSource {
 public:
  using Bytes = std::vector<std::uint8_t>;

  virtual ~ArticleSource() = default;

  // None when the set's first part is not among the stored headers.
  virtual Task<std::optional<ArticleRef>> articleRef(std::int64_t set) = 0;
  virtual Task<std::optional<ArticleRef>> articleRef(FileRow file) = 0;
  // Never throws.
  virtual Task<ArticleRef> articleRef(TextPost post, std::int64_t group) = 0;
  // Immediate: the cached article, or null; never fetches.
  virtual std::shared_ptr<const Bytes> cachedArticle(const ArticleRef& ref) const = 0;
  // Throws DoorError::noSuchArticle when the server no longer has it.
  virtual Task<Bytes> readArticle(ArticleRef ref, CancelToken token) = 0;
  virtual Task<ArticleThread> thread(TextPost post, std::int64_t group) = 0;
  // The server that connection trouble is worded for; null when there is none.
  virtual const ServerConfig* mainServer() const = 0;
};

}  // namespace plimsa::ui
