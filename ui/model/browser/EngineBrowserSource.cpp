// The set list model's operations served by an engine.
#include <utility>

#include "core/archive/order/ArchiveTitleList.h"
#include "core/engine/Engine.h"
#include "ui/model/browser/BrowserSource.h"
#include "ui/model/browser/LibraryBands.h"

namespace plimsa::ui {
namespace {

// Each operation is handed to the engine, with no state kept here between calls. Handles, queries
// and lists are taken by value, so the coroutine frame owns them while the engine works, and are
// then moved on because nothing here needs them again. The frame reaches the source through a bare
// this, so whoever awaits a task has to keep the source alive until it ends.
class EngineBrowserSource final : public BrowserSource {
 public:
  explicit EngineBrowserSource(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query, Progress progress) override {
    co_return co_await engine_->openSetWindow(group, std::move(query), std::move(progress));
  }
  // A plain call, not a task: it has been made by the time this returns, and there is nothing to
  // await.
  void abandonListOpens() override { engine_->abandonListOpens(); }
  Task<void> closeSetWindow(RowWindowHandle handle) override { co_await engine_->closeSetWindow(std::move(handle)); }
  Task<std::vector<SetRow>> rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) override {
    co_return co_await engine_->rows(std::move(handle), lower, upper);
  }
  Task<std::vector<std::int64_t>> setIDs(RowWindowHandle handle, IndexSet positions) override {
    co_return co_await engine_->setIDs(std::move(handle), std::move(positions));
  }
  Task<std::map<std::int64_t, std::int64_t>> positions(RowWindowHandle handle, std::vector<std::int64_t> sets) override {
    co_return co_await engine_->positions(std::move(handle), std::move(sets));
  }
  Task<WindowNews> news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                        std::optional<std::int64_t> lastShown) override {
    co_return co_await engine_->news(std::move(handle), firstShown, lastShown);
  }
  Task<RowsAgain> rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) override {
    // The engine's answer is taken apart by position, rows first and the order flag second, and
    // rebuilt as the interface's own type, so the model does not depend on the engine's.
    auto [rows, inOrder] = co_await engine_->rowsAgain(std::move(handle), std::move(ids));
    co_return RowsAgain{std::move(rows), inOrder};
  }
  Task<WindowGrowth> grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) override {
    co_return co_await engine_->grow(std::move(handle), keepThrough, lastShown);
  }
  Task<std::vector<FileRow>> files(std::int64_t set, std::int64_t offset, std::int64_t limit) override {
    co_return co_await engine_->files(set, offset, limit);
  }
  Task<std::optional<TitlePosts>> titlePosts(RowWindowHandle handle, std::int64_t row, std::int64_t limit) override {
    auto posts = co_await engine_->titlePosts(std::move(handle), row, limit);
    // No answer stays none, which the model can tell from a title with zero posts; the test also
    // has to come before posts is dereferenced.
    if (!posts) co_return std::nullopt;
    // The count is the engine's own, not the size of the list: with a limit of 50 and 120 posts
    // under the title, it stays 120.
    co_return TitlePosts{std::move(posts->rows), posts->count};
  }
  Task<std::optional<ListBand>> bandInfo(RowWindowHandle handle) override {
    co_return co_await engine_->bandInfo(std::move(handle));
  }
  // Under LibraryBands this serves just the windows it does not band itself; a library band moves
  // without reaching the engine.
  Task<RowWindowHandle> moveWindow(RowWindowHandle handle, std::int64_t toStart) override {
    co_return co_await engine_->moveWindow(std::move(handle), toStart);
  }
  Task<std::map<std::int64_t, std::int64_t>> listPositions(RowWindowHandle handle,
                                                           std::vector<std::int64_t> sets) override {
    co_return co_await engine_->listPositions(std::move(handle), std::move(sets));
  }
  Task<std::vector<std::int64_t>> listIDs(RowWindowHandle handle, IndexSet rows) override {
    co_return co_await engine_->listIDs(std::move(handle), std::move(rows));
  }
  Task<std::optional<std::int64_t>> listPosition(RowWindowHandle handle, std::int64_t date) override {
    co_return co_await engine_->listPosition(std::move(handle), date);
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

std::shared_ptr<BrowserSource> BrowserSource::of(std::shared_ptr<Engine> engine) {
  // No engine gives no source, so a caller tests the pointer once, here, instead of meeting a null
  // engine in a later call.
  if (!engine) return nullptr;
  return LibraryBands::over(std::make_shared<EngineBrowserSource>(std::move(engine)));
}

}  // namespace plimsa::ui
