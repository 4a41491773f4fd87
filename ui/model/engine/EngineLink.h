// EngineLink: one engine as the models see it: every question of the shelves, card-picture,
// preview, reader and text-posts models passed on to it unchanged. The application model
// makes one link per engine it builds and hands it to the models; a model tells two
// engines apart by their links.
#pragma once

#include <memory>

#include "ui/model/reader/ArticleSource.h"
#include "ui/model/reader/PreviewSource.h"
#include "ui/model/reader/TextPostSource.h"
#include "ui/model/shelves/CardPictureSource.h"
#include "ui/model/shelves/ShelfSource.h"

namespace plimsa {
class Engine;
}

namespace plimsa::ui {

class EngineLink final : public ShelfSource,
                         public CardPictureSource,
                         public PreviewSource,
                         public ArticleSource,
                         public TextPostSource {
 public:
  explicit EngineLink(std::shared_ptr<Engine> engine);
  static std::shared_ptr<EngineLink> make(std::shared_ptr<Engine> engine);

  const std::shared_ptr<Engine>& engine() const noexcept { return engine_; }

  Task<std::vector<SetRow>> shelf(std::int64_t group, ShelfKind kind, std::int64_t offset,
                                  std::int64_t limit) override;
  Task<std::vector<SetRow>> shelfResults(std::int64_t group, SetQuery query, std::int64_t offset,
                                         std::int64_t limit) override;
  Task<ShelfResultsInfo> shelfResultsInfo() override;
  void abandonShelfResults() override;
  Task<std::optional<SetRow>> newestCompleteSet(std::vector<std::int64_t> groups) override;
  Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t> ids) override;
  Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t> groups) override;
  Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) override;

  Task<CardPicture> cardPicture(std::int64_t set, bool allowFetch) override;

  std::int64_t previewMaxBytes() const override;
  Task<PreviewImage> preview(std::int64_t file) override;

  Task<std::optional<ArticleRef>> articleRef(std::int64_t set) override;
  Task<std::optional<ArticleRef>> articleRef(FileRow file) override;
  Task<ArticleRef> articleRef(TextPost post, std::int64_t group) override;
  std::shared_ptr<const Bytes> cachedArticle(const ArticleRef& ref) const override;
  Task<Bytes> readArticle(ArticleRef ref, CancelToken token) override;
  Task<ArticleThread> thread(TextPost post, std::int64_t group) override;
  const ServerConfig* mainServer() const override;

  Task<std::vector<TextPost>> textPostPage(std::int64_t group, std::optional<TextPost> after,
                                           std::int64_t limit) override;
  Task<std::int64_t> textPostCount(std::int64_t group) override;

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace plimsa::ui
