/*
 * Rebuilds one archived post from its lead article number. The lead's row is read first, the set's
 * totals then give the range of numbers to search, and the rows in it that refer back to the lead
 * are assembled into files. All rows come through one loader that reads stretches of 8192 numbers,
 * merges stored with staged rows and applies refiled facts. Block infos, headers, set totals and
 * stretches are kept between calls, so reading leads in ascending order reuses them.
 */
#include "core/archive/read/ArchivePostReader.h"

#include <limits>

#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/store/RefiledFacts.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/headers/LikelyTitle.h"

namespace plimsa {
namespace {

constexpr std::int64_t kSpan = 8192;
// Clears the low 13 bits to give the start of a number's stretch: 20000 becomes 16384.
constexpr std::int64_t kPostStretchMask = ~(kSpan - 1);
constexpr std::int64_t kLastStretch = std::numeric_limits<std::int64_t>::max() & kPostStretchMask;

bool isFilePart(std::uint8_t kind) noexcept {
  return kind == static_cast<std::uint8_t>(ArchiveKind::part) || kind == static_cast<std::uint8_t>(ArchiveKind::file);
}

}  // namespace

ArchivePostReader::ArchivePostReader(std::shared_ptr<ArchiveStore> store, std::int64_t group)
    : store_(std::move(store)), group_(group) {}

// An empty answer is kept too, so a block the store does not have is looked up once.
std::optional<ArchiveStore::BlockInfo> ArchivePostReader::blockInfo(std::int64_t id) {
  if (const auto it = blocks_.find(id); it != blocks_.end()) return it->second;
  auto info = store_->block(id);
  blocks_.emplace(id, info);
  return info;
}

std::shared_ptr<const std::vector<ArchiveRow>> ArchivePostReader::subRows(std::int64_t base) {
  if (const auto it = cache_.find(base); it != cache_.end()) return it->second;
  std::vector<ArchiveRow> rows;
  // A block covers 65536 numbers in eight stretches. Base 81920 is block 1, and its bits 13 to 15
  // give sub-block 2.
  const std::int64_t id = base >> 16;
  if (const auto info = blockInfo(id)) {
    auto header = headers_.find(id);
    if (header == headers_.end()) header = headers_.emplace(id, store_->readHeader(*info)).first;
    rows = store_->readSubBlock(*info, static_cast<int>((base >> 13) & 7), header->second).rows();
  }
  std::vector<ArchiveRow> staged = store_->stagedRowsOfStretch(base);
  if (!staged.empty()) {
    rows.insert(rows.end(), std::make_move_iterator(staged.begin()), std::make_move_iterator(staged.end()));
    // Callers search the rows with firstRowIndex, which needs ascending numbers.
    rows = ArchiveRow::sortedByNumber(std::move(rows));
  }
  // Applied after the merge, so that the facts reach stored and staged rows alike.
  RefiledFacts::read(*store_, base, base + (kSpan - 1)).apply(rows);
  ++stretchesRead_;
  auto shared = std::make_shared<const std::vector<ArchiveRow>>(std::move(rows));
  cache_.emplace(base, shared);
  order_.push_back(base);
  // The stretch read longest ago goes first, however recently it was used. Callers share
  // ownership, so rows they still hold outlive the eviction.
  if (order_.size() > stretchCacheLimit) {
    cache_.erase(order_.front());
    order_.pop_front();
  }
  return shared;
}

std::optional<ArchiveSetAggregate> ArchivePostReader::setAggregate(std::int64_t lead) {
  const std::int64_t block = lead >> 16;
  auto it = aggregates_.find(block);
  if (it == aggregates_.end()) {
    // The cache is emptied as a whole at its limit; the totals are simply read again when needed.
    if (aggregates_.size() >= aggregateBlocksLimit) aggregates_.clear();
    std::unordered_map<std::int64_t, ArchiveSetAggregate> byLead;
    for (const auto& set : store_->setsOfBlock(block, [](const ArchiveSetAggregate&) { return false; })) byLead.insert_or_assign(set.lead, set);
    it = aggregates_.emplace(block, std::move(byLead)).first;
  }
  if (const auto found = it->second.find(lead); found != it->second.end()) return found->second;
  return std::nullopt;
}

std::optional<ArchiveRow> ArchivePostReader::row(std::int64_t number) {
  const auto rows = subRows(number & kPostStretchMask);
  const std::size_t i = firstRowIndex(number, *rows);
  if (i < rows->size() && (*rows)[i].number == number) return (*rows)[i];
  return std::nullopt;
}

std::optional<ArchivePost> ArchivePostReader::post(std::int64_t lead) {
  const auto found = row(lead);
  // A lead refers to itself with setRef 0, so the number of another member gives no post.
  if (!found || found->setRef != 0 || !isFilePart(found->kind)) return std::nullopt;
  const ArchiveRow& r = *found;

  std::int64_t lo = lead, hi = lead;
  // A single-part post outside a larger set is its lead alone, so the range stays one number wide.
  if (r.partTotal > 1 || r.setTotal >= 2) {
    if (const auto set = setAggregate(lead)) {
      lo = std::min(set->firstNumber, lead);
      hi = std::max(set->lastNumber, lead);
      std::int64_t width = 0;
      // The totals are stored data. Without this limit a damaged span would make the loop below
      // walk a huge range of numbers.
      if (__builtin_sub_overflow(hi, lo, &width) || width > maxSetSpan) {
        throw ArchiveError::damaged("set totals of block " + decimal(lead >> 16) + ": span of set " +
                                    decimal(lead));
      }
    } else {
      // Without totals the search reaches blindReach numbers to both sides, cut off at 0 and at
      // the largest number.
      lo = lead > blindReach ? lead - blindReach : 0;
      hi = lead > std::numeric_limits<std::int64_t>::max() - blindReach ? std::numeric_limits<std::int64_t>::max()
                                                                        : lead + blindReach;
    }
  }

  std::vector<ArchiveRow> members;
  for (std::int64_t base = lo & kPostStretchMask; base <= hi; base += kSpan) {
    const auto rows = subRows(base);
    for (std::size_t i = firstRowIndex(lo, *rows); i < rows->size() && (*rows)[i].number <= hi; ++i) {
      const ArchiveRow& candidate = (*rows)[i];
      // Wrapping: a stored reference is outside input and may name anything.
      const auto leadOf = static_cast<std::int64_t>(static_cast<std::uint64_t>(candidate.number) -
                                                    static_cast<std::uint64_t>(candidate.setRef));
      if (leadOf == lead && isFilePart(candidate.kind)) members.push_back(candidate);
    }
    // Another step from the last stretch would overflow base, and base <= hi could not end the
    // loop.
    if (base == kLastStretch) break;
  }

  const SetRow setRow = ArchiveListRow{r, std::nullopt, false}.setRow(group_);
  ArchivePost post;
  post.group = group_;
  post.lead = lead;
  post.name = setRow.name;
  post.poster = setRow.poster;
  post.fileTotal = r.setTotal;
  post.files = assembleArchivePostFiles(std::move(members));
  const auto info = blockInfo(lead >> 16);
  // A lead in a block the store does not know, such as one only staged, counts as not expired.
  post.expired = info && info->expired;
  const LikelyTitle::Reading reading = LikelyTitle::read(r.subject, r.from, true);
  post.titleKey = reading.key;
  post.title = reading.shown.empty() ? setRow.name : HeaderDecoding::clean(reading.shown);
  post.kind = post.files.empty() ? setRow.kind : post.files.front().kind;
  for (const auto& file : post.files) {
    // One archive file makes the whole post an archive; otherwise the first file decides, or the
    // list row when there are no files.
    if (file.kind == FileKind::archive) post.kind = FileKind::archive;
  }
  return post;
}

}  // namespace plimsa
