// The downloads list's order, the waiting places of running downloads and the counts.
#include <algorithm>
#include <numeric>

#include "core/base/text/NameOrder.h"
#include "ui/model/base/Figures.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/downloads/RowStates.h"

namespace plimsa::ui {
namespace {

using RowStates::isBusy;
using RowStates::isFinished;

// The "State" order: what runs first, what is done and needs nothing last.
int stateRank(const DownloadRow& row) {
  switch (row.state) {
    case DownloadState::running: return 0;
    case DownloadState::queued: return 1;
    case DownloadState::waitingForDoor: return 2;
    case DownloadState::paused: return 3;
    case DownloadState::failed: return 6;
    case DownloadState::cancelled: return 7;
    case DownloadState::done:
    case DownloadState::doneDamaged: break;
  }
  // Only done and doneDamaged leave the switch. With no step running, a done row whose stage is
  // none or finished ranks 8, behind even failed (6) and cancelled (7). Anything else, such as
  // doneDamaged, ranks 5 and so stays ahead of the failures.
  if (RowStates::stepRuns(row.stage)) return 4;
  if (row.state == DownloadState::done && (row.stage == PostStage::none || row.stage == PostStage::finished)) return 8;
  return 5;
}

// The "Queue Order": the queue itself, then what failed or was cancelled, then what is done.
int queueGroup(DownloadState state) {
  switch (state) {
    case DownloadState::queued:
    case DownloadState::running:
    case DownloadState::paused:
    case DownloadState::waitingForDoor: return 0;
    case DownloadState::cancelled:
    case DownloadState::failed: return 1;
    case DownloadState::done:
    case DownloadState::doneDamaged: return 2;
  }
  return 1;
}

// Needs only operator<, so it serves dates, sizes, ranks and fractions alike, and it cannot
// overflow as a subtraction of two large values could.
template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares by the chosen column alone and ignores the direction. A 0 means a tie, which ordered()
// then settles.
int primary(const DownloadRow& a, const DownloadRow& b, DownloadSort sort) {
  switch (sort) {
    case DownloadSort::dateAdded: return threeWay(a.createdAt, b.createdAt);
    case DownloadSort::name: return NameOrder::compare(a.title, b.title);
    case DownloadSort::size: return threeWay(a.bytesTotal, b.bytesTotal);
    case DownloadSort::state: return threeWay(stateRank(a), stateRank(b));
    case DownloadSort::progress: return threeWay(DownloadsModel::fraction(a), DownloadsModel::fraction(b));
    case DownloadSort::queue: {
      const int group = threeWay(queueGroup(a.state), queueGroup(b.state));
      // The queue key counts only inside one group: a failed row with key 1 still comes after a
      // queued row with key 50.
      return group != 0 ? group : threeWay(a.queueKey, b.queueKey);
    }
  }
  return 0;
}

// A total of zero or less gives 0 instead of a division by zero, and the clamp holds a count that
// runs past its total: 50 of 200 is 0.25, 120 of 100 is 1.
double share(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace

void DownloadsModel::setSort(DownloadSort sort, bool ascending) {
  sort_.set(sort);
  sortAscending_.set(ascending);
  resort();
}

// Choosing the current column again flips its direction; another column starts with its own first
// direction. The rows are sorted before onSortChanged runs, so a listener finds the new order in
// place. setSort() sorts without that call.
void DownloadsModel::choose(DownloadSort sort) {
  if (sort == sort_.peek()) {
    sortAscending_.set(!sortAscending_.peek());
  } else {
    sort_.set(sort);
    sortAscending_.set(DownloadSorts::ascendingFirst(sort));
  }
  resort();
  if (onSortChanged) onSortChanged(sort_.peek(), sortAscending_.peek());
}

// The id breaks ties, so rows with equal keys keep a fixed order between sorts. Equal rows must
// give false both ways, as std::sort demands; that is why descending tests c > 0 and not "not
// less". The tie turns with the direction too: ids 4 and 9 with the same date come as 9, 4 when
// descending.
bool DownloadsModel::ordered(const DownloadRow& a, const DownloadRow& b) const {
  int c = primary(a, b, sort_.peek());
  if (c == 0) c = threeWay(a.id, b.id);
  return sortAscending_.peek() ? c < 0 : c > 0;
}

// Compares the id and each stored field, not only the chosen column, so one set of keys serves
// every order that uses them. State is among them because the queue order groups by it. The size
// test has to come first, since the keys are read by row index.
bool DownloadsModel::sortKeysMatch(const std::vector<std::size_t>* changed) const {
  const auto& list = rows_.peek();
  if (sortKeys_.size() != list.size()) return false;
  const auto same = [&](std::size_t i) {
    const auto& key = sortKeys_[i];
    const auto& row = list[i];
    return key.id == row.id && key.createdAt == row.createdAt && key.bytesTotal == row.bytesTotal &&
           key.queueKey == row.queueKey && key.state == row.state && key.title == row.title;
  };
  // The keys matched the rows before; only the rows that changed can differ now.
  if (changed) return std::all_of(changed->begin(), changed->end(), same);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!same(i)) return false;
  }
  return true;
}

// Null means that no one knows which rows changed, so all of them are compared.
void DownloadsModel::resort() { resortAfter(nullptr); }

// Brings sortedRows_ in line with rows_, by swapping values in place or by a full sort. The
// indexes in changed refer to rows_ and must name each row that differs: on the quick path a row
// left out would keep its old values on show.
void DownloadsModel::resortAfter(const std::vector<std::size_t>* changed) {
  const auto sort = sort_.peek();
  const bool ascending = sortAscending_.peek();
  // These two orders are computed from the stage and the progress counts, which sortKeys_ does not
  // hold, so they are sorted in full each time.
  const bool moving = sort == DownloadSort::state || sort == DownloadSort::progress;
  const auto& list = rows_.peek();

  // Nothing an order depends on has moved: the rows keep their places and only their
  // values are swapped in, where they changed.
  if (!moving && sortedBy_ == sort && sortedAscending_ == ascending && sortedRows_.peek().size() == list.size() &&
      sortedOrder_.size() == list.size() && sortKeysMatch(changed)) {
    // Places are positions in sortedRows_, not row indexes. sortedOrder_ leads from position to
    // row and sortedPlace_ back. With rows shown as 2, 0, 1 they hold {2, 0, 1} and {1, 2, 0}; a
    // change in row 2 gives place 0, and place 0 is filled from row 2 again.
    std::vector<std::size_t> places;
    if (changed) {
      for (const auto i : *changed) places.push_back(sortedPlace_[i]);
    } else {
      const auto& shown = sortedRows_.peek();
      for (std::size_t at = 0; at < shown.size(); ++at) {
        if (!(shown[at] == list[sortedOrder_[at]])) places.push_back(at);
      }
    }
    if (places.empty()) return;
    sortedRows_.modify([&](std::vector<DownloadRow>& rows) {
      for (const auto at : places) rows[at] = list[sortedOrder_[at]];
    });
    return;
  }

  // The keys follow the order of rows_, not the sorted order, because sortKeysMatch() compares
  // them index by index. State and progress leave them empty.
  sortKeys_.clear();
  if (!moving) {
    sortKeys_.reserve(list.size());
    for (const auto& row : list) {
      sortKeys_.push_back({row.id, row.createdAt, row.title, row.bytesTotal, row.queueKey, row.state});
    }
  }
  sortedBy_ = sort;
  sortedAscending_ = ascending;
  // Indexes are sorted instead of rows: this spares moving whole rows about, and the result is the
  // very map the quick path needs later.
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ordered(list[a], list[b]); });
  std::vector<DownloadRow> sorted;
  sorted.reserve(list.size());
  sortedPlace_.assign(list.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at) {
    sorted.push_back(list[order[at]]);
    sortedPlace_[order[at]] = at;
  }
  // Moved only after the loop above has read it. Both maps are complete before set() hands out the
  // rows they describe.
  sortedOrder_ = std::move(order);
  sortedRows_.set(std::move(sorted));
}

