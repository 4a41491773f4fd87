// NZBWriter: an NZB file written for library sets and files, so the user can keep it or
// hand it to another program. The document streams through a 1 MiB buffer into a hidden
// temporary file next to the destination, which replaces the destination only when it is
// complete and on disk; a failed export never leaves a half-written NZB under the name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/LibraryRows.h"
#include "core/db/SegmentSource.h"
#include "core/db/SetRecords.h"

namespace plimsa {

class Database;

// The library's segments of a file. `db` must outlive the source.
class LibrarySegments final : public SegmentSource {
 public:
  explicit LibrarySegments(Database& db) : db_(db) {}
  Task<std::vector<SegmentRef>> segments(const FileRow& file, std::int64_t after, std::int64_t count) override;

 private:
  Database& db_;
};

namespace NZBWriter {

inline constexpr const char* kPublicID = "-//newzBin//DTD NZB 1.1//EN";
inline constexpr const char* kDTD = "http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd";
inline constexpr const char* kNamespace = "http://www.newzbin.com/DTD/2003/nzb";

// The text with XML's five special characters as entities, and without the characters an
// XML document may not hold (controls other than the tab, U+FFFE, U+FFFF).
std::string escape(std::string_view text);

// Writes the document: a head with the title, then every file with one group and its
// usable segments (1 to 8388607 bytes, a valid message-id); a file without any is left
// out. Throws PlimsaError::invalid ("cannot write …") when the temporary file cannot be
// made, or the error of a write or of the source; the destination is then untouched.
Task<void> write(std::string title, std::vector<FileRow> files, std::string group, SegmentSource& source,
                 std::string destination);

}  // namespace NZBWriter

namespace NZBExport {

// Library sets and files only; posts of archived groups are exported through the archive.
// Throw PlimsaError::notFound("set") / ("file") when the row or its group is not there.
Task<void> exportSet(Database& db, std::int64_t set, std::string destination);
Task<void> exportFile(Database& db, std::int64_t file, std::string destination);

}  // namespace NZBExport
}  // namespace plimsa
