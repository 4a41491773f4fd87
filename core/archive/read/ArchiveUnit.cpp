#include "core/archive/read/ArchiveUnit.h"

namespace plimsa {

ArchiveUnitRows::ArchiveUnitRows(SubBlock sub)
    : storage_(Storage::sub), sub_(std::make_shared<const SubBlock>(std::move(sub))) {
  whole_ = sub_;
  takeColumns(*sub_);
}

ArchiveUnitRows::ArchiveUnitRows(SubBlock columns, std::function<SubBlock()> full)
    : storage_(Storage::sub), sub_(std::make_shared<const SubBlock>(std::move(columns))), full_(std::move(full)) {
  takeColumns(*sub_);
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
  for (const ArchiveRow& r : *rows_) {
    columns->numbers.push_back(r.number);
    columns->dates.push_back(r.date);
    columns->setRefs.push_back(r.setRef);
    columns->flags.push_back(r.flags);
    columns->kinds.push_back(r.kind);
  }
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
  dates_ = std::span(sub.dates).first(std::min(n, sub.dates.size()));
  flags_ = std::span(sub.flags).first(std::min(n, sub.flags.size()));
  kinds_ = std::span(sub.kinds).first(std::min(n, sub.kinds.size()));
  setRefs_ = std::span(sub.setRefs).first(std::min(n, sub.setRefs.size()));
}

const SubBlock& ArchiveUnitRows::subBlock() const {
  if (!whole_) whole_ = std::make_shared<const SubBlock>(full_());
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

}  // namespace plimsa
