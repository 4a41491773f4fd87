/*
 * Hashes texts with one running FNV-1a 64 state, multiplying by the prime once more between
 * neighbouring texts. A file's key comes from its template or straight from its subject bytes;
 * both routes mix subject, from and total in that order, so a change to one must be made in the
 * other.
 */
#include "core/headers/FileKey.h"

#include "core/base/text/Decimal.h"

namespace plimsa::FileKey {
namespace {

template <typename Range>
std::uint64_t hashList(const Range& texts) noexcept {
  std::uint64_t h = kOffsetBasis;
  bool first = true;
  for (const auto& text : texts) {
    // XOR with 0x00 leaves the hash unchanged, so the multiplication alone folds in the separator
    // byte.
    if (!first) h *= kPrime;
    first = false;
    h = fnv1aAppend(h, text);
  }
  return h;
}

}  // namespace

std::uint64_t fnv1a(std::span<const std::string_view> texts) noexcept { return hashList(texts); }
std::uint64_t fnv1a(std::initializer_list<std::string_view> texts) noexcept { return hashList(texts); }
std::uint64_t fnv1a(const std::vector<std::string>& texts) noexcept { return hashList(texts); }

std::uint64_t hash(std::string_view subjectTemplate, std::string_view from, std::int64_t total) noexcept {
  DecimalBuffer buffer;
  return fnv1a({subjectTemplate, from, decimal(total, buffer)});
}

std::uint64_t hashBytes(std::string_view subject, const std::optional<SubjectParser::Counter>& part,
                        std::string_view from, std::int64_t total) noexcept {
  std::uint64_t h = kOffsetBasis;
  // A range that is reversed or ends past the subject counts as no counter; substr could otherwise
  // throw inside a noexcept function.
  if (part && part->numberRange.upper <= subject.size() && part->numberRange.lower <= part->numberRange.upper) {
    h = fnv1aAppend(h, subject.substr(0, part->numberRange.lower));
    h = fnv1aAppend(h, "\x01");
    h = fnv1aAppend(h, subject.substr(part->numberRange.upper));
  } else {
    h = fnv1aAppend(h, subject);
  }
  h *= kPrime;
  h = fnv1aAppend(h, from);
  h *= kPrime;
  DecimalBuffer buffer;
  return fnv1aAppend(h, decimal(total, buffer));
}

}  // namespace plimsa::FileKey
