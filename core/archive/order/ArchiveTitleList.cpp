/*
 * Presents a title index and an archive list as one list of rows. A position is first mirrored if
 * the list is descending, then the index turns it into a title and its article numbers, and the
 * archive list turns those numbers into rows. The way back, from a number or a date to a position,
 * goes through the member index and its title and mirrors at the end. Making rows can raise
 * missing_, so those methods are not const.
 */
#include "core/archive/order/ArchiveTitleList.h"

#include <algorithm>
#include <unordered_set>

#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/headers/LikelyTitle.h"

namespace plimsa {
namespace {

// The listed row of exactly this number, if the list holds it.
std::optional<ArchiveListRow> listedRow(ArchiveList& list, std::int64_t number) {
  if (auto row = list.rowAtOrAfter(number)) return row;
  return list.row(number);
}

}  // namespace

ArchiveTitleList::ArchiveTitleList(std::shared_ptr<const ArchiveTitleIndex> index, std::shared_ptr<ArchiveList> list,
                                   std::int64_t group, ArchiveSortOrder order, bool ascending)
    : index_(std::move(index)), list_(std::move(list)), group_(group), order_(order), ascending_(ascending) {}

std::int64_t ArchiveTitleList::total() const { return index_->titleCount(); }

std::int64_t ArchiveTitleList::title(std::int64_t position) const {
  const auto n = index_->titleCount();
  // The index holds ascending sequences only, so descending order mirrors the position: with 10
  // titles, position 0 reads 9.
  return index_->title(ascending_ ? position : n - 1 - position, order_);
}

SetRow ArchiveTitleList::placeholder(std::int64_t number) {
  // Each call counts, so a missing post that is met again, also by the probes of land(), is added
  // again.
  ++missing_;
  SetRow row;
  row.id = ArchiveListRow::setID(group_, number);
  row.groupID = group_;
  row.name = ArchiveTitleWords::gone;
  row.kind = FileKind::other;
  row.posts = 1;
  return row;
}

SetRow ArchiveTitleList::memberRow(std::int64_t number) {
  if (const auto row = listedRow(*list_, number)) return row->setRow(group_);
  return placeholder(number);
}

SetRow ArchiveTitleList::titleRow(std::int64_t t) {
  const auto totals = index_->totals(t);
  // No totals means a single member, and the title's row is then simply that post's row.
  if (!totals) return memberRow(index_->number(index_->members(t).first));
  SetRow row;
  if (const auto rep = listedRow(*list_, totals->rep)) {
    row = rep->setRow(group_);
    row.name = ArchiveTitleBuilder::shownName(rep->row.subject, rep->row.from, rep->row.setTotal);
  } else {
    row = placeholder(totals->rep);
  }
  // The combined figures replace those of the representative post. They come from the index, so
  // they are right even over a placeholder, whose posts value of 1 is overwritten here.
  row.fileTotal = totals->fileTotal;
  row.filesSeen = totals->filesSeen;
  row.filesComplete = totals->filesComplete;
  row.par2Files = totals->par2Files;
  row.archiveFiles = totals->archiveFiles;
  row.bytes = totals->bytes;
  row.partsSeen = totals->partsSeen;
  row.partsTotal = totals->partsTotal;
  row.dateMin = totals->dateMin;
  row.dateMax = totals->dateMax;
  row.posts = totals->posts;
  return row;
}

std::vector<SetRow> ArchiveTitleList::rows(std::int64_t lower, std::int64_t upper) {
  const auto n = total();
  // Clamping keeps the loop on positions the index has: rows(-5, 3) gives positions 0 to 2, and a
  // reversed range gives no rows.
  lower = std::max<std::int64_t>(lower, 0);
  upper = std::min(upper, n);
  std::vector<SetRow> out;
  for (auto p = lower; p < upper; ++p) out.push_back(titleRow(title(p)));
  return out;
}

std::vector<std::int64_t> ArchiveTitleList::numbers(std::int64_t lower, std::int64_t upper) const {
  const auto n = total();
  lower = std::max<std::int64_t>(lower, 0);
  upper = std::min(upper, n);
  std::vector<std::int64_t> out;
  for (auto p = lower; p < upper; ++p) {
    const auto [first, end] = index_->members(title(p));
    for (auto m = first; m < end; ++m) out.push_back(index_->number(m));
  }
  return out;
}

ArchiveTitleList::Posts ArchiveTitleList::posts(std::int64_t position, std::int64_t limit) {
  const auto [first, end] = index_->members(title(position));
  std::vector<std::int64_t> numbers;
  for (auto m = first; m < end; ++m) numbers.push_back(index_->number(m));
  std::ranges::sort(numbers, std::greater<>());
  Posts out;
  // The count covers the whole title whatever the limit: five members with a limit of 2 give two
  // rows and a count of 5. A negative limit gives no rows.
  out.count = end - first;
  const auto kept = std::min<std::int64_t>(std::max<std::int64_t>(limit, 0), static_cast<std::int64_t>(numbers.size()));
  for (std::int64_t i = 0; i < kept; ++i) out.rows.push_back(memberRow(numbers[static_cast<std::size_t>(i)]));
  return out;
}

// Resolves all numbers together, so the index is asked once for members and once for places,
// however many numbers there are. Numbers sharing a title share its place, and a number the index
// lacks is left out of the result.
std::unordered_map<std::int64_t, std::int64_t> ArchiveTitleList::positions(const std::vector<std::int64_t>& numbers) const {
  const auto n = total();
  const auto members = index_->membersOfNumbers({numbers.begin(), numbers.end()});
  std::unordered_map<std::int64_t, std::int64_t> titleOf;
  std::unordered_set<std::int64_t> titles;
  for (const auto& [number, member] : members) {
    const auto t = index_->titleOfMember(member);
    titleOf[number] = t;
    titles.insert(t);
  }
  const auto places = index_->positions(titles, order_);
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& [number, t] : titleOf) {
    if (const auto found = places.find(t); found != places.end()) {
      out[number] = ascending_ ? found->second : n - 1 - found->second;
    }
  }
  return out;
}

