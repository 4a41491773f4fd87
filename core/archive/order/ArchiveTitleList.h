// ArchiveTitleList: an archived group listed by title, one row per title in one sort order,
// ascending or descending. The title index says which posts form a title and where it
// stands; the archive list turns a post's article number into its row. A post the list no
// longer holds is shown as a placeholder ("This post is no longer stored") and counted.
//
// Used by one caller at a time (the read store's actor): `missing` changes as rows are made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/order/ArchiveTitleIndex.h"
#include "core/db/SetRecords.h"

namespace plimsa {

class ArchiveList;

class ArchiveTitleList {
 public:
  struct Posts {
    std::vector<SetRow> rows;  // newest article number first
    std::int64_t count = 0;    // every member of the title
  };

  ArchiveTitleList(std::shared_ptr<const ArchiveTitleIndex> index, std::shared_ptr<ArchiveList> list, std::int64_t group,
                   ArchiveSortOrder order, bool ascending);

  std::int64_t total() const;
  std::int64_t title(std::int64_t position) const;
  // Title rows of the positions [lower, upper), clamped to the list.
  std::vector<SetRow> rows(std::int64_t lower, std::int64_t upper);
  // The article numbers of every member of the titles at those positions.
  std::vector<std::int64_t> numbers(std::int64_t lower, std::int64_t upper) const;
  Posts posts(std::int64_t position, std::int64_t limit);
  std::optional<std::int64_t> position(std::int64_t number) const;
  std::unordered_map<std::int64_t, std::int64_t> positions(const std::vector<std::int64_t>& numbers) const;
  // The position to show for a date.
  std::optional<std::int64_t> land(std::int64_t date);

  std::int64_t missing() const noexcept { return missing_; }
  ArchiveSortOrder order() const noexcept { return order_; }
  bool ascending() const noexcept { return ascending_; }

 private:
  SetRow memberRow(std::int64_t number);
  SetRow titleRow(std::int64_t title);
  SetRow placeholder(std::int64_t number);

  std::shared_ptr<const ArchiveTitleIndex> index_;
  std::shared_ptr<ArchiveList> list_;
  std::int64_t group_;
  ArchiveSortOrder order_;
  bool ascending_;
  std::int64_t missing_ = 0;
};

namespace ArchiveTitleWords {
inline constexpr const char* gone = "This post is no longer stored";
// "Grouping by title is being prepared[ (<percent>%)]. Until then, posts are listed one by one."
std::string preparing(std::optional<double> share);
// "New posts are being grouped by title[ (<percent>%)]. They show when that is done."
std::string newPosts(std::optional<double> share);
inline constexpr const char* couldNotPrepare = "Grouping by title could not be prepared. Posts are listed one by one.";
inline constexpr const char* notWithFilters = "Titles show when no search or filter is set: posts are listed one by one.";
}  // namespace ArchiveTitleWords

}  // namespace plimsa
