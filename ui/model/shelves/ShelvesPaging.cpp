// The shelves model's paging, reloading and refreshing in place.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/base/Clock.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui {

void ShelvesModel::cardAppeared(const std::string& id, std::int64_t index) {
  const Shelf* found = shelf(id);
  if (!found) return;
  const auto count = static_cast<std::int64_t>(found->rows.size());
  if (index < count - loadAhead || found->exhausted || count >= found->limit || loading_.count(id)) return;
  // A page already started and not yet asking is the shelf's one request too.
  if (const auto started = pageTasks_.find(id); started != pageTasks_.end() && !started->second.finished()) return;
  pageTasks_[id] = ModelTask::start(runtime_.main, [weak = weak_from_this(), id](CancelToken) -> Task<void> {
    co_await page(weak, id);
  });
}

Task<void> ShelvesModel::loadMore(std::string shelf) { co_await page(weak_from_this(), std::move(shelf)); }

// Holds the model only between the engine's answers, so a request outliving its model
// ends quietly.
Task<void> ShelvesModel::page(std::weak_ptr<ShelvesModel> weak, std::string id) {
  auto self = weak.lock();
  if (!self || !self->engine_ || self->loading_.count(id)) co_return;
  const Shelf* found = self->shelf(id);
  if (!found || found->exhausted) co_return;
  const auto offset = static_cast<std::int64_t>(found->rows.size());
  const std::int64_t room = found->limit - offset;
  if (room <= 0) co_return;
  const std::int64_t n = std::min(room, pageSize);
  self->loading_.insert(id);
  const std::int64_t stamp = self->generation_;
  auto engine = self->engine_;
  const Source source = found->source;
  SetQuery query = self->query_;
  self.reset();

  Page answer;
  bool failed = false;
  try {
    answer = co_await fetch(std::move(engine), source, std::move(query), offset, n);
  } catch (...) {
    // Silent: the next card that comes into view asks again.
    failed = true;
  }
  self = weak.lock();
  if (!self || self->generation_ != stamp) co_return;
  self->loading_.erase(id);
  if (failed || !self->shelf(id)) co_return;

  self->shelves_.modify([&](std::vector<Shelf>& shelves) {
    for (auto& shelf : shelves) {
      if (shelf.id != id) continue;
      std::unordered_set<std::int64_t> shown;
      for (const auto& row : shelf.rows) shown.insert(row.id);
      for (auto& row : answer.rows) {
        if (shown.insert(row.id).second) shelf.rows.push_back(std::move(row));
      }
      shelf.exhausted = answer.exhausted;
    }
  });
}

Task<void> ShelvesModel::reload() {
  const auto self = shared_from_this();
  if (!engine_ || shelves_.peek().empty()) co_return;
  const std::int64_t stamp = ++generation_;
  loading_.clear();
  std::vector<Shelf> shelves = shelves_.peek();
  std::optional<SetRow> banner = banner_.peek();
  const TimePoint started = runtime_.clock->now();
  const auto engine = engine_;
  const auto groups = homeGroupIDs(shelves);

  std::optional<std::int64_t> total;
  bool failed = false;
  try {
    if (!groups.empty()) {
      total = co_await fetchHome(engine, shelves);
      if (generation_ != stamp) {
        noteLoadEnded(started);
        co_return;
      }
    }
    for (auto& shelf : shelves) {
      // The home shelves came with their base, above.
      if (shelf.source.which == Source::Case::newestIn) continue;
      const std::int64_t wanted = std::min(std::max(static_cast<std::int64_t>(shelf.rows.size()), pageSize), shelf.limit);
      auto page = co_await fetch(engine, shelf.source, query_, 0, wanted);
      if (generation_ != stamp) {
        noteLoadEnded(started);
        co_return;
      }
      shelf.rows = std::move(page.rows);
      shelf.exhausted = page.exhausted;
    }
    if (banner || !groups.empty()) banner = co_await engine->newestCompleteSet(groups);
    if (generation_ == stamp) co_await noteResultsInfo(engine, shelves, stamp);
  } catch (...) {
    // A reload that fails leaves the page as it was, without a sentence.
    failed = true;
  }
  noteLoadEnded(started);
  if (failed || generation_ != stamp) co_return;
  shelves_.set(std::move(shelves));
  banner_.set(std::move(banner));
  base_ = total;
  waiting_.set(0);
  dropStaleFocus();
}

