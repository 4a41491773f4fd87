/*
 * Turns the titles of a folder into one binary file and answers lookups straight from a mapping of
 * it. On the way out, write() passes the contents to encode(), which checks them and places each
 * section with Layout::of. On the way in, the constructor rebuilds the same Layout from the
 * header's counts and holds it against the file's size, so later lookups only have to check their
 * own indices. A lookup goes from a position through an order table to a title, then through the
 * starts to a run of members and their numbers, or through multi to the combined totals.
 */
#include "core/archive/order/ArchiveTitleFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/headers/FileKey.h"

namespace plimsa {
namespace {

// a + b and a * b in 64 bits, none on overflow.
std::optional<std::uint64_t> add(std::optional<std::uint64_t> a, std::uint64_t b) noexcept {
  // Taking an optional lets sums be chained: once one step is none, every later add stays none.
  std::uint64_t out = 0;
  if (!a || __builtin_add_overflow(*a, b, &out)) return std::nullopt;
  return out;
}
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}
// Adding 7 before the division rounds up and leaves multiples alone: 12 gives 19 / 8 * 8 = 16, and
// 16 gives 23 / 8 * 8 = 16.
std::optional<std::uint64_t> roundUp8(std::optional<std::uint64_t> a) noexcept {
  const auto padded = add(a, 7);
  if (!padded) return std::nullopt;
  return *padded / 8 * 8;
}

// Clamping keeps a large count from wrapping to a small one: 5000000000 is stored as 4294967295,
// and a negative count as 0.
std::uint32_t capped32(std::int64_t value) noexcept {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFF));
}

// One error kind serves both an index outside the file's counts and a bad value read from the
// body; n is the index that was asked for.
ArchiveError titles(const char* what, std::int64_t n) {
  return ArchiveError::damaged(std::string("titles: ") + what + decimal(n));
}

}  // namespace

// Shifting takes the low byte first, so the hash does not depend on the machine's byte order. An
// empty mark gives the offset basis itself.
std::uint64_t fnv1aHash64(std::span<const std::int64_t> mark) noexcept {
  std::uint64_t hash = FileKey::kOffsetBasis;
  for (const auto value : mark) {
    auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
      hash ^= bits & 0xFF;
      hash *= FileKey::kPrime;
      bits >>= 8;
    }
  }
  return hash;
}

// Both encode() and the constructor take their offsets from here, so writer and reader cannot
// drift apart. With t = 2, m = 3 and c = 1, the starts take 24 bytes from 64, members begin at 88
// and multi at 112; multi ends at 116, which is padded to 120 for the totals. The orders begin at
// 200 with a stride of 8, and the length is 200 + 6 * 8 = 248.
std::optional<ArchiveTitleFile::Layout> ArchiveTitleFile::Layout::of(std::uint64_t t, std::uint64_t m,
                                                                    std::uint64_t c) noexcept {
  // Even t + 1 is checked, because a header can carry the largest 64-bit value and the sum would
  // wrap to 0.
  const auto startsBytes = add(t, 1) ? times(*add(t, 1), 8) : std::nullopt;
  const auto membersAt = startsBytes ? add(std::uint64_t{headerSize}, *startsBytes) : std::nullopt;
  const auto memberBytes = times(m, 8);
  const auto multiAt = memberBytes ? add(membersAt, *memberBytes) : std::nullopt;
  const auto multiBytes = times(c, 4);
  const auto totalsAt = multiBytes ? roundUp8(add(multiAt, *multiBytes)) : std::nullopt;
  const auto totalsBytes = times(c, totalsSize);
  const auto ordersAt = totalsBytes ? add(totalsAt, *totalsBytes) : std::nullopt;
  const auto tableBytes = times(t, 4);
  const auto stride = tableBytes ? roundUp8(*tableBytes) : std::nullopt;
  const auto tablesBytes = stride ? times(*stride, 6) : std::nullopt;
  const auto length = tablesBytes ? add(ordersAt, *tablesBytes) : std::nullopt;
  // The fields are signed. No offset, nor the stride, exceeds the length, so this single
  // comparison covers all the casts below.
  constexpr auto limit = static_cast<std::uint64_t>(INT64_MAX);
  if (!length || *length > limit) return std::nullopt;
  Layout layout;
  layout.startsAt = headerSize;
  layout.membersAt = static_cast<std::int64_t>(*membersAt);
  layout.multiAt = static_cast<std::int64_t>(*multiAt);
  layout.totalsAt = static_cast<std::int64_t>(*totalsAt);
  layout.ordersAt = static_cast<std::int64_t>(*ordersAt);
  layout.orderStride = static_cast<std::int64_t>(*stride);
  layout.length = static_cast<std::int64_t>(*length);
  return layout;
}

