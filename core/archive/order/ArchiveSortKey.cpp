/*
 * Turns the parts of a row into an unsigned 64-bit key, plus folded bytes for the text orders, and
 * compares two such results. The functions in ArchiveSortKeys build the keys, using folded,
 * prefix64, signedKey and ratioKey to make unsigned comparison give the wanted order.
 * archiveSortsBefore decides on the key first and looks at text and number only on a tie, so a key
 * must never contradict the text it was cut from. Nothing here holds state.
 */
#include "core/archive/order/ArchiveSortKey.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/headers/PosterParts.h"
#include "core/headers/SubjectParser.h"

// The completeness key is stored: a fused multiply-add would round differently from the
// plain product on some machines, so contraction stays off in this file.
#pragma clang fp contract(off)

namespace plimsa {

int compareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  const auto common = std::min(a.size(), b.size());
  // An empty span may carry a null pointer, which memcmp must not be given even for a length of
  // zero.
  if (common > 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<std::uint8_t> ArchiveSortKey::folded(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // prefix64 pads short texts with zero bytes, so a real zero in the text would give the same
    // key as a shorter text. With zeros gone, the padding sorts below whatever byte a longer text
    // has there, just as compareBytes puts the shorter text first.
    if (byte == 0) continue;
    out.push_back(byte >= 0x41 && byte <= 0x5A ? static_cast<std::uint8_t>(byte + 0x20) : byte);
  }
  return out;
}

ArchiveSortKey ArchiveSortKey::prefix64(std::vector<std::uint8_t> bytes) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // The first byte ends up highest, so comparing keys compares the bytes from the left: "ab"
    // gives 0x6162000000000000, which is below the key of "abc".
    key = (key << 8) | (i < bytes.size() ? bytes[i] : 0);
  }
  return {key, std::move(bytes)};
}

std::uint64_t ArchiveSortKey::ratioKey(double ratio) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(ratio);
  // Positive doubles already order by their bits and only need the top bit set to land above the
  // negatives; 0.5 becomes 0xBFE0000000000000 and 1.0 becomes 0xBFF0000000000000. Negatives have
  // all bits inverted, because a larger magnitude must sort lower.
  return (bits & 0x8000000000000000ULL) != 0 ? ~bits : bits ^ 0x8000000000000000ULL;
}

bool archiveSortsBefore(std::uint64_t keyA, std::span<const std::uint8_t> textA, std::int64_t numberA,
                        std::uint64_t keyB, std::span<const std::uint8_t> textB, std::int64_t numberB) noexcept {
  if (keyA != keyB) return keyA < keyB;
  const int c = compareBytes(textA, textB);
  if (c != 0) return c < 0;
  return numberA < numberB;
}

bool ArchiveSortKey::before(const ArchiveSortKey& other, std::pair<std::int64_t, std::int64_t> numbers) const noexcept {
  return archiveSortsBefore(key, text, numbers.first, other.key, other.text, numbers.second);
}

int archiveSortCell(ArchiveFlags flags) noexcept { return ArchiveListed::cell(flags); }

namespace ArchiveSortKeys {

std::uint64_t dateKey(std::int64_t date, ArchiveFlags flags, const ArchiveSetAggregate* set) noexcept {
  const std::int64_t own = flags.contains(ArchiveFlags::unknownDate) ? 0 : date;
  // A set's dateHi replaces the row's own date only when it is positive. A row with an unknown
  // date and no such set counts as date 0, which is key 0x8000000000000000.
  const std::int64_t d = set != nullptr && set->dateHi > 0 ? set->dateHi : own;
  return ArchiveSortKey::signedKey(d);
}

std::uint64_t sizeKey(std::int64_t bytes, const ArchiveSetAggregate* set) noexcept {
  return ArchiveSortKey::signedKey(set != nullptr ? set->bytes : std::max<std::int64_t>(bytes, 0));
}

double completeness(std::uint32_t setTotal, const ArchiveSetAggregate* set) noexcept {
  if (set == nullptr) return 1.0;
  const auto seen = static_cast<double>(set->partsSeen);
  // Including the numerator in the maximum keeps the ratio at or below 1 even when more parts were
  // seen than announced, and the 1 prevents division by zero. With 50 of 100 parts and 2 of 4
  // files the result is 0.5 * 0.5 = 0.25.
  const auto parts = static_cast<double>(std::max({set->partsSeen, set->partsTotal, std::int64_t{1}}));
  const auto files = static_cast<double>(std::max(set->files, std::int64_t{1}));
  const auto of = static_cast<double>(std::max({set->files, static_cast<std::int64_t>(setTotal), std::int64_t{1}}));
  const double partsRatio = seen / parts;
  const double filesRatio = files / of;
  return partsRatio * filesRatio;
}

ArchiveSortKey nameKey(std::string_view subject) {
  std::string title = SubjectParser::postTitle(subject);
  if (title.empty()) title = archiveSubjectName(subject).name;
  return ArchiveSortKey::prefix64(ArchiveSortKey::folded(title));
}

ArchiveSortKey posterKey(std::string_view from, ArchiveSortOrder order) {
  const auto keys = PosterParts::keys(from);
  const std::string& first = order == ArchiveSortOrder::posterEmail ? keys.email : keys.name;
  const std::string& second = order == ArchiveSortOrder::posterEmail ? keys.name : keys.email;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(first.size() + 1 + second.size());
  bytes.insert(bytes.end(), first.begin(), first.end());
  // The separator sorts below printable text, so a first part that is a prefix of another comes
  // first: "ann" then 0x01 is below "anna". Equal first parts are decided by the second part.
  bytes.push_back(0x01);
  bytes.insert(bytes.end(), second.begin(), second.end());
  return ArchiveSortKey::prefix64(std::move(bytes));
}

ArchiveSortKey of(const ArchiveRow& row, const ArchiveSetAggregate* set, ArchiveSortOrder order) {
  switch (order) {
    case ArchiveSortOrder::date: return {dateKey(row.date, row.flags, set), {}};
    case ArchiveSortOrder::size: return {sizeKey(row.bytes, set), {}};
    case ArchiveSortOrder::completeness: return {ArchiveSortKey::ratioKey(completeness(row.setTotal, set)), {}};
    case ArchiveSortOrder::name: return nameKey(row.subject);
    case ArchiveSortOrder::posterName:
    case ArchiveSortOrder::posterEmail: return posterKey(row.from, order);
  }
  // Reached only for a value outside the enumerators; it gives key 0 and no text.
  return {};
}

}  // namespace ArchiveSortKeys

ArchiveSortKey archiveSortKey(const ArchiveListRow& row, ArchiveSortOrder order) {
  return ArchiveSortKeys::of(row.row, row.set ? &*row.set : nullptr, order);
}

}  // namespace plimsa
