// An archived set read back whole: its files with their parts (segments), duplicate copies
// and unusable message-ids. Plain values; the input of materialising, of the NZB export and
// of the check against the news server.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/headers/FileKind.h"

namespace plimsa {

// One archived part.
struct ArchiveSegment {
  std::int64_t part = 0;    // within its file; 1 for a file keyed by article number
  std::int64_t number = 0;  // article number
  std::string messageID;    // normalised, without angle brackets; empty when not kept
  std::int64_t bytes = 0;
  std::int64_t date = 0;    // 0 for a row of unknown date
  std::string subject;      // the row's bytes as stored
  std::string from;

  friend bool operator==(const ArchiveSegment&, const ArchiveSegment&) = default;
};

struct ArchivePostFile {
  // The largest part a news server serves; bigger (or empty) parts count as bad.
  static constexpr std::int64_t maxPartBytes = 8388607;

  std::string name;
  std::string subject;  // the subject template (part number as the byte 0x01), or the cleaned subject
  FileKind kind = FileKind::other;
  std::string poster;
  std::int64_t fileNo = 0;
  std::int64_t totalParts = 1;
  std::uint64_t keyHash = 0;
  std::vector<ArchiveSegment> segments;  // one per part number, ascending
  std::vector<ArchiveSegment> copies;    // further rows of parts already present
  std::int64_t badIDs = 0;               // rows dropped for an unusable message-id

  std::int64_t bytes() const noexcept;
  std::int64_t badParts() const noexcept;
  std::vector<std::int64_t> segmentDates() const;
  std::int64_t dateMin() const noexcept;
  std::int64_t dateMax() const noexcept;
  bool isComplete() const noexcept { return static_cast<std::int64_t>(segments.size()) >= totalParts; }

  friend bool operator==(const ArchivePostFile&, const ArchivePostFile&) = default;
};

struct ArchivePost {
  std::int64_t group = 0;
  std::int64_t lead = 0;
  std::string name;
  std::string poster;
  FileKind kind = FileKind::other;
  std::int64_t fileTotal = 0;
  std::vector<ArchivePostFile> files;  // ascending by (fileNo, name)
  bool expired = false;
  std::uint64_t titleKey = 0;
  std::string title;

  std::int64_t segmentCount() const noexcept;
  // Segments (copies not counted) without a message-id; such a post is not written into the
  // library until they are filled.
  std::int64_t missingIDs() const noexcept;

  friend bool operator==(const ArchivePost&, const ArchivePost&) = default;
};

// The post's files from the rows of its set (kinds part and file only).
std::vector<ArchivePostFile> assembleArchivePostFiles(std::vector<ArchiveRow> rows);

// The index of the first row whose number is not below `number` (rows ascending by number).
std::size_t firstRowIndex(std::int64_t number, std::span<const ArchiveRow> rows) noexcept;

}  // namespace plimsa