// Gives a place in line to running downloads that get no data while another one does. The pointers
// lead into rows_, which must not change before the function ends; only waitingPlaces_ is written
// here.
void DownloadsModel::refreshWaitingPlaces() {
  std::vector<const DownloadRow*> running;
  for (const auto& row : rows_.peek()) {
    if (row.state == DownloadState::running) running.push_back(&row);
  }
  std::sort(running.begin(), running.end(), [](const DownloadRow* a, const DownloadRow* b) {
    return a->queueKey != b->queueKey ? a->queueKey < b->queueKey : a->id < b->id;
  });
  const auto& speeds = speeds_.peek();
  // A download without an entry in the speeds counts as getting nothing.
  const auto fast = [&](std::int64_t id) {
    const auto it = speeds.find(id);
    return it != speeds.end() && it->second > 0;
  };
  std::map<std::int64_t, WaitingPlace> places;
  // A download waits its turn only while another one gets data.
  if (running.size() >= 2 && std::any_of(running.begin(), running.end(), [&](const DownloadRow* row) {
        return fast(row->id);
      })) {
    const int of = static_cast<int>(running.size());
    // Starts at 1 because the first in line waits for no one, even at speed 0. With three running
    // at speeds 0, 500 and 0, only the last gets a place: 3 of 3.
    for (std::size_t i = 1; i < running.size(); ++i) {
      if (!fast(running[i]->id)) places[running[i]->id] = {static_cast<int>(i) + 1, of};
    }
  }
  waitingPlaces_.set(std::move(places));
}