// An order's place in allCases picks its table in the file, so rearranging that list would make
// existing files answer with the wrong order.
std::size_t ArchiveTitleFile::tableOf(ArchiveSortOrder order) noexcept {
  const auto& all = ArchiveSortOrders::allCases;
  return static_cast<std::size_t>(std::find(all.begin(), all.end(), order) - all.begin());
}

void ArchiveTitleFile::encodeHeader(std::uint8_t* at, std::uint32_t rules, std::uint64_t titles, std::uint64_t members,
                                    std::uint64_t multi, std::uint64_t markHash) noexcept {
  using LittleEndian::put;
  // Zeroing first gives the bytes that no field fills a fixed value; they are part of the checksum
  // too.
  std::memset(at, 0, headerSize);
  std::memcpy(at, "PLTI", 4);
  put(at + 4, version);
  put(at + 8, rules);
  put(at + 16, titles);
  put(at + 24, members);
  put(at + 32, multi);
  put(at + 40, markHash);
  // This must come last, since the checksum covers the 60 bytes before it and a field changed
  // afterwards would make the open fail.
  put(at + 60, CRC32::checksumRaw(at, 60));
}

// Seven 64-bit fields fill bytes 0 to 55, five 32-bit fields fill 56 to 75, and four zero bytes
// complete the 80. totals() reads the fields back at these fixed offsets, so a change of order
// here needs the same change there.
void ArchiveTitleFile::encodeTotals(const ArchiveTitleTotals& s, std::uint8_t* record) noexcept {
  using LittleEndian::put;
  const std::int64_t wide[] = {s.rep, s.posts, s.dateMin, s.dateMax, s.bytes, s.partsSeen, s.partsTotal};
  for (std::size_t f = 0; f < std::size(wide); ++f) put(record + 8 * f, wide[f]);
  const std::int64_t narrow[] = {s.fileTotal, s.filesSeen, s.filesComplete, s.par2Files, s.archiveFiles};
  for (std::size_t f = 0; f < std::size(narrow); ++f) put(record + 56 + 4 * f, capped32(narrow[f]));
  put(record + 76, std::uint32_t{0});
}

std::vector<std::uint8_t> ArchiveTitleFile::encode(const Contents& contents) {
  const auto bad = [](const char* what) { return ArchiveError::badRows(std::string("title file: ") + what); };
  // With no starts at all this wraps to a huge value, but the next check throws on empty starts
  // before t is used.
  const std::uint64_t t = contents.starts.size() - 1;
  const std::uint64_t m = contents.members.size();
  const std::uint64_t c = contents.multi.size();
  if (contents.starts.empty() || contents.starts.front() != 0 || contents.starts.back() != m) throw bad("starts");
  // Starts must rise strictly, so each title owns at least one member. {0, 2, 3} gives title 0 the
  // members 0 and 1 and title 1 the member 2, while {0, 2, 2} is refused.
  for (std::size_t i = 0; i + 1 < contents.starts.size(); ++i) {
    if (contents.starts[i] >= contents.starts[i + 1]) throw bad("starts");
  }
  // Title numbers are stored in 32 bits, hence the limit on t. Only sizes are compared here: the
  // caller must supply multi in ascending order, because totals() finds its record by binary
  // search.
  if (contents.totals.size() != c || c > t || t > 0xFFFFFFFFu) throw bad("totals");
  for (const auto& table : contents.orders) {
    if (table.size() != t) throw bad("order table");
  }
  const auto layout = Layout::of(t, m, c);
  // The constructor applies the same member limit, so a file it would refuse for that reason is
  // not written.
  if (!layout || m > maxMembers) throw bad("size");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(layout->length), 0);
  std::uint8_t* at = out.data();
  using LittleEndian::put;
  encodeHeader(at, contents.rules, t, m, c, contents.markHash);
  // The loop includes t itself: the extra entry closes the last title's run and lets members()
  // read an end for every title.
  for (std::uint64_t i = 0; i <= t; ++i) put(at + layout->startsAt + 8 * i, contents.starts[i]);
  for (std::uint64_t i = 0; i < m; ++i) put(at + layout->membersAt + 8 * i, contents.members[i]);
  for (std::uint64_t k = 0; k < c; ++k) {
    put(at + layout->multiAt + 4 * k, contents.multi[k]);
    encodeTotals(contents.totals[k], at + layout->totalsAt + totalsSize * k);
  }
  for (std::size_t table = 0; table < contents.orders.size(); ++table) {
    for (std::uint64_t p = 0; p < t; ++p) {
      // Tables are a stride apart, not 4t. With t = 3 the entries take 12 bytes and the stride is
      // 16, so table 2 begins 32 bytes after ordersAt; the gap keeps the zeros out was filled
      // with.
      put(at + layout->ordersAt + layout->orderStride * static_cast<std::int64_t>(table) + 4 * p,
          contents.orders[table][p]);
    }
  }
  return out;
}

