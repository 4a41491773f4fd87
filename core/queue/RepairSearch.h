// RepairSearch: what a look through the library's headers found for a damaged download:
// PAR2 files of the same group and poster, posted within two days, whose base name matches
// one of the download's names; or, when none, whether fetching more headers around the
// download's date could find them and which article numbers to fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimsa {

struct RepairSearch {
  enum class Outcome { found, none, notFromList };

  Outcome outcome = Outcome::none;
  std::vector<std::int64_t> files;  // library file ids, in the order found
  std::vector<std::string> names;
  std::int64_t volumes = 0;
  std::int64_t blocks = 0;
  std::int64_t missingParts = 0;
  std::optional<std::int64_t> groupID;
  std::optional<std::int64_t> postDate;
  bool nearOldest = false;
  bool nearNewest = false;
  std::optional<std::int64_t> olderAnchor;
  std::optional<std::pair<std::int64_t, std::int64_t>> newerRange;  // closed: first, last

  std::string text() const;
  friend bool operator==(const RepairSearch&, const RepairSearch&) = default;
};

}  // namespace plimsa
