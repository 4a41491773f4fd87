// ArchiveListRow: one row of an archived group's list (a set's lead row with the set's
// stored totals) and its translation into the library's terms: the 64-bit id that packs
// group and lead number so it never meets a library set id, the SetRow the set list shows,
// and the naming of a post from its subject.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSetTotals.h"
#include "core/db/SetRecords.h"
#include "core/headers/FileKind.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {

// A group and the article number of a set's lead row.
struct ArchiveRef {
  std::int64_t group = 0;
  std::int64_t number = 0;
  friend bool operator==(const ArchiveRef&, const ArchiveRef&) = default;
};

struct ArchiveListRow {
  ArchiveRow row;                          // the set's lead row
  std::optional<ArchiveSetAggregate> set;  // looked up only for posts of several parts or files
  bool expired = false;                    // the row's block is older than the server keeps

  // Archived-set ids are the complement of (group << 41) + number: below zero with both top
  // bits set, while library set ids are above zero.
  static constexpr int numberBits = 41;
  static constexpr int groupBits = 21;
  static constexpr std::int64_t unopenable = std::numeric_limits<std::int64_t>::min();

  // `unopenable` when the number needs more than 41 bits or the group more than 21.
  static std::int64_t setID(std::int64_t group, std::int64_t number) noexcept;
  // None unless both top bits of the id are set.
  static std::optional<ArchiveRef> archiveRef(std::int64_t setID) noexcept;
  static std::optional<std::int64_t> number(std::int64_t setID) noexcept;

  // The set as the set list shows it.
  SetRow setRow(std::int64_t group) const;

  // The display name of an archived post: its title, else the file name (given or cut from
  // the subject), cut to its stem when the post has several files.
  static std::string postName(std::string_view subject, const std::optional<std::string>& fileName, std::int64_t files);
};

// The file name a subject names (one pair of surrounding double quotes dropped), cleaned,
// with the kind of its extension; the cleaned subject and `other` when it names none.
// `counters` and `nameSpan` are found here when not given.
struct ArchiveSubjectName {
  std::string name;
  FileKind kind = FileKind::other;
  friend bool operator==(const ArchiveSubjectName&, const ArchiveSubjectName&) = default;
};
ArchiveSubjectName archiveSubjectName(std::string_view subject,
                                      const std::vector<SubjectParser::Counter>* counters = nullptr,
                                      const std::optional<SubjectParser::NameRange>* nameSpan = nullptr);

// Header bytes as display text: UTF-8 with invalid sequences replaced, encoded words decoded
// when the text holds "=?", control characters removed.
std::string archiveHeaderText(std::string_view bytes);

// Bytes as text (UTF-8, invalid sequences replaced), without control characters.
std::string archiveCleanText(std::string_view bytes);

}  // namespace plimsa