Task<void> ShelvesModel::refreshInPlace() {
  const auto self = shared_from_this();
  if (!engine_ || shelves_.peek().empty()) co_return;
  const std::int64_t stamp = generation_;
  const auto engine = engine_;

  std::vector<std::int64_t> ids;
  for (const auto& shelf : shelves_.peek()) {
    for (const auto& row : shelf.rows) ids.push_back(row.id);
  }
  if (banner_.peek()) ids.push_back(banner_.peek()->id);
  if (!ids.empty()) {
    std::optional<std::vector<std::optional<SetRow>>> answers;
    try {
      answers = co_await engine->setsAgain(ids);
    } catch (...) {
      // The rows stay as they are; the count below is still brought up to date.
    }
    if (answers) {
      if (generation_ != stamp) co_return;
      std::unordered_map<std::int64_t, SetRow> fresh;
      for (std::size_t i = 0; i < ids.size() && i < answers->size(); ++i) {
        if ((*answers)[i] && (*answers)[i]->id == ids[i]) fresh.emplace(ids[i], std::move(*(*answers)[i]));
      }
      // Applied to the rows shown now: a page that arrived meanwhile keeps its cards.
      std::vector<Shelf> shelves = shelves_.peek();
      for (auto& shelf : shelves) {
        for (auto& row : shelf.rows) {
          if (const auto it = fresh.find(row.id); it != fresh.end() && it->second != row) row = it->second;
        }
      }
      shelves_.set(std::move(shelves));
      if (const auto& banner = banner_.peek()) {
        if (const auto it = fresh.find(banner->id); it != fresh.end()) banner_.set(it->second);
      }
    }
  }

  const auto groups = homeGroupIDs(shelves_.peek());
  if (groups.empty()) co_return;
  std::optional<std::int64_t> total;
  try {
    total = co_await engine->setTotal(groups);
  } catch (...) {
    // A count that cannot be taken leaves what waits as it was.
    co_return;
  }
  // A count still being taken tells nothing: what waits stays as it was.
  if (generation_ != stamp || !total) co_return;
  if (!base_) {
    // No base yet (the count was not known when the cards were read): this total is the
    // base. Sets that came after the cards go uncounted until the next reload, where a base
    // smaller than the cards would offer cards already shown.
    base_ = total;
  } else {
    waiting_.set(std::max<std::int64_t>(*total - *base_, 0));
  }
}

Task<void> ShelvesModel::setOldestFirst(bool on) {
  const auto self = shared_from_this();
  if (on == oldestFirst_.peek()) co_return;
  oldestFirst_.set(on);
  const auto& current = shelves_.peek();
  const bool hasResults = std::any_of(current.begin(), current.end(),
                                      [](const Shelf& shelf) { return shelf.source.which == Source::Case::results; });
  if (!engine_ || !hasResults) co_return;
  if (on) {
    query_.sort = SetSort::date;
    query_.ascending = true;
  } else {
    query_.ascending = false;
  }
  std::vector<Shelf> fresh;
  for (const auto& shelf : current) fresh.push_back(Shelf{shelf.id, shelf.title, shelf.source, {}, shelf.limit, false, std::nullopt});
  co_await load(engine_, std::move(fresh), pageSize, {}, std::nullopt);
}

Task<void> ShelvesModel::settle() {
  const auto self = shared_from_this();
  std::vector<ModelTask> tasks;
  for (const auto& [id, task] : pageTasks_) tasks.push_back(task);
  for (const auto& task : tasks) co_await task.finish();
  pageTasks_.clear();
}

ShelvesModel::Refresh ShelvesModel::refreshStep(bool forced) const {
  if (shelves_.peek().empty()) return Refresh::reopen;
  if (liveCards() > 0) return Refresh::inPlace;
  if (forced || !lastReload_) return Refresh::reload;
  const double since = std::chrono::duration<double>(runtime_.clock->now() - *lastReload_).count();
  return since >= 10 * lastReloadCost_ ? Refresh::reload : Refresh::nothing;
}

}  // namespace plimsa::ui