// The bytes are complete before the replacement begins, so contents that encode() refuses leave an
// existing file as it was.
void ArchiveTitleFile::write(const std::filesystem::path& url, const Contents& contents) {
  SortFileCalls::replaceAtomically(url, encode(contents));
}

ArchiveTitleFile::ArchiveTitleFile(const std::filesystem::path& url)
    : url_(url), mapped_(std::make_unique<SortFileCalls::MappedFile>(url, headerSize)) {
  using LittleEndian::read;
  const std::string name = SortFileCalls::nameOf(url);
  stamp_ = mapped_->stamp();
  map_ = mapped_->data();
  const auto damaged = [&](const char* reason) { return ArchiveError::damaged(name + ": " + reason); };
  if (std::memcmp(map_, "PLTI", 4) != 0) throw damaged("not a title file");
  // The checksum is compared before any count is used. It covers the header alone, which is why
  // lookups test the values they read from the body.
  if (CRC32::checksumRaw(map_, 60) != read<std::uint32_t>(map_ + 60)) throw damaged("header checksum");
  if (read<std::uint16_t>(map_ + 4) != version) throw damaged("version");
  rules_ = read<std::uint32_t>(map_ + 8);
  const auto t = read<std::uint64_t>(map_ + 16);
  const auto m = read<std::uint64_t>(map_ + 24);
  const auto c = read<std::uint64_t>(map_ + 32);
  markHash_ = read<std::uint64_t>(map_ + 40);
  // Each title has at least one member and each multi entry is a title, so the counts must satisfy
  // c <= t <= m.
  if (m > maxMembers || m < t || t < c) throw damaged("header");
  const auto layout = Layout::of(t, m, c);
  if (!layout) throw damaged("header");
  layout_ = *layout;
  // An exact match means every section lies within the mapping, so an index below its count cannot
  // read past the end.
  if (static_cast<std::uint64_t>(layout_.length) != mapped_->size()) throw damaged("length");
  if (read<std::uint64_t>(map_ + layout_.startsAt + 8 * t) != m) throw damaged("members");
  titleCount_ = static_cast<std::int64_t>(t);
  memberCount_ = static_cast<std::int64_t>(m);
  multiCount_ = static_cast<std::int64_t>(c);
}

// Defined here because the header only declares MappedFile, and unique_ptr needs the complete type
// to delete it.
ArchiveTitleFile::~ArchiveTitleFile() = default;

// Nothing is checked here: callers keep position within 0 ..< titleCount_.
std::uint32_t ArchiveTitleFile::orderEntry(std::size_t table, std::int64_t position) const noexcept {
  return LittleEndian::read<std::uint32_t>(map_ + layout_.ordersAt + layout_.orderStride * static_cast<std::int64_t>(table) +
                                           4 * position);
}

std::int64_t ArchiveTitleFile::title(std::int64_t position, ArchiveSortOrder order) const {
  if (position < 0 || position >= titleCount_) throw titles("position ", position);
  const std::uint32_t entry = orderEntry(tableOf(order), position);
  if (entry >= static_cast<std::uint64_t>(titleCount_)) throw titles("order entry ", position);
  return entry;
}

