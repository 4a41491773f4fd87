// The records that carry a group's list to the interface: one set (SetRow), the newest sets
// of several groups with their total (NewestShelves), one file of a set (FileRow), what a
// list shows (SetQuery) and its orders (SetSort).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/headers/FileKind.h"

namespace plimsa {

// The size the files of posts of `posted` bytes come to once decoded, as the lists show it
// (the encoding adds about three in a hundred): posted * 97 / 100, rounded toward zero.
std::int64_t approximateFileBytes(std::int64_t posted) noexcept;

struct SetRow {
  std::int64_t id = 0;
  std::int64_t groupID = 0;
  std::string name;
  std::string poster;
  FileKind kind = FileKind::other;
  std::int64_t fileTotal = 0;
  std::int64_t filesSeen = 0;
  std::int64_t filesComplete = 0;
  std::int64_t par2Files = 0;
  std::int64_t archiveFiles = 0;
  std::int64_t bytes = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsTotal = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t goneFiles = 0;
  std::int64_t goneParts = 0;
  std::int64_t deadFiles = 0;
  std::int64_t posts = 1;

  // Seen parts over announced parts, times seen files over expected files; 0 to 1.
  double completeness() const noexcept;
  // bytes * 97 / 100, rounded toward zero.
  std::int64_t approximateSize() const noexcept;
  std::int64_t expectedFiles() const noexcept { return fileTotal > filesSeen ? fileTotal : filesSeen; }
  bool hasPar2() const noexcept { return par2Files > 0; }
  bool isComplete() const noexcept { return filesSeen > 0 && filesComplete == filesSeen && filesSeen >= fileTotal; }

  friend bool operator==(const SetRow&, const SetRow&) = default;
};

// The newest sets of each of several groups and the total of the groups' sets, read together:
// the total counts every set among the rows, so a later total less this one counts only sets
// that arrived after them.
struct NewestShelves {
  std::vector<std::vector<SetRow>> rows;  // one list per group asked, in the order asked
  // None while the count of any of the groups is still being taken.
  std::optional<std::int64_t> total;

  friend bool operator==(const NewestShelves&, const NewestShelves&) = default;
};

struct FileRow {
  std::int64_t id = 0;
  std::int64_t setID = 0;
  std::string name;
  FileKind kind = FileKind::other;
  std::string poster;
  std::string subject;
  std::int64_t fileNo = 0;
  std::int64_t totalParts = 0;
  std::int64_t partsSeen = 0;
  std::int64_t partsBad = 0;
  std::int64_t dupParts = 0;
  std::int64_t bytes = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t goneFiles = 0;
  std::int64_t goneParts = 0;

  std::int64_t approximateSize() const noexcept;
  bool isComplete() const noexcept { return partsSeen >= totalParts; }

  friend bool operator==(const FileRow&, const FileRow&) = default;
};

enum class SetSort { date, name, size, posterName, posterEmail, completeness };

inline bool isPosterSort(SetSort sort) noexcept { return sort == SetSort::posterName || sort == SetSort::posterEmail; }

struct SetQuery {
  std::string text;
  bool completeOnly = false;
  bool hasPar2 = false;
  std::set<FileKind> kinds;
  std::optional<std::string> poster;
  std::optional<std::int64_t> maxAgeDays;
  std::optional<std::int64_t> dateFrom;
  std::optional<std::int64_t> dateTo;
  bool hideGone = false;
  bool byTitle = false;
  SetSort sort = SetSort::date;
  bool ascending = false;

  bool hasDateRange() const noexcept { return dateFrom.has_value() || dateTo.has_value(); }
  // maxAgeDays applies only when it is 1 or more.
  bool hasAgeLimit() const noexcept { return maxAgeDays.has_value() && *maxAgeDays > 0; }
  friend bool operator==(const SetQuery&, const SetQuery&) = default;
};

}  // namespace plimsa
