#include "core/headers/OverviewParser.h"

#include <array>
#include <cstring>

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "core/headers/DateParser.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa::OverviewParser {

std::optional<OverviewLine> parse(std::string_view line) noexcept {
  // Only the first eight fields matter; the rest (Xref and whatever a server adds) are
  // counted no further.
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const void* tab = start < line.size() ? std::memchr(line.data() + start, '\t', line.size() - start) : nullptr;
    const auto end = tab != nullptr ? static_cast<std::size_t>(static_cast<const char*>(tab) - line.data()) : line.size();
    fields[count++] = line.substr(start, end - start);
    if (tab == nullptr || count == fields.size()) break;
    start = end + 1;
  }
  if (count < 7) return std::nullopt;
  const auto artnum = parseDecimalBytes(fields[0]);
  if (!artnum) return std::nullopt;
  try {
    OverviewLine out;
    out.artnum = *artnum;
    out.subject = HeaderDecoding::decodeHeader(fields[1]);
    out.from = HeaderDecoding::decodeHeader(fields[2]);
    out.date = isValidUtf8(fields[3]) ? DateParser::parse(fields[3])
                                      : DateParser::parse(HeaderDecoding::decodeText(fields[3]));
    out.messageID = HeaderDecoding::decodeText(fields[4]);
    out.references = fields[5];
    out.bytes = parseDecimalBytes(fields[6]).value_or(0);
    if (count >= 8) out.lines = parseDecimalBytes(fields[7]).value_or(0);
    return out;
  } catch (...) {
    // Only memory exhaustion gets here; the line is refused rather than thrown through.
    return std::nullopt;
  }
}

}  // namespace plimsa::OverviewParser
