/*
 * Turns row numbers of a band into row numbers of the whole list and back. Opening or growing a
 * window past wholeRows stores the engine's handle in whole_, and from then on the presence of its
 * id there decides whether a call is translated or forwarded as it came; closing removes it. The
 * band's start travels in the model's handle and is not stored here, so two handles of one window
 * with different starts each read their own rows.
 */
#include "ui/model/browser/LibraryBands.h"

#include <algorithm>
#include <utility>

#include "ui/model/base/ListPaging.h"

namespace plimsa::ui {

LibraryBands::LibraryBands(std::shared_ptr<BrowserSource> inner) : inner_(std::move(inner)) {}

std::shared_ptr<BrowserSource> LibraryBands::over(std::shared_ptr<BrowserSource> inner) {
  if (!inner) return nullptr;
  return std::make_shared<LibraryBands>(std::move(inner));
}

RowWindowHandle LibraryBands::band(const RowWindowHandle& window, std::int64_t start) {
  const std::int64_t total = std::max<std::int64_t>(window.count, 0);
  const std::int64_t last = ListPaging::pageStart(total, total, bandRows);
  RowWindowHandle shown;
  shown.id = window.id;
  shown.matchesCapped = window.matchesCapped;
  ListBand b;
  // Any start may be asked for: a negative one becomes 0 and one past the last band's start is
  // pulled back to it.
  b.start = std::clamp<std::int64_t>(start, 0, last);
  b.total = total;
  b.size = bandRows;
  // A library view is built in its order: nothing is left to prepare, and no prepared order
  // waits to be switched to (a list told one is ready opens itself again, a second whole list
  // built beside the shown one).
  b.orderReady = false;
  // The last band may be short: a start of 262,144 in a list of 300,000 leaves 37,856 rows.
  shown.count = std::clamp<std::int64_t>(total - b.start, 0, bandRows);
  shown.band = b;
  return shown;
}

RowWindowHandle LibraryBands::admit(const RowWindowHandle& window, std::int64_t start) {
  // A window that already carries a band is the engine's own and is left alone. A list of exactly
  // 262,144 rows still goes out whole; one row more and it is banded.
  if (window.band || window.count <= wholeRows) return window;
  whole_[window.id] = window;
  return band(window, start);
}

RowWindowHandle LibraryBands::whole(const RowWindowHandle& handle) const {
  const auto found = whole_.find(handle.id);
  return found == whole_.end() ? handle : found->second;
}

std::int64_t LibraryBands::startOf(const RowWindowHandle& handle) const {
  // An archive handle has a band start too, but the engine counts from it itself, so adding it
  // here would shift the rows twice.
  if (!handle.band || whole_.count(handle.id) == 0) return 0;
  return handle.band->start;
}

Task<RowWindowHandle> LibraryBands::openSetWindow(std::int64_t group, SetQuery query, Progress progress) {
  const auto window = co_await inner_->openSetWindow(group, std::move(query), std::move(progress));
  co_return admit(window, 0);
}

void LibraryBands::abandonListOpens() { inner_->abandonListOpens(); }

Task<void> LibraryBands::closeSetWindow(RowWindowHandle handle) {
  // Looked up before the entry goes: afterwards whole() would give back the band's handle, with
  // the band's count, instead of the engine's.
  const auto engines = whole(handle);
  whole_.erase(handle.id);
  co_await inner_->closeSetWindow(engines);
}

Task<std::vector<SetRow>> LibraryBands::rows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->rows(std::move(handle), lower, upper);
  // Rows outside the band are not the band's, even where the list goes on.
  lower = std::max<std::int64_t>(lower, 0);
  upper = std::min(upper, handle.count);
  if (lower >= upper) co_return std::vector<SetRow>{};
  const std::int64_t start = startOf(handle);
  // In a band starting at 131,072, rows 0 to 50 are read as 131,072 to 131,122.
  co_return co_await inner_->rows(whole(handle), start + lower, start + upper);
}

Task<std::vector<std::int64_t>> LibraryBands::setIDs(RowWindowHandle handle, IndexSet positions) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->setIDs(std::move(handle), std::move(positions));
  const std::int64_t start = startOf(handle);
  IndexSet inList;
  for (const auto& [lo, hi] : positions.ranges()) {
    const std::int64_t from = std::max<std::int64_t>(lo, 0);
    // Cut to the band, as in rows(), so a selection reaching past its end does not pick up sets of
    // the next band.
    const std::int64_t to = std::min(hi, handle.count);
    if (from < to) inList.insert(start + from, start + to);
  }
  if (inList.empty()) co_return std::vector<std::int64_t>{};
  co_return co_await inner_->setIDs(whole(handle), std::move(inList));
}