// The run lies between two neighbouring starts, and title + 1 is readable even for the last title.
// The checks refuse an empty or reversed run, so every index in the returned range is valid for
// number().
std::pair<std::int64_t, std::int64_t> ArchiveTitleFile::members(std::int64_t title) const {
  if (title < 0 || title >= titleCount_) throw titles("members of ", title);
  const auto first = LittleEndian::read<std::int64_t>(map_ + layout_.startsAt + 8 * title);
  const auto end = LittleEndian::read<std::int64_t>(map_ + layout_.startsAt + 8 * (title + 1));
  if (first < 0 || end < 0 || first >= end || end > memberCount_) throw titles("members of ", title);
  return {first, end};
}

std::int64_t ArchiveTitleFile::number(std::int64_t member) const {
  if (member < 0 || member >= memberCount_) throw titles("member ", member);
  return LittleEndian::read<std::int64_t>(map_ + layout_.membersAt + 8 * member);
}

std::optional<std::int64_t> ArchiveTitleFile::member(std::int64_t number) const {
  for (std::int64_t i = 0; i < memberCount_; ++i) {
    if (LittleEndian::read<std::int64_t>(map_ + layout_.membersAt + 8 * i) == number) return i;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ArchiveTitleFile::position(std::int64_t title, ArchiveSortOrder order) const {
  // Without this bound the cast below would wrap, and 4294967296 would be found as title 0.
  if (title < 0 || title > 0xFFFFFFFF) return std::nullopt;
  const auto table = tableOf(order);
  for (std::int64_t p = 0; p < titleCount_; ++p) {
    if (orderEntry(table, p) == static_cast<std::uint32_t>(title)) return p;
  }
  return std::nullopt;
}

std::unordered_map<std::int64_t, std::int64_t> ArchiveTitleFile::membersOfNumbers(
    const std::unordered_set<std::int64_t>& numbers) const {
  std::unordered_map<std::int64_t, std::int64_t> found;
  // An empty request ends the loop before the first read; a number that is not in the file costs a
  // full pass.
  for (std::int64_t i = 0; i < memberCount_ && found.size() < numbers.size(); ++i) {
    const auto n = LittleEndian::read<std::int64_t>(map_ + layout_.membersAt + 8 * i);
    if (numbers.contains(n)) found.try_emplace(n, i);
  }
  return found;
}

std::unordered_map<std::int64_t, std::int64_t> ArchiveTitleFile::positions(
    const std::unordered_set<std::int64_t>& titles, ArchiveSortOrder order) const {
  std::unordered_map<std::int64_t, std::int64_t> found;
  const auto table = tableOf(order);
  for (std::int64_t p = 0; p < titleCount_ && found.size() < titles.size(); ++p) {
    const std::int64_t entry = orderEntry(table, p);
    if (titles.contains(entry)) found.try_emplace(entry, p);
  }
  return found;
}

std::optional<ArchiveTitleTotals> ArchiveTitleFile::totals(std::int64_t title) const {
  const auto [first, end] = members(title);
  if (end - first < 2) return std::nullopt;
  // Finds the first multi entry not below the title; its index is also the index of the totals
  // record. With multi {1, 4, 7} and title 4, hi drops to 1, then lo rises to 1, and the record
  // starts 80 bytes into the totals.
  std::int64_t lo = 0, hi = multiCount_;
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (LittleEndian::read<std::uint32_t>(map_ + layout_.multiAt + 4 * mid) < title) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The starts give this title two or more members, so a missing multi entry means the two
  // sections disagree.
  if (lo >= multiCount_ || LittleEndian::read<std::uint32_t>(map_ + layout_.multiAt + 4 * lo) != title) {
    throw titles("totals of ", title);
  }
  using LittleEndian::read;
  const std::uint8_t* record = map_ + layout_.totalsAt + totalsSize * lo;
  ArchiveTitleTotals out;
  out.rep = read<std::int64_t>(record + 0);
  out.posts = read<std::int64_t>(record + 8);
  out.dateMin = read<std::int64_t>(record + 16);
  out.dateMax = read<std::int64_t>(record + 24);
  out.bytes = read<std::int64_t>(record + 32);
  out.partsSeen = read<std::int64_t>(record + 40);
  out.partsTotal = read<std::int64_t>(record + 48);
  out.fileTotal = read<std::uint32_t>(record + 56);
  out.filesSeen = read<std::uint32_t>(record + 60);
  out.filesComplete = read<std::uint32_t>(record + 64);
  out.par2Files = read<std::uint32_t>(record + 68);
  out.archiveFiles = read<std::uint32_t>(record + 72);
  return out;
}

}  // namespace plimsa