std::optional<WaitingPlace> DownloadsModel::waitingPlace(const DownloadRow& row) const {
  const auto& places = waitingPlaces_.get();
  const auto it = places.find(row.id);
  if (it == places.end()) return std::nullopt;
  return it->second;
}

// Progress starts over once the download itself is finished: from then on it measures the step. A
// finished row that is repairing, with 30 of 120 done, gives 0.25 although its bytes are all
// there. Stages not named here count as complete.
double DownloadsModel::fraction(const DownloadRow& row) {
  if (!isFinished(row.state)) return share(row.bytesDone, row.bytesTotal);
  switch (row.stage) {
    case PostStage::waiting: return 0;
    case PostStage::checking:
    case PostStage::repairing:
    case PostStage::unpacking: return share(row.stageDone, row.stageTotal);
    default: return 1;
  }
}

bool DownloadsModel::hasFailures(const DownloadRow& row) {
  return isFinished(row.state) && figures::add(row.filesDamaged, row.filesFailed) >= 1;
}

// The failures cannot be worked on while a step is still running on the same download.
bool DownloadsModel::canWorkOnFailures(const DownloadRow& row) {
  return hasFailures(row) && !RowStates::stepRuns(row.stage);
}

// Returns a copy, so the caller's row stays valid when the list is replaced.
std::optional<DownloadRow> DownloadsModel::row(std::int64_t id) const {
  for (const auto& row : rows_.get()) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

namespace {

template <class Test>
int countOf(const std::vector<DownloadRow>& rows, Test test) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), test));
}

}  // namespace

// The counts overlap: waitingForDoor is active here and also paused in pausedCount(). One running
// and one waitingForDoor row give 2 active, 1 running and 1 paused, so the numbers must not be
// added up.
int DownloadsModel::activeCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) {
    return row.state == DownloadState::queued || row.state == DownloadState::running ||
           row.state == DownloadState::waitingForDoor;
  });
}

int DownloadsModel::runningCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) {
    return row.state == DownloadState::queued || row.state == DownloadState::running;
  });
}

int DownloadsModel::pausedCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) {
    return row.state == DownloadState::paused || row.state == DownloadState::waitingForDoor;
  });
}

int DownloadsModel::postCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) { return isFinished(row.state) && isBusy(row.stage); });
}

// The same test that gives rank 8 in stateRank(); a doneDamaged row is not counted.
int DownloadsModel::finishedCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) {
    return row.state == DownloadState::done && (row.stage == PostStage::none || row.stage == PostStage::finished);
  });
}

// Cancelled rows count as failed here, and askClearFailed() puts this number in its question.
int DownloadsModel::failedCount() const {
  return countOf(rows_.get(), [](const DownloadRow& row) {
    return row.state == DownloadState::cancelled || row.state == DownloadState::failed;
  });
}

double DownloadsModel::totalSpeed() const {
  double sum = 0;
  for (const auto& [id, speed] : speeds_.get()) sum += speed;
  return sum;
}

// Only running rows count, not queued or paused ones. A row that has more bytes than its total is
// skipped instead of lowering the sum: 40 of 100 and 50 of 30 leave 60.
std::int64_t DownloadsModel::bytesLeft() const {
  std::int64_t sum = 0;
  for (const auto& row : rows_.get()) {
    if (row.state != DownloadState::running) continue;
    const auto left = figures::subtract(row.bytesTotal, row.bytesDone);
    if (left > 0) sum = figures::add(sum, left);
  }
  return sum;
}

}  // namespace plimsa::ui
