// Reading a binary post's subject: its counters ([03/12], (017/150), 3 of 12), which of
// them numbers the parts of one file, the quoted or bare file name, the subject template
// shared by all parts of a file, cleaned subjects and titles, and whether the post
// carries a file at all. Everything works on the subject's raw bytes by byte offsets;
// only results become text (UTF-8, invalid sequences as U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

// A half-open range [lower, upper) of byte offsets.
struct ByteRange {
  std::size_t lower = 0;
  std::size_t upper = 0;
  constexpr std::size_t size() const noexcept { return upper - lower; }
  constexpr bool empty() const noexcept { return upper <= lower; }
  constexpr bool contains(std::size_t i) const noexcept { return i >= lower && i < upper; }
  friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;
};

namespace SubjectParser {

struct Counter {
  ByteRange range;        // bracket to bracket, or first digit (or "file") to the total's end
  ByteRange numberRange;  // the digits of n
  std::int64_t n = 0;
  std::int64_t total = 0;
  bool square = false;  // opened with "[" (also every bare counter)
  bool bare = false;    // written without brackets, like 3 of 12
  friend bool operator==(const Counter&, const Counter&) = default;
};

struct FileCounter {
  std::int64_t no = 0;
  std::int64_t total = 0;
  friend bool operator==(const FileCounter&, const FileCounter&) = default;
};

// Where the file name stands: `name` (quotes included for a quoted name) and its
// extension without the dot (may be empty).
struct NameRange {
  ByteRange name;
  ByteRange ext;
  friend bool operator==(const NameRange&, const NameRange&) = default;
};

// Extensions that name files although their kind is `other`.
bool isExtraExtension(std::string_view lowerExtension) noexcept;

std::vector<Counter> counters(std::string_view subject);
// Whether the subject may hold a counter written without brackets (3 of 12): never without
// "of" between blanks somewhere, which no digit of the subject decides.
bool mayHoldBareCounter(std::string_view subject) noexcept;
// The same into `found` (emptied first), for callers that keep one list for many subjects.
void counters(std::string_view subject, std::vector<Counter>& found);
std::optional<ByteRange> quotedRange(std::string_view subject) noexcept;
std::optional<std::size_t> partCounterIndex(std::string_view subject, const std::vector<Counter>& counters) noexcept;
std::optional<FileCounter> fileCounter(const std::vector<Counter>& counters, std::optional<std::size_t> partIndex) noexcept;

// The subject with the digits of the part number replaced by the byte 0x01 (a counter
// from other bytes is clamped to this subject rather than read past its end).
std::string subjectTemplate(std::string_view subject, const Counter& part);
// The subject's bytes with that replacement, before any UTF-8 repair.
std::string templateBytes(std::string_view subject, const Counter& part);

// The file name: quoted, else found by the file-name expression, else the whole subject
// without counters, else "unnamed". Never empty.
std::string fileName(std::string_view subject, const std::vector<Counter>& counters);

// Where the file name and its extension stand (only the counters' ranges are used).
std::optional<NameRange> fileNameRange(std::string_view subject, const std::vector<Counter>& counters);
// The archive ingest's name for the same search.
inline std::optional<NameRange> fileNameRanges(std::string_view subject, const std::vector<Counter>& counters) {
  return fileNameRange(subject, counters);
}

bool isFilePost(std::string_view subject, std::int64_t bytes, std::int64_t lines);
bool looksBinary(std::string_view subject);
bool namesFile(std::string_view subject) noexcept;
bool uuShaped(std::int64_t bytes, std::int64_t lines) noexcept;

// The bytes outside the ranges; ranges overlapping one already removed are ignored.
std::string removeRanges(std::string_view subject, std::vector<ByteRange> ranges);

// Where sizes such as 1.5 GB, 700MB or 2 Bytes stand (1.5 GiB and 10 k are not sizes), in
// order. Files of one set are usually posted with each file's own size in the subject, so
// whatever groups files into sets looks past these.
std::vector<ByteRange> sizeRanges(std::string_view subject);
// The same plus the bare byte count some posters write right after the part counter: every
// size text a subject carries, in order.
std::vector<ByteRange> sizeTexts(std::string_view subject, const std::vector<Counter>& counters);
// The same into `found` (emptied first), for callers that keep one list for many subjects.
void sizeTexts(std::string_view subject, const std::vector<Counter>& counters, std::vector<ByteRange>& found);

// The subject without counters, quoted name, sizes, the word yEnc and extra separators.
std::string cleanedSubject(std::string_view subject, const std::vector<Counter>& counters, bool keepSize);

// A readable title of a post; empty when the subject has none.
std::string postTitle(std::string_view subject);
std::string postTitle(std::string_view subject, const std::vector<Counter>* counters,
                      const std::optional<NameRange>* nameRange);

// The name without up to three extensions.
std::string fileStem(std::string_view name);

}  // namespace SubjectParser
}  // namespace plimsa
