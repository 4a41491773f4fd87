/*
 * Passes the models' questions on to one shared Engine and hands back its answers as they come.
 * The calls that return a Task are coroutines: each copies engine_ into a local, awaits the
 * engine's own task and returns the result. Vectors, queries and records are taken by value and
 * moved on, because the coroutine frame owns them across the wait. The calls that return no Task
 * go straight through engine_ and are done on return. The link keeps no state but that pointer,
 * which is not tested for null, so a link has to be made with an engine.
 */
#include "ui/model/engine/EngineLink.h"

#include "core/engine/Engine.h"

namespace plimsa::ui {

// Each call holds the engine in its own frame, so an answer can still come after the model
// that asked has let the link go.

EngineLink::EngineLink(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

std::shared_ptr<EngineLink> EngineLink::make(std::shared_ptr<Engine> engine) {
  return std::make_shared<EngineLink>(std::move(engine));
}

Task<std::vector<SetRow>> EngineLink::shelf(std::int64_t group, ShelfKind kind, std::int64_t offset,
                                            std::int64_t limit) {
  // The copy has to come first: it is read through this, so the link must still exist here, while
  // what follows uses only the local and the arguments.
  const auto engine = engine_;
  co_return co_await engine->shelf(group, kind, offset, limit);
}

Task<std::vector<SetRow>> EngineLink::shelfResults(std::int64_t group, SetQuery query, std::int64_t offset,
                                                   std::int64_t limit) {
  const auto engine = engine_;
  co_return co_await engine->shelfResults(group, std::move(query), offset, limit);
}

Task<ShelfResultsInfo> EngineLink::shelfResultsInfo() {
  const auto engine = engine_;
  co_return co_await engine->shelfResultsInfo();
}

// Not a coroutine, so the request reaches the engine before the call returns, with nothing to
// await.
void EngineLink::abandonShelfResults() { engine_->abandonShelfResults(); }

Task<std::optional<SetRow>> EngineLink::newestCompleteSet(std::vector<std::int64_t> groups) {
  const auto engine = engine_;
  co_return co_await engine->newestCompleteSet(std::move(groups));
}

Task<std::vector<std::optional<SetRow>>> EngineLink::setsAgain(std::vector<std::int64_t> ids) {
  const auto engine = engine_;
  co_return co_await engine->setsAgain(std::move(ids));
}

Task<std::optional<std::int64_t>> EngineLink::setTotal(std::vector<std::int64_t> groups) {
  const auto engine = engine_;
  co_return co_await engine->setTotal(std::move(groups));
}

Task<NewestShelves> EngineLink::newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) {
  const auto engine = engine_;
  co_return co_await engine->newestShelves(std::move(groups), limit);
}

Task<CardPicture> EngineLink::cardPicture(std::int64_t set, bool allowFetch) {
  const auto engine = engine_;
  co_return co_await engine->cardPicture(set, allowFetch);
}

std::int64_t EngineLink::previewMaxBytes() const { return engine_->config().previewMaxBytes; }

Task<PreviewImage> EngineLink::preview(std::int64_t file) {
  const auto engine = engine_;
  co_return co_await engine->preview(file);
}

Task<std::optional<ArticleRef>> EngineLink::articleRef(std::int64_t set) {
  const auto engine = engine_;
  co_return co_await engine->articleRef(set);
}

Task<std::optional<ArticleRef>> EngineLink::articleRef(FileRow file) {
  const auto engine = engine_;
  co_return co_await engine->articleRef(std::move(file));
}

Task<ArticleRef> EngineLink::articleRef(TextPost post, std::int64_t group) {
  const auto engine = engine_;
  co_return co_await engine->articleRef(std::move(post), group);
}

// Answers synchronously, unlike readArticle; the result is a shared pointer, so a caller can hold
// the bytes without holding the link.
std::shared_ptr<const ArticleSource::Bytes> EngineLink::cachedArticle(const ArticleRef& ref) const {
  return engine_->cachedArticle(ref);
}

Task<ArticleSource::Bytes> EngineLink::readArticle(ArticleRef ref, CancelToken token) {
  const auto engine = engine_;
  co_return co_await engine->readArticle(std::move(ref), std::move(token));
}

Task<ArticleThread> EngineLink::thread(TextPost post, std::int64_t group) {
  const auto engine = engine_;
  co_return co_await engine->thread(std::move(post), group);
}

const ServerConfig* EngineLink::mainServer() const {
  // An engine with no active servers gives null, so its mainServer() is asked only when there is
  // one. The pointer is borrowed from the engine and does not keep it alive, so a caller must not
  // use it for longer than the engine lasts.
  return engine_->activeServers().empty() ? nullptr : &engine_->mainServer();
}

Task<std::vector<TextPost>> EngineLink::textPostPage(std::int64_t group, std::optional<TextPost> after,
                                                     std::int64_t limit) {
  const auto engine = engine_;
  co_return co_await engine->textPostPage(group, std::move(after), limit);
}

Task<std::int64_t> EngineLink::textPostCount(std::int64_t group) {
  const auto engine = engine_;
  co_return co_await engine->textPostCount(group);
}

}  // namespace plimsa::ui
