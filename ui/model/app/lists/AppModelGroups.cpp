// AppModel: the group list and the subscriptions: searching the library's list of groups,
// fetching the server's list into it, subscribing, adding a group by name and unsubscribing
// one, with or without its stored headers.
#include <asio/post.hpp>

#include "core/engine/Engine.h"
#include "core/net/door/DoorError.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {
namespace {

// Spaces and tabs go; line breaks are the user's and stay.
std::string trimmedGroupText(const std::string& text) {
  // A text of only spaces and tabs gives an empty string. Otherwise both searches find a
  // character, so the length is at least 1: "  a b " has first 2 and last 4, and gives the 3
  // characters "a b".
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// A failed search gives an empty list, just as a search without matches does, so callers can't
// tell the two apart.
Task<std::vector<GroupRow>> AppModel::searchGroupList(std::string text, GroupListSort sort, bool hideEmpty,
                                                      std::int64_t limit) {
  const auto engine = parts_.engine;
  if (!engine) co_return std::vector<GroupRow>{};
  std::vector<GroupRow> rows;
  try {
    rows = co_await engine->searchGroups(trimmedGroupText(text), sort, hideEmpty, limit);
  } catch (...) {
    rows.clear();
  }
  co_return rows;
}

Task<void> AppModel::fetchGroupList(std::string matching) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  listProgress_.set(ListProgress{});
  auto stream = engine->refreshGroupList(listPattern(matching));
  // Taken before the first wait: from here on the model is reached only through a lock held for
  // one step, so a wait on the stream doesn't keep it alive.
  const std::weak_ptr<AppModel> weak = weak_from_this();
  while (auto value = co_await stream.pop()) {
    const auto self = weak.lock();
    if (!self) co_return;
    self->listProgress_.set(std::move(*value));
  }
  const auto self = weak.lock();
  if (!self) co_return;
  if (self->listProgress_.peek() && self->listProgress_.peek()->error) co_await self->checkDoor(false);
}

// The library is searched first; the server's list is fetched only when that finds nothing and the
// text isn't blank, and then the same search runs again.
Task<std::vector<GroupRow>> AppModel::findGroups(std::string text, GroupListSort sort, bool hideEmpty) {
  const std::string trimmed = trimmedGroupText(text);
  auto rows = co_await searchGroupList(trimmed, sort, hideEmpty, groupListLimit);
  if (!rows.empty() || !parts_.engine || trimmed.empty()) co_return rows;
  if (hideEmpty) {
    // Matching groups that are only hidden as empty need no trip to the server.
    const auto probe = co_await searchGroupList(trimmed, GroupListSort::name, false, 1);
    if (!probe.empty()) co_return rows;
  }
  co_await fetchGroupList(text);
  co_return co_await searchGroupList(trimmed, sort, hideEmpty, groupListLimit);
}

Task<void> AppModel::subscribe(GroupRow row) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  try {
    co_await engine->setSubscribed(row.id, true);
  } catch (...) {
    // The sidebar shows what the library holds either way.
  }
  co_await reloadGroups();
  co_await select(SidebarItem::ofGroup(row.id), false);
}

Task<void> AppModel::addGroup(std::string name) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  // The server is asked only while it is known to answer.
  const bool askServer = door_.peek().kind == DoorState::Kind::ready;
  std::optional<GroupRow> row;
  std::optional<std::string> problem;
  try {
    row = co_await engine->addGroup(name, askServer);
  } catch (const DoorError& error) {
    // A door error keeps its own words, with the spelling hint on a second line; any other failure
    // is told as a bad name.
    problem = std::string(error.what()) + "\n" + checkSpelling;
  } catch (...) {
    problem = notAGroupName;
  }
  if (problem) {
    alert.set(std::move(problem));
    co_return;
  }
  co_await subscribe(std::move(*row));
}

Task<void> AppModel::unsubscribe(std::int64_t group, bool deleteHeaders) {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  // A group whose headers are being deleted is in removing_, so a second call ends here;
  // runRefresh starts no fetch for it either.
  if (removing_.peek().count(group)) co_return;
  if (const auto it = refreshTasks_.find(group); it != refreshTasks_.end()) {
    // A copy of the task, because endRun erases the group's entry from refreshTasks_ while this
    // waits, which would leave the iterator dangling.
    const ModelTask running = it->second.task;
    running.cancel();
    co_await running.finish();
  }
  // Must follow the wait above: a cancelled run leaves its stopped note as it ends, and erasing
  // earlier would let that note outlive the subscription.
  notes_.modify([&](std::map<std::int64_t, std::string>& all) { all.erase(group); });
  missingOnServer_.modify([&](std::set<std::int64_t>& all) { all.erase(group); });
  // Asked anew at each use, since the selection can change during the waits in between.
  const auto showsIt = [&] { return sidebar_.peek() == SidebarItem::ofGroup(group); };
  const auto letGo = [this]() -> Task<void> {
    preview_->clear();
    closeSet();
    shelves_->close();
    co_await browser_->open(parts_.list, std::nullopt, std::nullopt);
  };
  if (deleteHeaders) {
    // The mark is set before the first wait of the deletion, and the count updates below need it:
    // they change an entry that exists and never add one.
    removing_.modify([&](std::map<std::int64_t, int>& all) { all[group] = 0; });
    if (showsIt()) co_await letGo();
    const std::weak_ptr<AppModel> weak = weak_from_this();
    const auto main = runtime_.main;
    // Counts come from the engine's threads; a late one does not bring the group back.
    const auto progress = [weak, main, group](std::int64_t count) {
      asio::post(main, [weak, group, count] {
        const auto self = weak.lock();
        if (!self || !self->removing_.peek().count(group)) return;
        self->removing_.modify([&](std::map<std::int64_t, int>& all) {
          // Counts beyond int stay at its largest value: 3,000,000,000 shows as 2,147,483,647.
          all[group] = static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
        });
      });
    };
    std::exception_ptr error;
    try {
      co_await engine->removeHeaders(group, progress);
    } catch (...) {
      error = std::current_exception();
    }
    // A failed deletion is reported, but the group is still unsubscribed below.
    if (error) alert.set(headersNotRemoved + engine->message(error));
    removing_.modify([&](std::map<std::int64_t, int>& all) { all.erase(group); });
    thumbnails_->forgetAll();
  }
  try {
    co_await engine->setSubscribed(group, false);
  } catch (...) {
    // Removed from the sidebar below whatever the library said.
  }
  // The row is looked up before reloadGroups replaces the list, because the place is kept under
  // the group's name and only the id is at hand.
  const auto& rows = groups_.peek();
  if (const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == group; });
      row != rows.end()) {
    settings_->setPlace(std::nullopt, row->name, libraryFolder_);
  }
  // Also reached after a deletion that already let go of the views, as the selection still stood
  // on the group then.
  if (showsIt()) {
    endShowAll();
    sidebar_.set(std::nullopt);
    co_await letGo();
  }
  co_await reloadGroups();
  // Home is chosen only when nothing is selected, so a selection made during the waits stands.
  if (!sidebar_.peek()) co_await select(SidebarItem::home(), false);
}

}  // namespace plimsa::ui
