// AppModel: the offer of new posts that arrived while a list or the home page held still, and
// the command that shows them. The line over the list and the View menu's command share it.
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {

std::optional<std::string> AppModel::newPostsLine() const {
  const auto& shown = sidebar();
  if (!shown) return std::nullopt;
  if (shown->isGroup()) {
    // While the group fetches or opens, its screen says so; the offer waits for the table.
    if (centerState().kind != CenterState::Kind::table) return std::nullopt;
    const auto& waiting = browser_->waiting();
    if (!waiting) return std::nullopt;
    return Words::newPosts(*waiting);
  }
  if (shown->kind == SidebarItem::Kind::home) {
    const std::int64_t waiting = home_->waiting();
    if (waiting <= 0) return std::nullopt;
    return Words::newPosts(BrowserWaiting::count(waiting));
  }
  return std::nullopt;
}

Task<void> AppModel::showNew() {
  const auto self = shared_from_this();
  const auto shown = sidebar_.peek();
  if (!shown) co_return;
  if (shown->isGroup()) {
    if (viewMode() == GroupViewMode::list) {
      const auto arrived = co_await browser_->showNew(false);
      if (arrived) flash_.set(Words::newPostsShown(*arrived));
    } else {
      // The cards are what the user sees; the list behind them follows quietly, so that
      // switching to it later shows the same sets and offers nothing already shown.
      co_await shelves_->reload();
      co_await browser_->showNew(true);
    }
    co_return;
  }
  if (shown->kind == SidebarItem::Kind::home) {
    co_await reloadGroups();
    // The reload takes the new total as its base, which clears the offer.
    co_await home_->reload();
  }
}

}  // namespace plimsa::ui