std::optional<std::int64_t> ArchiveTitleList::position(std::int64_t number) const {
  const auto found = positions({number});
  if (const auto at = found.find(number); at != found.end()) return at->second;
  return std::nullopt;
}

std::optional<std::int64_t> ArchiveTitleList::land(std::int64_t date) {
  const auto n = total();
  if (n < 1) return std::nullopt;
  // In other orders the dates do not follow the positions, so the archive list picks the post and
  // its article number leads to the title.
  if (order_ != ArchiveSortOrder::date) {
    const auto landing = list_->land(date);
    if (!landing.position) return std::nullopt;
    const auto p = *landing.position;
    const auto numbers = list_->sorted() ? list_->sortedNumbers(p, p + 1) : list_->unitNumbers(p, p + 1);
    if (numbers.empty()) return std::nullopt;
    return position(numbers.front());
  }
  // The search needs the date order to ascend by each title's newest date. Ascending, it finds the
  // first title with newest >= date; descending, the first with newest < date, and the result is
  // the one before it. For newest dates 9, 7, 7, 4 and date 7, lo ends at 3 and position 2 is
  // returned.
  std::int64_t lo = 0, hi = n;
  while (lo < hi) {
    const auto mid = lo + (hi - lo) / 2;
    const auto newest = titleRow(title(mid)).dateMax;
    if (ascending_ ? newest >= date : newest < date) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // A date beyond either end still lands on a title: the last one when ascending, the first one
  // when descending.
  if (ascending_) return std::min(lo, n - 1);
  return lo < 2 ? 0 : lo - 1;
}

namespace ArchiveTitleWords {

using ArchiveSortWords::percentPart;

std::string preparing(std::optional<double> share) {
  return "Grouping by title is being prepared" + percentPart(share) + ". Until then, posts are listed one by one.";
}

std::string newPosts(std::optional<double> share) {
  return "New posts are being grouped by title" + percentPart(share) + ". They show when that is done.";
}

}  // namespace ArchiveTitleWords

}  // namespace plimsa
