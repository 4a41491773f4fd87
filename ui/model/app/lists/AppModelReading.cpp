// AppModel: the article reader's commands: when reading applies, opening the selection,
// following the selection a moment after it moved while the reader is open, stepping to the
// next or previous row or post, and acting on a file attached to the article shown.
#include <chrono>

#include "core/base/Error.h"
#include "core/engine/Engine.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {
namespace {

// Turns what is selected, a list row or a text post, into a reader source and brings it into the
// article reader. Reading on command opens at once, while followSelection waits a moment first, so
// that quick moves through the list open only the row they end on. Stepping moves the selection
// and then goes through the same follow, except where the selection did not land on the expected
// row. A pending follow is known by followTarget_ and followTask_, which are set and cleared
// together. A file attached to the shown article is either downloaded through its set or file, or
// saved directly for a text post.
ReaderModel::Source readerSourceOf(const BrowserModel::Item& item) {
  if (item.kind == BrowserModel::Item::Kind::file) return ReaderModel::Source::ofFile(item.file());
  // A post line opens its whole set.
  return ReaderModel::Source::ofSet(item.set());
}

}  // namespace

bool AppModel::sheetIsUp() const {
  return showPreviewSheet.get() || showFirstRun.get() || showAddGroup.get() || showServerSetup.get() ||
         showOtherAmount.get() || showFetchDates.get() || showGoToDate.get() || showListDates.get() ||
         showHeaderCounts.get() || showClearOlder.get() || pendingLargeFetch.get().has_value() ||
         alert.get().has_value() || sheetCount.get() >= 1 || pendingRemoval.get().has_value() ||
         pendingRedownload.get().has_value() || pendingGone.get().has_value() || !duplicateNZBs_.get().empty() ||
         downloads_->questionIsUp();
}

// Takes exactly one selected row in the list, while currentReaderSource accepts several and uses
// the first. So a wide selection cannot start reading, but an open reader can still follow it.
bool AppModel::canReadArticle() const {
  if (!engine_.get() || sheetIsUp() || !showsList()) return false;
  if (showsTextPosts()) return textPosts_->selectedPost().has_value();
  return browser_->selection().size() == 1;
}

std::optional<ReaderModel::Source> AppModel::currentReaderSource() const {
  if (!showsList()) return std::nullopt;
  if (showsTextPosts()) {
    const auto post = textPosts_->selectedPost();
    const auto& group = textPosts_->groupID();
    if (!post || !group) return std::nullopt;
    return ReaderModel::Source::ofText(*post, *group);
  }
  const auto& selection = browser_->selection();
  if (selection.empty()) return std::nullopt;
  return readerSourceOf(selection.front());
}

Task<void> AppModel::readArticle() {
  // Holds the model alive until the coroutine ends, since the caller may let go of it during an
  // await.
  const auto keep = shared_from_this();
  if (!parts_.engine || !canReadArticle()) co_return;
  // A follow still waiting would otherwise open its own target over the one asked for here.
  stopFollowing();
  const auto link = parts_.link;
  if (showsTextPosts()) {
    const auto post = textPosts_->selectedPost();
    const auto& group = textPosts_->groupID();
    if (!post || !group) co_return;
    co_await reader_->open(ReaderModel::Source::ofText(*post, *group), link);
    co_return;
  }
  co_await reader_->open(readerSourceOf(browser_->selection().front()), link);
}

// Returns the task that will bring the selection into the reader, or an empty one when there is
// nothing to wait for: the reader is closed, no source is selected or the article is already
// shown.
ModelTask AppModel::followSelection() {
  const auto source = currentReaderSource();
  if (!reader_->isOpen() || !parts_.engine || !source) {
    stopFollowing();
    return {};
  }
  const auto id = source->identity();
  // The same target is already on its way: its task is handed back, so repeated calls do not start
  // the delay again.
  if (followTarget_ == id && followTask_) return followTask_;
  // The selection came back to the article shown, so a follow still waiting for some other row is
  // dropped.
  if (const auto& shown = reader_->source(); shown && shown->identity() == id) {
    stopFollowing();
    return {};
  }
  // Each new target restarts the wait. If the selection moves to A and then to B within
  // followDelay, the wait for A is cancelled and only B is opened.
  if (followTask_) followTask_.cancel();
  followTarget_ = id;
  const auto delay = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(followDelay));
  // Only a weak pointer is captured, so a waiting follow does not keep the model alive.
  followTask_ = ModelTask::start(
      runtime_.main, [weak = weak_from_this(), source = *source, id, delay, link = parts_.link,
                      clock = runtime_.clock, main = runtime_.main](CancelToken token) -> Task<void> {
        if (delay > Clock::Duration::zero()) {
          try {
            co_await clock->sleepFor(delay, token);
          } catch (const Cancelled&) {
            // A newer target took over; it ends below.
          }
        }
        {
          const auto self = weak.lock();
          // A cancelled sleep arrives here too. The target is compared besides the token, because
          // the selection or the reader may have changed during the wait.
          if (!self || token.cancelled() || !self->reader_->isOpen() || self->followTarget_ != id) co_return;
        }
        // The open runs in a task of its own, so a later follow does not break off an open
        // that has begun.
        const auto opening = ModelTask::start(main, [weak, source, link](CancelToken) -> Task<void> {
          const auto self = weak.lock();
          if (!self) co_return;
          const auto reader = self->reader_;
          co_await reader->open(source, link);
        });
        co_await opening.finish();
        const auto self = weak.lock();
        // Cleared only while the target is still this one; a newer follow has stored its own
        // target and task, which must stay.
        if (self && self->followTarget_ == id) {
          self->followTarget_.reset();
          self->followTask_ = ModelTask();
        }
      });
  return followTask_;
}

