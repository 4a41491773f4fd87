// ArchiveSortFileView: an archive list's rows in one sort order, taken mostly from the
// archive's sort-order file and partly from an in-memory delta.
//
// The file is a snapshot. Units whose block is still exactly what the file saw (the main
// stretches) are served from the file; every other unit's rows are read through the list,
// keyed, sorted and merged in by file position (the delta). File rows the list's filter or
// search hides, or of blocks the file no longer describes, are skipped through a look per
// stretch of 8192 numbers: a verdict or a bitmap. The view never writes the file; when too
// much is new the registry rebuilds it.
//
// Used by one task at a time (its list's owner). Its only parallel work is the kept count,
// which checks the file's chunks side by side on the work pool.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/read/ArchiveList.h"

namespace plimsa {

class ArchiveSortFileView final : public ArchiveSortedView {
 public:
  struct Delta {
    ArchiveSortKey key;
    std::int64_t number = 0;
    std::int64_t ins = 0;     // the file position before which the row sorts
    std::int64_t before = 0;  // kept file rows below ins
  };
  struct Run {
    std::int64_t start = 0, end = 0;
    std::optional<std::int64_t> rep;  // first position of the run in a main stretch
  };

  static constexpr std::size_t textCacheLimit = 65536;
  static constexpr std::size_t stretchCacheLimit = 64;

  // Throws the errors of the source, the list and the file's chunk checks.
  static std::unique_ptr<ArchiveSortFileView> make(std::shared_ptr<const ArchiveSortFile> file, ArchiveList& list);
  // The maker a list attaches.
  static ArchiveSortedViewMaker maker(std::shared_ptr<const ArchiveSortFile> file);

  std::int64_t total() override { return total_; }
  bool ascending() override { return filter_.ascending; }
  bool byDate() override { return file_->order() == ArchiveSortOrder::date; }
  std::vector<std::int64_t> fileNumbers(std::int64_t lower, std::int64_t upper) override;
  std::optional<std::int64_t> rowPosition(const ArchiveListRow& row) override;
  std::optional<std::int64_t> land(std::int64_t date) override;
  void dropFile() noexcept override;

  // The article numbers at view positions, in the filter's direction.
  std::vector<std::int64_t> numbers(std::int64_t lower, std::int64_t upper);

  const ArchiveSortFile& file() const noexcept { return *file_; }
  std::int64_t fileRows() const noexcept { return file_->count(); }
  std::int64_t deltaRows() const noexcept { return deltaRows_; }
  std::int64_t foldableRows() const noexcept { return foldableRows_; }
  bool needsLook() const noexcept { return needsLook_; }
  bool needsFold() const noexcept;
  const std::vector<std::int64_t>& keptPrefix() const noexcept { return keptPrefix_; }
  const std::vector<Delta>& delta() const noexcept { return delta_; }

  // ---- Searching the file (rows sort by key, text, number).
  std::int64_t filePosition(const ArchiveSortKey& key, std::int64_t number);
  std::int64_t keyBound(std::uint64_t key, std::int64_t lo, std::int64_t hi, bool strict) const;
  std::int64_t numberBound(std::int64_t number, std::int64_t lo, std::int64_t hi) const;
  const std::vector<Run>& textGroups(std::uint64_t key, std::int64_t lo, std::int64_t hi);
  std::vector<std::uint8_t> fileText(std::int64_t position);
  std::size_t cachedTexts() const noexcept { return texts_.size(); }
  std::size_t cachedStretches() const noexcept { return stretchOrder_.size(); }

 private:
  ArchiveSortFileView(std::shared_ptr<const ArchiveSortFile> file, ArchiveList& list);
  void look(const std::vector<std::size_t>& mainUnits);
  std::int32_t unitBitmap(std::size_t unit);
  void setLook(std::int64_t base, std::int32_t value);
  bool passesFlags(std::uint8_t flags) const noexcept;
  bool keep(std::int64_t position) const noexcept;  // its chunk checked
  void countKept();
  void buildDelta(const std::vector<std::size_t>& freshUnits);
  std::int64_t countKept(std::int64_t from, std::int64_t to) const noexcept;  // one checked chunk
  std::int64_t keptBefore(std::int64_t position) const;
  std::int64_t keptPosition(std::int64_t k) const;
  std::int64_t nextKept(std::int64_t position) const;
  std::int64_t deltaIndex(std::int64_t position) const;
  void check(std::int64_t position) const { file_->checkEntry(position); }

  std::shared_ptr<const ArchiveSortFile> file_;
  ArchiveList& list_;
  ArchiveListFilter filter_;
  std::unordered_set<std::int64_t> mainStretches_;
  std::vector<std::int32_t> dense_;
  std::unordered_map<std::int64_t, std::int32_t> sparse_;
  std::vector<std::array<std::uint64_t, 128>> bitmaps_;
  bool needsLook_ = false;
  std::vector<std::int64_t> keptPrefix_{0};
  std::vector<Delta> delta_;
  std::int64_t deltaRows_ = 0;
  std::int64_t foldableRows_ = 0;
  std::int64_t total_ = 0;
  std::unordered_map<std::uint64_t, std::vector<Run>> groups_;
  std::unordered_map<std::int64_t, std::vector<std::uint8_t>> texts_;
  struct StretchTexts {
    std::vector<std::int64_t> numbers;
    std::vector<std::vector<std::uint8_t>> texts;
  };
  std::unordered_map<std::int64_t, StretchTexts> stretchTexts_;
  std::vector<std::int64_t> stretchOrder_;
};

}  // namespace plimsa
