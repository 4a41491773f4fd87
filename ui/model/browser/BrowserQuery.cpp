// Search, filter and sort: the query a list is opened with, the notes about filters and
// orders a band cannot apply yet, and the watch that polls an order being prepared and
// reopens the list once it is ready.
#include <ctime>

#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/order/ArchiveSorts.h"
#include "ui/model/browser/BrowserBusy.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {
namespace {

// The start of the local day that holds `moment`, in whole seconds.
std::int64_t dayStart(std::int64_t moment) {
  const auto t = static_cast<std::time_t>(moment);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

SetQuery BrowserModel::currentQuery() const {
  SetQuery query;
  query.text = searchText.get();
  query.completeOnly = completeOnly.get();
  query.hasPar2 = hasPar2.get();
  query.hideGone = hideGone.get();
  if (const auto& k = kind.get()) query.kinds = {*k};
  if (const auto& from = dateFrom.get()) query.dateFrom = dayStart(*from);
  if (const auto& to = dateTo.get()) query.dateTo = dayStart(*to) + 86399;
  query.sort = sort_.get();
  query.ascending = ascending_.get();
  query.byTitle = byTitle_.get();
  return query;
}

bool BrowserModel::hasDateRange() const { return dateFrom.get().has_value() || dateTo.get().has_value(); }

bool BrowserModel::hasFilter() const {
  return !blank(searchText.get()) || completeOnly.get() || hasPar2.get() || hideGone.get() || kind.get().has_value() ||
         hasDateRange();
}

Task<void> BrowserModel::setSort(SetSort sort, bool ascending) {
  if (sort == sort_.peek() && ascending == ascending_.peek()) co_return;
  sort_.set(sort);
  ascending_.set(ascending);
  co_await rebuildList(false, false);
}

Task<void> BrowserModel::searchChanged() {
  if (appliedSearch_ == searchText.peek()) co_return;
  co_await rebuildList(false, false);
}

Task<void> BrowserModel::goTo(std::int64_t date) {
  // Dates are placed in archive lists only.
  if (!engine_ || !handle_ || !handle_->band || libraryBand_.peek()) co_return;
  std::optional<std::int64_t> position;
  try {
    position = co_await engine_->listPosition(*handle_, date);
  } catch (const std::exception&) {
    // The list stays where it is.
  }
  if (!position) co_return;
  jump(*position, 40);
  co_await pageSettled();
}

std::optional<std::string> BrowserModel::orderLine() const {
  const auto& b = band_.get();
  if (!b) return std::nullopt;
  if (b->titleLine) return b->titleLine;
  if (!b->naturalOrder) return std::nullopt;
  const auto order = ArchiveSortOrders::fromSetSort(sort_.get());
  if (b->orderFailed) return ArchiveSortWords::couldNotPrepare(order);
  return ArchiveSortWords::preparing(order, b->preparing);
}

std::optional<std::string> BrowserModel::filterNote() const {
  const auto& b = band_.get();
  if (!b) return std::nullopt;
  return b->notApplied;
}

std::int64_t BrowserModel::listCount() const {
  const auto& b = band_.get();
  return b ? b->total : setCount_.get();
}

bool BrowserModel::listsTitles() const {
  const auto& b = band_.get();
  return b && b->titles;
}

std::optional<std::string> BrowserModel::listCountText(std::int64_t count, bool titles) {
  if (count < 1) return std::nullopt;
  return titles ? countedText(count, "title", "titles") : countedText(count, "set", "sets");
}

std::optional<std::string> BrowserModel::listCountText() const { return listCountText(listCount(), listsTitles()); }

void BrowserModel::watchOrderAfterFetch() {
  if (!handle_ || !handle_->band || !engine_ || isOpening_.peek()) return;
  if (orderWatch_ && !orderWatch_->done()) return;
  startOrderWatch(*handle_, engine_, generation_, true);
}

void BrowserModel::startOrderWatch(const RowWindowHandle& handle, std::shared_ptr<BrowserSource> source,
                                   std::int64_t generation, bool afterFetch) {
  if (orderWatch_) {
    orderWatch_->cancel();
    orderWatch_.reset();
  }
  // After a fetch the engine prepares the band's files anew: what the band said when it was
  // opened no longer tells whether one is on its way.
  if (!handle.band || (!afterFetch && !handle.band->naturalOrder && !handle.band->titlesPending)) return;
  auto task = std::make_shared<BrowserTask>();
  orderWatch_ = task;
  task->start(
      main_,
      // The source (and its engine) is held only while it is asked: a watch waiting for its
      // next poll never keeps an engine that was let go.
      [](std::weak_ptr<BrowserModel> weak, std::shared_ptr<Clock> clock, std::weak_ptr<BrowserSource> weakSource,
         std::int64_t id, std::int64_t generation, CancelToken token) -> Task<void> {
        if (token.cancelled()) co_return;
        for (;;) {
          co_await browserPause(clock, std::max(orderPollSeconds, 0.01));
          RowWindowHandle handle;
          std::shared_ptr<BrowserSource> source;
          {
            const auto model = weak.lock();
            source = weakSource.lock();
            if (!model || !source || model->engine_ != source || model->generation_ != generation ||
                !model->handle_ || model->handle_->id != id || model->isOpening_.peek()) {
              co_return;
            }
            handle = *model->handle_;
          }
          const auto fresh = co_await source->bandInfo(handle);
          source.reset();
          const auto model = weak.lock();
          if (!fresh || !model || model->generation_ != generation) co_return;
          // The list switches to the prepared order or titles when they are ready, also
          // while it offers new posts: they are in the list it switches to.
          if (fresh->orderReady) {
            if (model->keepsSelectionWhole()) {
              co_await model->rebuildList(true, false);
            } else {
              // The order is there, but a rebuild now would lose the selection.
              model->waiting_.set(Waiting::changed());
              model->waitingAbove_ = false;
            }
            co_return;
          }
          model->band_.set(*fresh);
          if (fresh->orderFailed) co_return;
          if (!(fresh->naturalOrder || fresh->titlesPending) || token.cancelled()) co_return;
        }
      }(weak_from_this(), clock_, std::weak_ptr<BrowserSource>(source), handle.id, generation, task->token()));
}

}  // namespace plimsa::ui