// Resetting the target also stops a follow that has finished its sleep but not yet passed its
// check. An open already begun runs on.
void AppModel::stopFollowing() {
  if (followTask_) followTask_.cancel();
  followTask_ = ModelTask();
  followTarget_.reset();
}

Task<void> AppModel::readTextPost(TextPost post) {
  const auto keep = shared_from_this();
  if (!parts_.engine) co_return;
  // The posts' own group comes first; the sidebar's group stands in when the posts model has none.
  std::optional<std::int64_t> group = textPosts_->groupID();
  if (!group) {
    if (const auto selected = selectedGroup()) group = selected->id;
  }
  if (!group) co_return;
  const auto& posts = textPosts_->posts();
  for (std::size_t i = 0; i < posts.size(); ++i) {
    // Finds the post by article number to move the selection to it. A post that is not in the list
    // is still opened, with the selection left alone.
    if (posts[i].artnum != post.artnum) continue;
    if (textPosts_->selected() != static_cast<std::int64_t>(i)) textPosts_->setSelected(static_cast<std::int64_t>(i));
    textPosts_->noteSelectionMoved();
    break;
  }
  co_await reader_->open(ReaderModel::Source::ofText(std::move(post), *group), parts_.link);
}

Task<void> AppModel::stepArticle(std::int64_t by) {
  const auto keep = shared_from_this();
  if (!parts_.engine || !reader_->isOpen() || !showsList()) co_return;
  if (showsTextPosts()) {
    if (co_await textPosts_->step(by)) {
      if (const auto task = followSelection()) co_await task.finish();
    }
    co_return;
  }
  const auto rows = browser_->selectedDisplayRows();
  // Steps count from the edge of the selection that faces the direction. With rows 3 to 5
  // selected, 1 goes to row 6 and -1 to row 2. With nothing selected in 10 rows, the anchors are
  // -1 and 10, so 1 goes to row 0 and -1 to row 9.
  std::int64_t anchor = 0;
  if (by < 1) {
    anchor = rows.empty() ? browser_->rowCount() : rows.ranges().front().first;
  } else {
    anchor = rows.empty() ? -1 : rows.last().value_or(-1);
  }
  const std::int64_t target = anchor + by;
  if (target < 0 || target >= browser_->rowCount()) co_return;
  auto row = browser_->row(target, true);
  // A set row may not be loaded yet; without it there is no source to open, and the selection
  // stays where it was.
  if (row.kind == BrowserModel::Row::Kind::set && !row.set) {
    row.set = co_await browser_->loadSetRow(row.index);
    if (!row.set) co_return;
  }
  const auto source = row.kind == BrowserModel::Row::Kind::file && row.file ? ReaderModel::Source::ofFile(*row.file)
                                                                            : ReaderModel::Source::ofSet(row.set.value_or(SetRow{}));
  browser_->selectStepped(target);
  const auto& selection = browser_->selection();
  // When the selection does not match the row stepped to, following it would open something else,
  // so the row's source is opened directly and without the delay.
  if (selection.empty() || readerSourceOf(selection.front()).identity() != source.identity()) {
    co_await reader_->open(source, parts_.link);
    co_return;
  }
  if (const auto task = followSelection()) co_await task.finish();
}

Task<void> AppModel::downloadFromArticle(ArticleBinary binary) {
  const auto keep = shared_from_this();
  if (!parts_.engine) co_return;
  const auto& shown = reader_->source();
  if (!shown) co_return;
  // A copy, so the whole command works on the article shown when it began.
  const auto source = *shown;
  switch (source.which) {
    case ReaderModel::Source::Case::set:
      co_await download({source.set.id}, {}, true);
      co_return;
    case ReaderModel::Source::Case::file:
      co_await download({}, {source.file.id}, true);
      co_return;
    case ReaderModel::Source::Case::text:
      break;
  }
  const auto& folder = settings_->downloadFolder.peek();
  if (!folder) {
    alert.set("Choose a download folder in Settings first.");
    co_return;
  }
  std::string written;
  std::exception_ptr failure;
  try {
    written = co_await commands()->saveFile(std::move(binary), *folder);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    alert.set("The file could not be saved. " + plimsaMessage(failure, nullptr));
    co_return;
  }
  // Cuts the path down to its last part for the note: "/a/b.jpg" gives "b.jpg". Trailing slashes
  // go first, or "/a/b/" would leave an empty name.
  std::string name = written;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  flash_.set("Saved " + name + " in the download folder.");
}

}  // namespace plimsa::ui
