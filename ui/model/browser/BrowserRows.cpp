// Rows and pages: display rows mapped through the opened sets onto set rows, files and
// posts, and a small least-recently-used cache of pages of 200 set rows read in the
// background. A page fetch notes the generation and the page epoch; one that lands after a
// rebuild or a band move changes nothing.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

std::int64_t BrowserModel::rowCount() const {
  std::int64_t rows = setCount_.get();
  for (const auto& e : expansions_) rows += e.rows();
  return rows;
}

BrowserModel::Row BrowserModel::row(std::int64_t display, bool request) {
  std::int64_t c = 0;
  for (const auto& e : expansions_) {
    const std::int64_t l = e.setIndex + c;
    if (display < l) break;
    if (display == l) return Row::ofSet(e.setIndex, e.set, true);
    const std::int64_t m = e.rows();
    if (display > l + m) {
      c += m;
      continue;
    }
    const std::int64_t k = display - l - 1;
    const auto at = static_cast<std::size_t>(k);
    if (!e.title) return Row::ofFile(e.files()[at], e.setIndex, k);
    const auto& line = e.lines()[at];
    if (!line.isPost) return Row::ofFile(line.file, e.setIndex, k);
    return Row::ofPost(line.post, e.setIndex, k, line.open);
  }
  return Row::ofSet(display - c, setRow(display - c, request), false);
}

std::int64_t BrowserModel::setIndexOfRow(std::int64_t display) { return row(display, false).index; }

std::optional<SetRow> BrowserModel::setRow(std::int64_t index, bool request) {
  if (index < 0 || index >= setCount_.get()) return std::nullopt;
  const std::int64_t page = index / pageSize;
  const auto found = pages_.find(page);
  if (found == pages_.end()) {
    if (request) loadPage(page);
    return std::nullopt;
  }
  if (request) touchPage(page);
  const auto k = static_cast<std::size_t>(index - page * pageSize);
  if (k >= found->second.size()) return std::nullopt;
  return found->second[k];
}

std::optional<SetRow> BrowserModel::knownSetRow(std::int64_t index) const {
  if (index < 0) return std::nullopt;
  for (const auto& e : expansions_) {
    if (e.setIndex == index) return e.set;
  }
  const auto found = pages_.find(index / pageSize);
  if (found == pages_.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(index - (index / pageSize) * pageSize);
  if (k >= found->second.size()) return std::nullopt;
  return found->second[k];
}

std::int64_t BrowserModel::cachedSetRows() const {
  std::int64_t rows = 0;
  for (const auto& [page, list] : pages_) rows += static_cast<std::int64_t>(list.size());
  return rows;
}

void BrowserModel::touchPage(std::int64_t page) {
  if (!pageOrder_.empty() && pageOrder_.back() == page) return;
  std::erase(pageOrder_, page);
  pageOrder_.push_back(page);
}

void BrowserModel::storePage(std::int64_t page, std::vector<SetRow> rows) {
  pages_[page] = std::move(rows);
  std::erase(pageOrder_, page);
  pageOrder_.push_back(page);
  if (onListRead) onListRead();
}

void BrowserModel::loadPage(std::int64_t page) {
  if (!engine_ || !handle_ || loading_.count(page) != 0) return;
  loading_.insert(page);
  const std::int64_t generation = generation_;
  const std::int64_t epoch = pageEpoch_;
  // Never cancelled: a superseded fetch finishes and is dropped when it lands.
  asio::co_spawn(
      main_,
      [](std::weak_ptr<BrowserModel> weak, std::shared_ptr<Clock> clock, std::shared_ptr<BrowserSource> source,
         RowWindowHandle handle, std::int64_t page, std::int64_t generation, std::int64_t epoch) -> Task<void> {
        std::optional<std::vector<SetRow>> rows;
        try {
          rows = co_await rowsRetryingBusy(std::move(clock), std::move(source), std::move(handle), page * pageSize,
                                           page * pageSize + pageSize);
        } catch (const std::exception&) {
          // The page stays missing; the next request for one of its rows fetches it again.
        }
        if (const auto model = weak.lock()) model->receivePage(page, std::move(rows), generation, epoch);
      }(weak_from_this(), clock_, engine_, *handle_, page, generation, epoch),
      asio::detached);
}

void BrowserModel::receivePage(std::int64_t page, std::optional<std::vector<SetRow>> rows, std::int64_t generation,
                               std::int64_t epoch) {
  if (generation != generation_ || epoch != pageEpoch_) return;
  loading_.erase(page);
  if (!rows) return;
  storePage(page, std::move(*rows));
  takeSelectedRecords(page);
  while (pageOrder_.size() > maxPages) {
    pages_.erase(pageOrder_.front());
    pageOrder_.erase(pageOrder_.begin());
  }
  raiseContent();
}

void BrowserModel::takeSelectedRecords(std::int64_t page) {
  // A row selected before its page was read (End, a step to a row far off) is a selected
  // index without its set; the selection takes the set when the page comes, so the details
  // and the commands see what is highlighted. Only a selection of such rows alone, and a
  // short one: a long selection is kept by index and read when it is used.
  if (!selection_.peek().empty() || selectedSetIndices_.empty() ||
      selectedSetIndices_.count() > static_cast<std::int64_t>(ListSpot::maxSelected)) {
    return;
  }
  const auto found = pages_.find(page);
  if (found == pages_.end()) return;
  const std::int64_t first = page * pageSize;
  const std::int64_t end = first + static_cast<std::int64_t>(found->second.size());
  std::vector<Item> items;
  selectedSetIndices_.forEachWithin(first, end, [&](std::int64_t i) {
    items.push_back(Item::ofSet(std::make_shared<const SetRow>(found->second[static_cast<std::size_t>(i - first)]), i));
  });
  if (items.empty() || static_cast<std::int64_t>(items.size()) != selectedSetIndices_.count()) return;
  setSelection(std::move(items));
}

Task<std::optional<SetRow>> BrowserModel::loadSetRow(std::int64_t index) {
  // Holds the model only weakly between its waits.
  const auto weak = weak_from_this();
  const auto clock = clock_;
  for (int attempt = 0; attempt <= 400; ++attempt) {
    if (attempt > 0) co_await browserPause(clock, 0.01);
    const auto model = weak.lock();
    if (!model) co_return std::nullopt;
    if (auto row = model->setRow(index, true)) co_return row;
  }
  co_return std::nullopt;
}

}  // namespace plimsa::ui
