// yEnc: decoding one article body that holds one yEnc part. The decoders are tolerant: a
// missing trailer, checksum or matching size shows in the flags of the result; only a body
// without a yEnc header, or with an unusable size or part line, throws YEncError.
#pragma once

#include "core/base/Error.h"
#include "core/base/text/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa {

struct YEncPart {
  std::optional<std::string> name;         // "=ybegin" name
  std::optional<std::int64_t> fileSize;    // "=ybegin" size: the whole file
  std::optional<std::int64_t> part;        // "=ybegin" part
  std::optional<std::int64_t> total;       // "=ybegin" total
  std::optional<std::int64_t> begin;       // "=ypart" begin (1-based); absent for a single part
  std::optional<std::int64_t> end;         // "=ypart" end (1-based, inclusive)
  std::vector<std::uint8_t> data;          // the decoded bytes
  std::optional<std::uint32_t> expectedCRC;  // the checksum the trailer states
  std::uint32_t actualCRC = 0;             // CRC-32 of data
  bool crcOK = false;                      // expectedCRC absent or equal to actualCRC
  bool sizeOK = false;                     // the stated sizes match data
  bool sawEnd = false;                     // an "=yend" line was reached

  // The 0-based place of data in the file.
  std::int64_t offset() const { return begin ? *begin - 1 : 0; }
  bool ok() const { return crcOK && sizeOK && sawEnd; }

  bool operator==(const YEncPart&) const = default;
};

class YEncError final : public Error {
 public:
  enum class Kind { notYEnc, malformed };

  static YEncError notYEnc() { return YEncError(Kind::notYEnc, {}); }
  // `text` names what is unusable: "size" or "=ypart".
  static YEncError malformed(std::string text) { return YEncError(Kind::malformed, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  bool operator==(const YEncError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

 private:
  YEncError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
};

namespace YEnc {

// The largest file size and part end accepted: 2^38 bytes (256 GiB).
inline constexpr std::int64_t maxFileSize = std::int64_t{1} << 38;

// True when one of the first 50 lines begins with "=ybegin ". Never throws.
bool looksLike(ByteView body);

// Decodes a body given as bytes (no dot rule). Throws YEncError.
YEncPart decode(ByteView body);

// Decodes a body as the NNTP client received it: CR LF line ends and dot-stuffed lines.
// A null start or a length of 0 or less counts as empty. Throws YEncError.
YEncPart decodeBuffer(const void* start, std::ptrdiff_t length);
// The same into `part`, reusing the room its data buffer already has: a decoder that keeps
// one part per slot allocates nothing in the steady state. Throws YEncError (the part then
// holds nothing of use).
void decodeBufferInto(const void* start, std::ptrdiff_t length, YEncPart& part);

}  // namespace YEnc
}  // namespace plimsa
