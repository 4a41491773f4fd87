/*
 * Builds the list page by page. An open resets everything, asks for the count and then loads the
 * first page; scrolling and stepping lead to the same loadPage, whose loading_ flag lets one page
 * load run at a time. Answers are checked against the generation before they touch the list, and
 * the revision rises after the changes it announces.
 */
#include "ui/model/reader/TextPostsModel.h"

#include <algorithm>

#include "core/net/PlimsaMessage.h"
#include "ui/model/base/ModelTask.h"

namespace plimsa::ui {

std::shared_ptr<TextPostsModel> TextPostsModel::make(ModelRuntime runtime) {
  return std::make_shared<TextPostsModel>(std::move(runtime));
}

TextPostsModel::TextPostsModel(ModelRuntime runtime) : runtime_(std::move(runtime)) {}

std::optional<TextPost> TextPostsModel::selectedPost() const {
  const auto& row = selected_.get();
  const auto& posts = posts_.get();
  // setSelected takes any row, so the range is checked here.
  if (!row || *row < 0 || *row >= static_cast<std::int64_t>(posts.size())) return std::nullopt;
  return posts[static_cast<std::size_t>(*row)];
}

Task<void> TextPostsModel::open(std::shared_ptr<TextPostSource> engine, std::optional<std::int64_t> group) {
  const auto self = shared_from_this();
  const std::int64_t g = ++generation_;
  engine_ = std::move(engine);
  groupID_.set(group);
  posts_.set({});
  total_.set(0);
  // Without a group the list is at its end from the start, which also stops later page loads.
  atEnd_.set(!group.has_value());
  selected_.set(std::nullopt);
  errorText_.set(std::nullopt);
  loading_ = false;
  raiseRevision();
  if (!engine_ || !group) co_return;

  const auto asked = engine_;
  std::int64_t count = 0;
  try {
    count = co_await asked->textPostCount(*group);
  } catch (...) {
    // Without a count the list still loads; its total follows the pages.
  }
  if (generation_ != g) co_return;
  total_.set(count);
  co_await loadMore();
}

Task<void> TextPostsModel::loadMore() { co_await loadPage(weak_from_this()); }

// Holds the model only around the engine's answer, so a load-ahead task outliving its model
// ends quietly.
Task<void> TextPostsModel::loadPage(std::weak_ptr<TextPostsModel> weak) {
  auto self = weak.lock();
  // Two loads at once would both continue after the same last post and add the same page twice.
  if (!self || !self->engine_ || !self->groupID_.peek() || self->loading_ || self->atEnd_.peek()) co_return;
  self->loading_ = true;
  const std::int64_t g = self->generation_;
  const auto engine = self->engine_;
  const std::int64_t group = *self->groupID_.peek();
  std::optional<TextPost> after;
  if (!self->posts_.peek().empty()) after = self->posts_.peek().back();
  self.reset();

  std::vector<TextPost> page;
  std::exception_ptr failure;
  try {
    page = co_await engine->textPostPage(group, std::move(after), pageSize);
  } catch (...) {
    failure = std::current_exception();
  }
  self = weak.lock();
  // A newer open reset the list, `loading` with it, and owns it now.
  if (!self || self->generation_ != g) co_return;
  if (failure) {
    self->errorText_.set(plimsaMessage(failure));
    // Stops scrolling from repeating a failed request; a new open clears both the error and this.
    self->atEnd_.set(true);
  } else {
    // With exactly 2,000 posts, two full pages leave the end open and a third, empty page closes
    // it.
    const bool shortPage = static_cast<std::int64_t>(page.size()) < pageSize;
    self->posts_.modify([&](std::vector<TextPost>& posts) {
      posts.insert(posts.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    });
    self->atEnd_.set(shortPage);
    // If the count failed, total is 0 and becomes 1,000 after a full first page.
    self->total_.set(std::max(self->total_.peek(), static_cast<std::int64_t>(self->posts_.peek().size())));
  }
  self->loading_ = false;
  self->raiseRevision();
}

void TextPostsModel::rowShown(std::int64_t row) {
  if (atEnd_.peek() || loading_) return;
  // With 1,000 posts loaded, row 799 does nothing and row 800 loads the next page.
  if (row < static_cast<std::int64_t>(posts_.peek().size()) - loadAhead) return;
  ModelTask::start(runtime_.main, [weak = weak_from_this()](CancelToken) -> Task<void> { co_await loadPage(weak); });
}

Task<std::optional<TextPost>> TextPostsModel::step(std::int64_t delta) {
  const auto self = shared_from_this();
  const auto count = [this] { return static_cast<std::int64_t>(posts_.peek().size()); };
  // Without a selection the start lies just outside the list: a delta of 1 gives row 0, and -1 in
  // a list of 50 gives row 49.
  const std::int64_t base = selected_.peek() ? *selected_.peek() : delta > 0 ? -1 : count();
  const std::int64_t target = base + delta;
  if (target < 0) co_return std::nullopt;
  if (target >= count()) {
    if (atEnd_.peek()) co_return std::nullopt;
    // Loads one page at most, and none if a load is already running, so the target is checked
    // against the new count.
    co_await loadMore();
    if (target >= count()) co_return std::nullopt;
  }
  selected_.set(target);
  // Not observed itself, so it rises before the revision that makes watchers look.
  ++selectionMoves_;
  raiseRevision();
  co_return posts_.peek()[static_cast<std::size_t>(target)];
}

void TextPostsModel::noteSelectionMoved() {
  ++selectionMoves_;
  raiseRevision();
}

}  // namespace plimsa::ui
