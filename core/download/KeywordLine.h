// The keyword lines of yEnc ("=ybegin", "=ypart", "=yend"): space-separated key=value
// tokens, keys caseless, a later key replacing an earlier one; and the number forms their
// values take. Values are views into the line, which must outlive the KeywordLine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimsa {

class KeywordLine {
 public:
  explicit KeywordLine(std::string_view line);
  // The value of the last token with this (lowercase) key.
  std::optional<std::string_view> value(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string_view>> tokens_;
};

// A decimal integer with an optional "+" or "-" and nothing else; absent when it is not
// one or does not fit in 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// A checksum: the last 8 characters (all of a shorter value) as a hexadecimal number of at
// most 32 bits with an optional sign, so "0x" prefixes do no harm; absent when invalid.
std::optional<std::uint32_t> parseChecksum(std::string_view text);

}  // namespace plimsa
