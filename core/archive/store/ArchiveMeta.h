// ArchiveMeta: the description of an archive folder, kept in its "meta.json": the archive
// format, the library and the group the archive belongs to, and when it was made. Written
// once, as one JSON object with sorted keys and no spaces:
//   {"created":"2025-03-07T21:04:55Z","format":1,"group_id":12,"library_id":"3f…"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

struct ArchiveMeta {
  static constexpr const char* fileName = "meta.json";
  // A description larger than this is not one this program wrote.
  static constexpr std::size_t maxFileSize = 64 * 1024;

  std::int64_t format = 1;
  std::string libraryID;  // 32 lower-case hexadecimal digits in the library
  std::int64_t groupID = 0;
  std::string created;  // ISO 8601 in UTC, such as 2025-03-07T21:04:55Z

  std::string encode() const;
  // None when the text is no JSON object holding the four keys with their types (other
  // keys are ignored).
  static std::optional<ArchiveMeta> decode(std::string_view text);

  friend bool operator==(const ArchiveMeta&, const ArchiveMeta&) = default;
};

// Unix seconds as year-month-day "T" hours:minutes:seconds "Z", in UTC.
std::string isoDateUTC(std::int64_t unixSeconds);

}  // namespace plimsa
