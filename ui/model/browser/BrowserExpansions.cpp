// Opening sets in place: an ordinary set opens into its files (at most maxFilesShown, read
// filesPage at a time), a title row into the posts grouped under it, and a post line of a
// title into that post's files. A listing lands only when no rebuild and no band move came
// in between, so it never ends up under the wrong set.
#include <algorithm>

#include "core/net/PlimsaMessage.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {
namespace {

// Lists a set's (or a post's) files, filesPage at a time, up to maxFilesShown; true in
// `truncated` when the last page was full.
Task<std::vector<FileRow>> listFiles(std::shared_ptr<BrowserSource> source, std::int64_t set, bool& truncated) {
  std::vector<FileRow> files;
  // The number of files gathered so far is the offset of the next page. A short or empty page ends
  // the loop; the cap is tested after appending, so a full page at the cap sets truncated.
  for (;;) {
    auto page = co_await source->files(set, static_cast<std::int64_t>(files.size()), BrowserModel::filesPage);
    const bool full = static_cast<std::int64_t>(page.size()) >= BrowserModel::filesPage;
    files.insert(files.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    truncated = full;
    if (!full || static_cast<std::int64_t>(files.size()) >= BrowserModel::maxFilesShown) break;
  }
  co_return files;
}

}  // namespace

// A binary search, so expansions_ must stay sorted by setIndex with one entry per set. The pointer
// leads into the vector and must not be kept across a wait or a change to expansions_.
const BrowserExpansion* BrowserModel::expansionOf(std::int64_t setIndex) const {
  const auto at = std::lower_bound(expansions_.begin(), expansions_.end(), setIndex,
                                   [](const Expansion& e, std::int64_t index) { return e.setIndex < index; });
  return at != expansions_.end() && at->setIndex == setIndex ? &*at : nullptr;
}

bool BrowserModel::isExpanded(std::int64_t setIndex) const { return expansionOf(setIndex) != nullptr; }

std::int64_t BrowserModel::rowsUnder(std::int64_t setIndex) const {
  const auto* e = expansionOf(setIndex);
  return e ? e->rows() : 0;
}

// A set's table row is its index plus the rows opened above it. With set 2 open on 3 rows and set
// 5 on 4, set 5 stands at row 5 + 3 = 8 and set 6 at 6 + 7 = 13. Stopping early relies on the sort
// order.
std::int64_t BrowserModel::displayIndex(std::int64_t setIndex) const {
  std::int64_t display = setIndex;
  for (const auto& e : expansions_) {
    if (e.setIndex >= setIndex) break;
    display += e.rows();
  }
  return display;
}

const std::vector<FileRow>& BrowserModel::files(std::int64_t setIndex) const {
  for (const auto& e : expansions_) {
    if (e.setIndex == setIndex) return e.files();
  }
  // A set that is not open gets this shared empty list, so the returned reference never points at
  // a temporary.
  static const std::vector<FileRow> none;
  return none;
}

bool BrowserModel::isTitle(std::int64_t setIndex) const {
  for (const auto& e : expansions_) {
    if (e.setIndex == setIndex) return e.title;
  }
  return false;
}

bool BrowserModel::filesTruncated(std::int64_t setIndex) const {
  for (const auto& e : expansions_) {
    if (e.setIndex == setIndex) return e.truncated;
  }
  return false;
}

std::optional<std::string> BrowserModel::truncatedSetName() const {
  for (const auto& e : expansions_) {
    if (e.truncated) return e.set.name;
  }
  return std::nullopt;
}

bool BrowserModel::showsTitles() const {
  const auto& b = band_.get();
  return b && b->titles;
}

Task<void> BrowserModel::expand(std::int64_t setIndex) {
  // Keeps the model alive while the coroutine waits; the caller may let go of it meanwhile.
  const auto self = shared_from_this();
  if (isExpanded(setIndex)) co_return;
  const auto row = setRow(setIndex, true);
  if (!row) co_return;
  co_await loadExpansion(setIndex, *row, generation_);
  raiseStructure();
}

void BrowserModel::collapse(std::int64_t setIndex) {
  const auto at = std::find_if(expansions_.begin(), expansions_.end(),
                               [&](const Expansion& e) { return e.setIndex == setIndex; });
  if (at == expansions_.end()) return;
  expansions_.erase(at);
  // The lines under the set are gone, so selected files and posts of it are dropped; the set's own
  // selection stays.
  dropSelected([&](const Item& item) { return item.kind != Item::Kind::set && item.index == setIndex; });
  raiseStructure();
}

Task<void> BrowserModel::toggle(std::int64_t setIndex) {
  if (isExpanded(setIndex)) {
    collapse(setIndex);
  } else {
    co_await expand(setIndex);
  }
}

// Reads the listing into a local expansion first and touches expansions_ only after the last wait.
// A failure leaves the set closed and puts a message in errorText_; a listing that came too late
// is dropped without one.
Task<void> BrowserModel::loadExpansion(std::int64_t setIndex, SetRow row, std::int64_t generation) {
  auto source = engine_;
  if (!source) co_return;
  // shiftHeld raises pageEpoch_ when the band shifts, because setIndex then names another set. The
  // generation does not change on such a move, so both numbers are compared after the read.
  const std::int64_t epoch = pageEpoch_;
  const bool movingBefore = moving_ != nullptr;
  Expansion expansion{setIndex, row, nullptr, false, false, nullptr};
  std::exception_ptr failure;
  if (row.posts >= 2 && handle_) {
    std::optional<BrowserSource::TitlePosts> posts;
    try {
      posts = co_await source->titlePosts(*handle_, setIndex, maxFilesShown);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      errorText_.set("The posts of “" + row.name + "” could not be listed. " + plimsaMessage(failure));
      co_return;
    }
    if (!posts) co_return;
    std::vector<Line> lines;
    lines.reserve(posts->posts.size());
    for (auto& post : posts->posts) lines.push_back(Line::ofPost(std::move(post), false));
    // The source tells the full count beside the posts it returns: 500 lines out of a count of 700
    // mark the title as truncated, 700 out of 700 do not.
    expansion.truncated = static_cast<std::int64_t>(lines.size()) < posts->count;
    expansion.title = true;
    expansion.lineList = std::make_shared<const std::vector<Line>>(std::move(lines));
  } else {
    try {
      expansion.fileList = std::make_shared<const std::vector<FileRow>>(co_await listFiles(source, row.id, expansion.truncated));
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (failure) {
      errorText_.set("The files of “" + row.name + "” could not be listed. " + plimsaMessage(failure));
      co_return;
    }
  }
  // Two openings of the same set can overlap while they read. The first to land wins and the
  // isExpanded test drops the second, which keeps one entry per set. A listing begun during a band
  // move is dropped too, since its index may belong to either side of the move.
  if (generation != generation_ || epoch != pageEpoch_ || movingBefore || moving_ || isExpanded(setIndex)) co_return;
  expansions_.push_back(std::move(expansion));
  // Restores the order that expansionOf, displayIndex and selectionAllowsGrowth depend on.
  std::stable_sort(expansions_.begin(), expansions_.end(),
                   [](const Expansion& a, const Expansion& b) { return a.setIndex < b.setIndex; });
}

Task<void> BrowserModel::togglePost(std::int64_t setIndex, std::int64_t line) {
  const auto self = shared_from_this();
  auto source = engine_;
  // Looked up again after the wait, because expansions_ may have been changed or reallocated and
  // the earlier pointer would dangle.
  const auto find = [this, setIndex]() -> Expansion* {
    for (auto& e : expansions_) {
      if (e.setIndex == setIndex) return &e;
    }
    return nullptr;
  };
  Expansion* e = find();
  if (!source || !e || !e->title || line < 0 || line >= static_cast<std::int64_t>(e->lines().size()) ||
      !e->lines()[static_cast<std::size_t>(line)].isPost) {
    co_return;
  }
  // Works on a copy: the shared list is const, so a changed list replaces it whole at the end.
  auto lines = e->lines();
  auto& post = lines[static_cast<std::size_t>(line)];
  const std::int64_t postID = post.post.id;
  if (post.open) {
    post.open = false;
    // A post's files stand directly below it and carry its id, so the run to erase ends at the
    // next post or at the first line with another postID.
    auto from = lines.begin() + line + 1;
    auto to = from;
    while (to != lines.end() && !to->isPost && to->postID == postID) ++to;
    lines.erase(from, to);
  } else {
    const std::int64_t generation = generation_;
    const std::int64_t epoch = pageEpoch_;
    // Another post of this title may be opened or closed during the read, which would move the
    // line. A different line count shows that, and the files are then dropped.
    const std::size_t before = lines.size();
    std::vector<FileRow> files;
    try {
      bool truncated = false;
      files = co_await listFiles(source, postID, truncated);
    } catch (const std::exception&) {
      co_return;
    }
    e = find();
    if (generation != generation_ || epoch != pageEpoch_ || !e || e->lines().size() != before) co_return;
    lines = e->lines();
    lines[static_cast<std::size_t>(line)].open = true;
    std::vector<Line> added;
    for (auto& file : files) added.push_back(Line::ofFile(std::move(file), postID));
    lines.insert(lines.begin() + line + 1, added.begin(), added.end());
  }
  e->lineList = std::make_shared<const std::vector<Line>>(std::move(lines));
  dropSelected([&](const Item& item) {
    return item.kind != Item::Kind::set && item.index == setIndex && item.offset > line;
  });
  raiseStructure();
}

Task<void> BrowserModel::setByTitle(bool byTitle) {
  if (byTitle == byTitle_.peek()) co_return;
  byTitle_.set(byTitle);
  // With no group open there is no list to rebuild, so the new value is just stored.
  if (groupID_.peek()) co_await rebuildList(false, false);
}

}  // namespace plimsa::ui