Task<std::map<std::int64_t, std::int64_t>> LibraryBands::positions(RowWindowHandle handle,
                                                                   std::vector<std::int64_t> sets) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->positions(std::move(handle), std::move(sets));
  const std::int64_t start = startOf(handle);
  const auto found = co_await inner_->positions(whole(handle), std::move(sets));
  // Like an archive band, a band answers for its own rows only.
  std::map<std::int64_t, std::int64_t> inBand;
  for (const auto& [id, position] : found) {
    // With a start of 131,072, list position 131,080 becomes 8, while position 100 is left out; an
    // id absent from the answer may still be in the list.
    if (position >= start && position - start < handle.count) inBand.emplace(id, position - start);
  }
  co_return inBand;
}

Task<WindowNews> LibraryBands::news(RowWindowHandle handle, std::optional<std::int64_t> firstShown,
                                    std::optional<std::int64_t> lastShown) {
  co_return co_await inner_->news(whole(handle), firstShown, lastShown);
}

Task<BrowserSource::RowsAgain> LibraryBands::rowsAgain(RowWindowHandle handle, std::vector<std::int64_t> ids) {
  co_return co_await inner_->rowsAgain(whole(handle), std::move(ids));
}

Task<WindowGrowth> LibraryBands::grow(RowWindowHandle handle, std::int64_t keepThrough, std::int64_t lastShown) {
  // Both are read before the await, so they describe the window as it was when the growth was
  // asked for, even if whole_ changes meanwhile.
  const bool banded = showsLibraryBand(handle.id);
  const std::int64_t start = startOf(handle);
  // keepThrough is a band row and moves by the start: 10 in a band from 131,072 becomes 131,082.
  auto growth = co_await inner_->grow(whole(handle), start + keepThrough, lastShown);
  if (growth.kind != WindowGrowth::Kind::grown) co_return growth;
  if (banded) {
    // The old entry goes first. Should the grown window keep its id, erasing after storing would
    // drop the new handle, and the band's rows would then be read from the top of the list.
    whole_.erase(handle.id);
    whole_[growth.handle.id] = growth.handle;
    // The same start over the new total, so the rows on show keep their band numbers. It does not
    // go through admit(), so a banded list stays banded whatever its new length.
    growth.handle = band(growth.handle, start);
  } else {
    // A list grown past the bound is shown as bands from here on; it starts at its top, so
    // every row keeps its number.
    growth.handle = admit(growth.handle, 0);
  }
  co_return growth;
}

Task<std::vector<FileRow>> LibraryBands::files(std::int64_t set, std::int64_t offset, std::int64_t limit) {
  co_return co_await inner_->files(set, offset, limit);
}

Task<std::optional<BrowserSource::TitlePosts>> LibraryBands::titlePosts(RowWindowHandle handle, std::int64_t row,
                                                                         std::int64_t limit) {
  // The start is 0 for a handle that is no library band, so one path serves both kinds.
  const std::int64_t start = startOf(handle);
  co_return co_await inner_->titlePosts(whole(handle), start + row, limit);
}

Task<std::optional<ListBand>> LibraryBands::bandInfo(RowWindowHandle handle) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->bandInfo(std::move(handle));
  co_return band(whole(handle), startOf(handle)).band;
}

Task<RowWindowHandle> LibraryBands::moveWindow(RowWindowHandle handle, std::int64_t toStart) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->moveWindow(std::move(handle), toStart);
  // Just a new handle with the same id and another start; the rows are fetched when rows() is next
  // called with it.
  co_return band(whole(handle), toStart);
}

Task<std::map<std::int64_t, std::int64_t>> LibraryBands::listPositions(RowWindowHandle handle,
                                                                       std::vector<std::int64_t> sets) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->listPositions(std::move(handle), std::move(sets));
  // The same bound as the archive's: at most the first 500 ids of a call.
  if (sets.size() > 500) sets.resize(500);
  // Answered by the inner positions() on the whole window, and the start is not taken off as it is
  // in positions() here: the caller wants places in the list, also for sets outside the band.
  co_return co_await inner_->positions(whole(handle), std::move(sets));
}

Task<std::vector<std::int64_t>> LibraryBands::listIDs(RowWindowHandle handle, IndexSet rows) {
  if (!showsLibraryBand(handle.id)) co_return co_await inner_->listIDs(std::move(handle), std::move(rows));
  // These rows already count from the top of the list, so they are neither shifted nor cut to the
  // band, and a selection can span several bands.
  co_return co_await inner_->setIDs(whole(handle), std::move(rows));
}

Task<std::optional<std::int64_t>> LibraryBands::listPosition(RowWindowHandle handle, std::int64_t date) {
  // The answer is a row of the whole list; to show it, the model has to move to a band that holds
  // it.
  co_return co_await inner_->listPosition(whole(handle), date);
}

}  // namespace plimsa::ui
