/*
 * Presents one unit's rows as five parallel columns behind spans, whether they came as a whole
 * sub-block, a partial one with a way to decode the rest, or an array of rows. Each constructor
 * first moves its data into shared, unchanging storage and then points the spans there through
 * takeColumns. Column reads and counts use the spans alone, while row and subBlock may set off the
 * one late decode. heapBytes adds up whatever is held at that moment, so its answer can change
 * after that decode.
 */
#include "core/archive/read/ArchiveUnit.h"

namespace plimsa {
namespace {

template <class T>
std::size_t unitVectorBytes(const std::vector<T>& v) noexcept {
  // Capacity rather than size, since spare room is allocated memory too.
  return v.capacity() * sizeof(T);
}

// A string's own heap block, none while it fits inside the string.
std::size_t unitStringBytes(const std::string& s) noexcept { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

std::size_t unitRowArrayBytes(const std::vector<ArchiveRow>& rows) noexcept {
  std::size_t total = unitVectorBytes(rows);
  for (const ArchiveRow& r : rows) {
    total += unitStringBytes(r.subject) + unitStringBytes(r.from) + unitStringBytes(r.messageID) + unitStringBytes(r.references) +
             unitVectorBytes(r.crossposts);
  }
  return total;
}

}  // namespace

std::size_t ArchiveUnitRows::RowColumns::heapBytes() const noexcept {
  return unitVectorBytes(numbers) + unitVectorBytes(dates) + unitVectorBytes(setRefs) + unitVectorBytes(flags) + unitVectorBytes(kinds);
}

// sub_ and whole_ share one sub-block here, so subBlock() finds it ready and never reaches the
// empty full_.
ArchiveUnitRows::ArchiveUnitRows(SubBlock sub)
    : storage_(Storage::sub), sub_(std::make_shared<const SubBlock>(std::move(sub))) {
  whole_ = sub_;
  takeColumns(*sub_);
}

ArchiveUnitRows::ArchiveUnitRows(SubBlock columns, std::function<SubBlock()> full, std::size_t fullBytes)
    : storage_(Storage::sub), full_(std::move(full)), fullBytes_(fullBytes) {
  // A partial decode fills every other column with defaults, three times the bytes of the
  // five kept here; a list caches many units' columns, so only those five stay.
  auto kept = std::make_shared<RowColumns>();
  // Taken before numbers is moved from below, which would leave nothing to count.
  const std::size_t n = columns.numbers.size();
  // Cuts a column that is longer than the numbers to one entry per row, then gives back the spare
  // capacity before the column is kept.
  const auto fit = [n](auto& column) {
    if (column.size() > n) column.resize(n);
    column.shrink_to_fit();
    return std::move(column);
  };
  kept->numbers = std::move(columns.numbers);
  kept->dates = fit(columns.dates);
  kept->setRefs = fit(columns.setRefs);
  kept->flags = fit(columns.flags);
  kept->kinds = fit(columns.kinds);
  takeColumns(std::move(kept));
}

ArchiveUnitRows::ArchiveUnitRows(std::vector<ArchiveRow> rows)
    : storage_(Storage::rows), rows_(std::make_shared<const std::vector<ArchiveRow>>(std::move(rows))) {
  auto columns = std::make_shared<RowColumns>();
  const std::size_t n = rows_->size();
  columns->numbers.reserve(n);
  columns->dates.reserve(n);
  columns->setRefs.reserve(n);
  columns->flags.reserve(n);
  columns->kinds.reserve(n);
  // Reads through rows_, because the parameter was already moved from in the initializer list.
  for (const ArchiveRow& r : *rows_) {
    columns->numbers.push_back(r.number);
    columns->dates.push_back(r.date);
    columns->setRefs.push_back(r.setRef);
    columns->flags.push_back(r.flags);
    columns->kinds.push_back(r.kind);
  }
  rowBytes_ = unitRowArrayBytes(*rows_);
  takeColumns(std::move(columns));
}

void ArchiveUnitRows::takeColumns(std::shared_ptr<const RowColumns> columns) {
  numbers_ = columns->numbers;
  dates_ = columns->dates;
  setRefs_ = columns->setRefs;
  flags_ = columns->flags;
  kinds_ = columns->kinds;
  columns_ = std::move(columns);
}

void ArchiveUnitRows::takeColumns(const SubBlock& sub) {
  // A partial decode leaves no column shorter than the numbers; the row count is theirs.
  const std::size_t n = sub.numbers.size();
  numbers_ = sub.numbers;
  // first() must not be asked for more than the column has, hence the min; a longer column is cut
  // to the row count.
  dates_ = std::span(sub.dates).first(std::min(n, sub.dates.size()));
  flags_ = std::span(sub.flags).first(std::min(n, sub.flags.size()));
  kinds_ = std::span(sub.kinds).first(std::min(n, sub.kinds.size()));
  setRefs_ = std::span(sub.setRefs).first(std::min(n, sub.setRefs.size()));
}

// If full_ throws, whole_ stays empty and full_ stays set, so the next call tries again. A row
// array has neither, so callers check storage first, as row() does.
const SubBlock& ArchiveUnitRows::subBlock() const {
  if (!whole_) {
    whole_ = std::make_shared<const SubBlock>(full_());
    full_ = nullptr;  // its bytes are not needed again
  }
  return *whole_;
}

ArchiveRow ArchiveUnitRows::row(std::size_t i) const {
  if (storage_ == Storage::rows) return (*rows_)[i];
  return subBlock().row(i);
}

ArchiveUnitCounts ArchiveUnitRows::counts() const {
  return ArchiveUnitCounts::of(
      count(), [this](std::size_t i) { return kinds_[i]; }, [this](std::size_t i) { return setRefs_[i]; },
      [this](std::size_t i) { return flags_[i]; }, [this](std::size_t i) { return dates_[i]; });
}

std::size_t ArchiveUnitRows::heapBytes() const noexcept {
  std::size_t total = rowBytes_;
  if (columns_) total += columns_->heapBytes();
  if (sub_) total += sub_->heapBytes();
  // A sub-block that came whole is reachable through both pointers and must be counted once.
  if (whole_ && whole_ != sub_) total += whole_->heapBytes();
  if (full_) total += fullBytes_;
  return total;
}

}  // namespace plimsa
