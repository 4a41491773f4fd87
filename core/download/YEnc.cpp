#include "core/download/YEnc.h"

#include "core/base/CRC32.h"
#include "core/download/HeaderName.h"
#include "core/download/KeywordLine.h"
#include "core/download/YEncData.h"

#include <algorithm>
#include <cstring>

namespace plimsa {

YEncError::YEncError(Kind kind, std::string text)
    : Error(kind == Kind::notYEnc ? "not yEnc (uuencode is not supported yet)" : "broken yEnc data"),
      kind_(kind),
      text_(std::move(text)) {}

namespace YEnc {
namespace {

constexpr std::size_t kHeaderLines = 201;
constexpr std::size_t kLooksLikeLines = 50;

// One line of the body: its bytes before the line feed, and where the next line starts.
struct Line {
  std::size_t begin = 0, end = 0, next = 0;
  bool hasNext = false;  // a line feed ended it
};

Line lineAt(const std::uint8_t* p, std::size_t n, std::size_t pos) {
  const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p + pos, '\n', n - pos));
  if (lf == nullptr) return {pos, n, n, false};
  const auto end = static_cast<std::size_t>(lf - p);
  return {pos, end, end + 1, true};
}

// A header or part line's text: one carriage return before the line feed goes; on the
// NNTP form a stuffed full stop and then one more carriage return go too.
std::string_view keywordText(const std::uint8_t* p, const Line& line, bool nntp) {
  std::size_t begin = line.begin, end = line.end;
  if (end > begin && p[end - 1] == '\r') --end;
  if (nntp) {
    if (end > begin && p[begin] == '.') ++begin;
    if (end > begin && p[end - 1] == '\r') --end;
  }
  return asChars(ByteView(p + begin, end - begin));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::int64_t> numberOf(const KeywordLine& line, std::string_view key) {
  const auto value = line.value(key);
  return value ? parseDecimal(*value) : std::nullopt;
}

// Decodes into `part`, whose data buffer is reused: its bytes are overwritten, and it only
// grows (a vector that grows fills the new room with zeros first, which would cost as much
// as the decode's own writes).
void decodeBody(const std::uint8_t* p, std::size_t n, bool nntp, YEncPart& part) {
  {
    std::vector<std::uint8_t> reuse = std::move(part.data);
    part = YEncPart{};
    part.data = std::move(reuse);
  }
  if (n == 0) throw YEncError::notYEnc();

  // The header: the first of at most 201 lines that begins with "=ybegin ".
  Line header;
  bool found = false;
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kHeaderLines; ++count) {
    header = lineAt(p, n, pos);
    if (startsWith(keywordText(p, header, nntp), "=ybegin ")) {
      found = true;
      break;
    }
    if (!header.hasNext || header.next >= n) break;
    pos = header.next;
  }
  if (!found) {
    part.data.clear();
    throw YEncError::notYEnc();
  }

  std::string_view headerText = keywordText(p, header, nntp);
  // The name runs to the end of the line and may hold spaces and "=".
  if (const auto at = headerText.find(" name="); at != std::string_view::npos) {
    part.name = trimmedHeaderName(headerText.substr(at + 6));
    headerText = headerText.substr(0, at);
  }
  const KeywordLine head(headerText);
  if (!part.name) {
    if (const auto name = head.value("name")) part.name = trimmedHeaderName(*name);
  }
  part.fileSize = numberOf(head, "size");
  if (part.fileSize && (*part.fileSize < 0 || *part.fileSize > maxFileSize)) throw YEncError::malformed("size");
  part.part = numberOf(head, "part");
  part.total = numberOf(head, "total");

  // The part line, when the line right after the header is one.
  std::size_t dataStart = n;
  if (header.hasNext) {
    dataStart = header.next;
    const Line next = lineAt(p, n, header.next);
    const std::string_view text = keywordText(p, next, nntp);
    if (startsWith(text, "=ypart ")) {
      const KeywordLine partLine(text);
      part.begin = numberOf(partLine, "begin");
      part.end = numberOf(partLine, "end");
      if (!part.begin || !part.end || *part.begin < 1 || *part.end < *part.begin || *part.end > maxFileSize)
        throw YEncError::malformed("=ypart");
      dataStart = next.hasNext ? next.next : n;
    }
  }
  const bool multiPart = part.begin.has_value();

  // Decoded data is never longer than the encoded bytes: one reservation, filled in
  // stretches whose checksum is taken while they are still in the cache.
  constexpr std::size_t stretch = 128 * 1024;
  const std::size_t encoded = n - dataStart;
  if (part.data.capacity() < encoded) part.data.reserve(encoded);
  DataDecoder decoder(bestKernel(), p + dataStart, encoded, nntp);
  std::uint32_t crc = 0xFFFFFFFFu;
  std::size_t summed = 0;
  while (!decoder.finished()) {
    const std::size_t stopAt = std::min(encoded, decoder.position() + stretch);
    part.data.resize(std::max(part.data.size(), std::min(encoded, stopAt + DataDecoder::slack)));
    decoder.run(part.data.data(), stopAt);
    CRC32::update(CRC32::tables(), crc, {part.data.data() + summed, decoder.written() - summed});
    summed = decoder.written();
  }
  part.data.resize(decoder.written());
  part.actualCRC = crc ^ 0xFFFFFFFFu;

  std::optional<KeywordLine> trailer;
  if (decoder.trailer() != DataResult::noTrailer) {
    Line line = lineAt(p, n, dataStart + decoder.trailer());
    if (line.end > line.begin && p[line.end - 1] == '\r') --line.end;
    trailer.emplace(asChars(ByteView(p + line.begin, line.end - line.begin)));
    part.sawEnd = true;
  }

  std::optional<std::int64_t> trailerSize;
  if (trailer) {
    trailerSize = numberOf(*trailer, "size");
    const auto checksumOf = [&](std::string_view key) -> std::optional<std::uint32_t> {
      const auto value = trailer->value(key);
      return value ? parseChecksum(*value) : std::nullopt;
    };
    part.expectedCRC = multiPart ? checksumOf("pcrc32") : checksumOf("crc32");
    if (!multiPart && !part.expectedCRC) part.expectedCRC = checksumOf("pcrc32");
  }
  part.crcOK = !part.expectedCRC || *part.expectedCRC == part.actualCRC;

  const auto length = static_cast<std::int64_t>(part.data.size());
  if (multiPart) {
    part.sizeOK = length == *part.end - *part.begin + 1;
  } else if (trailerSize) {
    part.sizeOK = length == *trailerSize;
  } else {
    part.sizeOK = !part.fileSize || length == *part.fileSize;
  }
  if (trailerSize && *trailerSize != length) part.sizeOK = false;
}

}  // namespace

bool looksLike(ByteView body) {
  const std::uint8_t* p = body.data();
  const std::size_t n = body.size();
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kLooksLikeLines && pos < n; ++count) {
    const Line line = lineAt(p, n, pos);
    if (startsWith(asChars(ByteView(p + line.begin, line.end - line.begin)), "=ybegin ")) return true;
    if (!line.hasNext) break;
    pos = line.next;
  }
  return false;
}

YEncPart decode(ByteView body) {
  YEncPart part;
  decodeBody(body.data(), body.size(), false, part);
  return part;
}

YEncPart decodeBuffer(const void* start, std::ptrdiff_t length) {
  YEncPart part;
  decodeBufferInto(start, length, part);
  return part;
}

void decodeBufferInto(const void* start, std::ptrdiff_t length, YEncPart& part) {
  if (start == nullptr || length <= 0) throw YEncError::notYEnc();
  decodeBody(static_cast<const std::uint8_t*>(start), static_cast<std::size_t>(length), true, part);
}

}  // namespace YEnc
}  // namespace plimsa
