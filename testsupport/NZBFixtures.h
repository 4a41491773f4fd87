// NZBFixtures: NZB documents for tests, the sample content and the self-check: a small,
// exactly formatted document from file records, file records from part numbers and
// message-ids, a gzip wrapping that stores bytes uncompressed, and a streamed writer for
// documents with very many files and parts. Nothing here reads NZB.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::testsupport::NZBFixtures {

struct Segment {
  std::int64_t number = 0;
  std::int64_t bytes = 0;
  std::string messageID;  // without angle brackets
  friend bool operator==(const Segment&, const Segment&) = default;
};

struct File {
  std::string subject;  // unescaped
  std::string poster;   // unescaped
  std::vector<std::string> groups;
  std::vector<Segment> segments;  // in output order
  friend bool operator==(const File&, const File&) = default;
};

// The date every written file carries.
inline constexpr std::int64_t kDate = 1790000000;
inline constexpr const char* kPoster = "Nzb Fixture <fixture@example.invalid> (Fixture Poster)";

// "&", "<", ">" and the double quote as entities, in that order; the apostrophe stays.
std::string escape(std::string_view text);

// The whole document. A title or password that is present (even empty) makes a head.
std::string xml(const std::optional<std::string>& title, const std::optional<std::string>& password,
                const std::vector<File>& files, bool withNamespace, bool withDoctype);

// A file record: subject "\"<name>\" yEnc (1/<total>)", the fixed poster, one group, the
// parts in ascending order with `bytes` each. The total defaults to the largest part
// number (1 without parts).
File file(const std::string& name, const std::map<std::int64_t, std::string>& parts, std::optional<std::int64_t> total,
          std::int64_t bytes, const std::string& group);

// A gzip stream (RFC 1952) holding the bytes in stored deflate blocks.
std::string gzipStored(std::string_view bytes);

// Streams a document of `files` files with `segmentsPerFile` parts each (at least one)
// into `path`, one file element at a time. Throws SystemError when opening or a write
// fails.
void writeLarge(const std::string& path, std::int64_t files, std::int64_t segmentsPerFile, const std::string& title);

}  // namespace plimsa::testsupport::NZBFixtures
