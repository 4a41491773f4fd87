// ArchiveBand: an open list view over a group's header archive. Its rows come from an
// ArchiveList (filtered, possibly searched and sorted); because an archived group can hold
// many millions of posts, the view exposes only a band of at most `size` rows from list
// position `start`, which the interface moves over the list.
//
// The band belongs to its view on the read store's actor and is touched only there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/order/ArchiveTitleList.h"
#include "core/archive/order/ArchiveTitles.h"
#include "core/archive/read/ArchiveList.h"
#include "core/db/ListWindowRecords.h"

namespace plimsa {

class ArchiveBand {
 public:
  // Whether the list is shown grouped by title.
  struct TitleState {
    enum class Kind { notAsked, preparing, notWithFilters, shown };
    Kind kind = Kind::notAsked;
    bool stale = false;  // shown only: the title file was made for an older archive
    friend bool operator==(const TitleState&, const TitleState&) = default;
  };

  std::shared_ptr<ArchiveList> list;
  std::int64_t group = 0;
  std::int64_t start = 0;
  std::int64_t size = 1;
  std::vector<std::int64_t> mark;
  std::optional<std::filesystem::path> folder;  // none for a made-up list
  ArchiveSortOrder order = ArchiveSortOrder::date;
  std::shared_ptr<ArchiveSortFile> tried;       // the sort file found or built when made
  std::optional<ArchiveSortOrder> wanted;       // the order whose file is still wanted
  std::optional<std::string> notApplied;
  std::shared_ptr<ArchiveTitleList> titles;      // the title grouping shown instead of the list
  TitleState titleState;
  std::shared_ptr<ArchiveTitleFile> titlesTried;  // the title file the titles were made from

  // Rows the band lists: titles when it shows titles, else the list's rows (0 when empty).
  std::int64_t rowCount() const;
  // Rows the band exposes from `start`: at most `size`, at least 0.
  std::int64_t visibleCount() const noexcept;

  // The summary above the list without title fields; `sorts` is asked about the band's order.
  ListBand plainInfo(ArchiveSorts& sorts) const;
  // The summary with the title fields; `titleFiles` is asked about the band's title file.
  ListBand info(ArchiveSorts& sorts, ArchiveTitles& titleFiles) const;
  // info when the band has titles or titles were asked for, else plainInfo.
  ListBand summary(ArchiveSorts& sorts, ArchiveTitles& titleFiles) const;

  // The list position of an article number; none when it is not listed. Throws the list's errors.
  std::optional<std::int64_t> position(std::int64_t number);
  // Numbers without a position are left out; a repeated number enters once.
  std::map<std::int64_t, std::int64_t> positions(const std::vector<std::int64_t>& numbers);
  // The article numbers of list positions lower ..< upper, in list order.
  std::vector<std::int64_t> numbers(std::int64_t lower, std::int64_t upper);
  // Whether an id is an archive set id of this band's group; its article number then.
  std::optional<std::int64_t> numberOf(std::int64_t setID) const noexcept;
};

}  // namespace plimsa
