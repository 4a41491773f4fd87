/*
 * Derives rows from article numbers in two layers. A table of 8192 slots, built once on first use
 * and then only read, fixes what repeats in every stretch: kind, flags, part numbers and date
 * offset. row() adds what depends on the whole number, such as size, poster and message-id, and
 * wordyRow() decorates that result. Sets, counts and the read source are computed from the same
 * rows, so a change to the slot rules reaches all of them.
 */
#include "testsupport/SyntheticArchive.h"

#include "core/base/text/Decimal.h"

#include <array>
#include <charconv>
#include <memory>
#include <string>

namespace plimsa::testsupport {
namespace SyntheticArchive {
namespace {

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
// Carries the closing ">", so code that appends it writes only the opening "<".
constexpr const char* domain = "@synthetic.example>";

std::array<Slot, stretchSpan> makeSlots() {
  std::array<Slot, stretchSpan> slots{};
  for (std::int64_t p = 0; p < stretchSpan; ++p) {
    Slot& s = slots[static_cast<std::size_t>(p)];
    const std::uint64_t h = hash(static_cast<std::uint64_t>(p));
    const std::int64_t e = p % 64;
    if (h % 2000 == 7) s.flags.insert(ArchiveFlags::unknownDate);
    // The trend of 0.3 seconds a position reaches 2457 at position 8191, which matches the step
    // between stretches. The jitter of -1800 to +1799 seconds means dates do not strictly rise
    // with the number.
    s.dateOffset = (3 * p) / 10 + static_cast<std::int64_t>(h % 3600) - 1800;
    if (h % 500 == 11) s.dateOffset -= 432'000;
    if (e < 8) {
      // Hashing the first position of the eight gives all parts the same content flags; position
      // 67 has e = 3 and uses hash(64). Only unknownDate is drawn for each part separately.
      const std::uint64_t g = hash(static_cast<std::uint64_t>(p - e));
      if (g % 10 <= 5) s.flags.insert(ArchiveFlags::picture);
      if (g % 10 == 6) s.flags.insert(ArchiveFlags::par2);
      if (g % 10 == 7) s.flags.insert(ArchiveFlags::archive);
      // g % 5 is 0 only when g % 10 is 0 or 5, so the incomplete files are all pictures.
      if (g % 5 != 0) s.flags.insert(ArchiveFlags::complete);
      s.kind = ArchiveKind::part;
      s.part = static_cast<std::uint32_t>(e + 1);
      s.partTotal = 8;
      s.setRef = e;
      // Skipping the tests below keeps holes out of the eight parts, so each file has all its
      // rows.
      continue;
    }
    if (h % 1000 == 0) {
      // Drops the unknownDate flag and date offset already set above.
      s = Slot{};
      s.hole = true;
    } else if (h % 50 == 1) {
      // Text is tested before description and wins when both match, as for h = 3301 (3301 % 50 =
      // 1, 3301 % 97 = 3).
      s.flags.insert(ArchiveFlags::text);
      s.kind = ArchiveKind::text;
    } else if (h % 97 == 3) {
      s.kind = ArchiveKind::description;
    } else {
      s.flags.insert(ArchiveFlags::complete);
      if (h % 10 <= 5) s.flags.insert(ArchiveFlags::picture);
      if (h % 10 == 6) s.flags.insert(ArchiveFlags::par2);
      if (h % 10 == 7) s.flags.insert(ArchiveFlags::archive);
      s.kind = ArchiveKind::file;
    }
  }
  return slots;
}

const std::array<Slot, stretchSpan>& slots() {
  static const auto table = makeSlots();
  return table;
}

// Names a file after the low 32 bits of its lead number, as eight hex digits: lead 8192 with the
// picture flag gives "img00002000.jpg". Leads that differ by a multiple of 2^32 share the digits.
std::string fileName(std::int64_t lead, ArchiveFlags flags) {
  std::array<char, 16> hex{};
  const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lead) & 0xFFFFFFFFu);
  const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), low, 16).ptr;
  std::string digits(hex.data(), end);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  const char* extension = flags.contains(ArchiveFlags::picture) ? "jpg"
                          : flags.contains(ArchiveFlags::par2)  ? "par2"
                          : flags.contains(ArchiveFlags::archive) ? "rar"
                                                                  : "bin";
  return "img" + digits + "." + extension;
}

// Calls make for each number in ascending order and drops empty results, so the vector can be
// shorter than count. count must not be negative, since it is cast for reserve.
template <class Make>
std::vector<ArchiveRow> rowsOf(std::int64_t start, std::int64_t count, Make make) {
  std::vector<ArchiveRow> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t n = start; n < start + count; ++n) {
    if (auto r = make(n)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// mix(0) is 0, so the added constant keeps the value 0 from hashing to 0.
std::uint64_t hash(std::uint64_t value) noexcept { return mix(value + golden); }

// The mask works because stretchSpan is a power of two, and it also maps negative numbers into the
// table: -1 gives 8191.
const Slot& slot(std::int64_t position) { return slots()[static_cast<std::size_t>(position & (stretchSpan - 1))]; }

// The shift rounds down to the stretch: 20000 >> 13 is 2, so the date is t0 + 4914.
std::int64_t stretchDate(std::int64_t number) noexcept { return (number >> 13) * 2457 + t0; }

std::optional<ArchiveRow> row(std::int64_t n) {
  const Slot& s = slot(n);
  if (s.hole) return std::nullopt;
  // Hashes the whole number, not the position, so sizes and posters differ between stretches while
  // kinds and flags repeat.
  const std::uint64_t b = hash(static_cast<std::uint64_t>(n));
  ArchiveRow r;
  r.number = n;
  r.date = s.flags.contains(ArchiveFlags::unknownDate) ? 0 : stretchDate(n) + s.dateOffset;
  r.bytes = 200'000 + static_cast<std::int64_t>(b % 3'000'000);
  r.lines = r.bytes / 128;
  // Subtracting setRef gives all eight parts the name of their lead. Number 8195 has setRef 3 and
  // is named after 8192; other kinds have setRef 0 and use their own number.
  const std::string name = "\"" + fileName(n - s.setRef, s.flags) + "\"";
  switch (s.kind) {
    case ArchiveKind::part:
      r.subject = name + " yEnc (" + decimal(s.part) + "/" + decimal(s.partTotal) + ")";
      break;
    case ArchiveKind::text:
      r.subject = "Re: a question about " + decimal(static_cast<std::int64_t>(b % 1000));
      break;
    case ArchiveKind::description:
      r.subject = name + " (0/8)";
      break;
    default:
      r.subject = name + " yEnc";
      break;
  }
  const std::string k = decimal(static_cast<std::int64_t>(b % 97));
  r.from = "poster" + k + " <p" + k + domain;
  r.messageID = "<" + decimal(n) + "." + decimal(static_cast<std::int64_t>(b % 100'000)) + domain;
  r.kind = static_cast<std::uint8_t>(s.kind);
  r.part = s.part;
  r.partTotal = s.partTotal;
  r.setRef = s.setRef;
  r.flags = s.flags;
  return r;
}

// Changes only the subject and sometimes the poster of row(n), so number, date, size and flags
// stay equal to the plain row. Each choice reads a different shift of w, so that the words vary
// separately.
std::optional<ArchiveRow> wordyRow(std::int64_t n) {
  auto r = row(n);
  if (!r) return r;
  const std::uint64_t w = hash(static_cast<std::uint64_t>(n) ^ 0x5EA4C4D2u);
  std::string words;
  const auto add = [&](std::string_view word) {
    words += word;
    words += ' ';
  };
  switch (w % 10) {
    case 0: case 1: case 2: add("Beach"); break;
    case 3: add("BEACHES"); break;
    case 4: add("beachball"); break;
    default: break;
  }
  switch ((w >> 8) % 20) {
    case 0: add("sun-set"); break;
    case 1: case 2: add("sunset"); break;
    default: break;
  }
  switch ((w >> 16) % 100) {
    case 0: add("caf\xC3\xA9"); break;
    case 1: add("Cafe"); break;
    case 2: add("=?UTF-8?Q?Caf=C3=A9?="); break;
    // A lone Latin-1 byte, which is not valid UTF-8.
    case 3: add("caf\xE9"); break;
    case 4: add("CAF\xC3\x89"); break;
    case 5: add("\xC3\x85ngstr\xC3\xB6m"); break;
    case 6: add("be\tach"); break;
    default: break;
  }
  if ((w >> 24) % 250'000 == 0) add("zebrafish");
  if ((w >> 44) % 7 == 0) add("vacation");
  // Extra words go in front, so the yEnc marker and part count stay at the end of the subject.
  r->subject = words + r->subject;
  const std::string address = " <z" + decimal(static_cast<std::int64_t>(w % 97)) + domain;
  switch ((w >> 52) % 50) {
    case 1: r->from = "=?ISO-8859-1?Q?No=EBl_Tester?=" + address; break;
    case 0: r->from = "No\xC3\xABl Tester" + address; break;
    default: break;
  }
  return r;
}

std::vector<ArchiveRow> stretch(std::int64_t start) { return rowsOf(start, stretchSpan, row); }
std::vector<ArchiveRow> wordyStretch(std::int64_t start) { return rowsOf(start, stretchSpan, wordyRow); }
std::vector<ArchiveRow> block(std::int64_t id) { return rowsOf(id * blockSpan, blockSpan, row); }
std::vector<ArchiveRow> wordyBlock(std::int64_t id) { return rowsOf(id * blockSpan, blockSpan, wordyRow); }

std::vector<ArchiveSetAggregate> sets(std::int64_t blockID) {
  std::vector<ArchiveSetAggregate> out;
  for (std::int64_t j = 0; j < blockSpan / 64; ++j) {
    const std::int64_t a = blockID * blockSpan + 64 * j;
    // Blocks hold whole stretches, so a is a multiple of 64 and these are the eight parts of one
    // file.
    const auto parts = rowsOf(a, 8, row);
    if (parts.empty()) continue;
    ArchiveSetAggregate set;
    set.lead = a;
    set.partsSeen = static_cast<std::int64_t>(parts.size());
    set.partsTotal = 8;
    set.files = 1;
    const ArchiveFlags leadFlags = parts.front().flags;
    set.par2 = leadFlags.contains(ArchiveFlags::par2) ? 1 : 0;
    set.archives = leadFlags.contains(ArchiveFlags::archive) ? 1 : 0;
    set.complete = leadFlags.contains(ArchiveFlags::complete);
    bool dated = false;
    for (const ArchiveRow& p : parts) {
      set.bytes += p.bytes;
      // Undated parts have date 0, which would pull dateLo down to 0; their bytes still count.
      if (p.flags.contains(ArchiveFlags::unknownDate)) continue;
      set.dateLo = dated ? std::min(set.dateLo, p.date) : p.date;
      set.dateHi = dated ? std::max(set.dateHi, p.date) : p.date;
      dated = true;
    }
    set.firstNumber = a;
    // The low six bits of a are zero, so this is a + 7: 64 | 7 = 71.
    set.lastNumber = a | 7;
    out.push_back(set);
  }
  return out;
}

// Counts stretch 0 once and reuses the result, since kinds, flags and holes repeat. Every known
// date moves by the same amount, so minimum, median and maximum move alike: start 16384 adds 4914
// seconds.
ArchiveUnitCounts counts(std::int64_t start) {
  static const ArchiveUnitCounts zero = [] {
    const auto rows = stretch(0);
    return ArchiveUnitCounts::of(std::span<const ArchiveRow>(rows));
  }();
  ArchiveUnitCounts c = zero;
  if (c.dated() > 0) {
    const std::int64_t shift = (start >> 13) * 2457;
    c.dateMin += shift;
    c.dateMedian += shift;
    c.dateMax += shift;
  }
  return c;
}

}  // namespace SyntheticArchive

SyntheticArchiveSource::SyntheticArchiveSource(std::int64_t rows, std::int64_t first, bool wordy)
    : stretches_(1), first_(first & ~(SyntheticArchive::stretchSpan - 1)), wordy_(wordy) {
  // Counts rows without holes, so `rows` is measured in real rows rather than article numbers; a
  // partly filled last stretch is dropped.
  static const auto perStretch = static_cast<std::int64_t>(SyntheticArchive::stretch(0).size());
  stretches_ = std::max<std::int64_t>(1, rows / perStretch);
}

std::vector<ArchiveUnit> SyntheticArchiveSource::units() {
  std::vector<ArchiveUnit> out;
  out.reserve(static_cast<std::size_t>(stretches_));
  for (std::int64_t i = 0; i < stretches_; ++i) {
    const std::int64_t base = first_ + SyntheticArchive::stretchSpan * i;
    ArchiveUnit unit(base, SyntheticArchive::counts(base));
    unit.sub = static_cast<int>(i % 8);
    out.push_back(std::move(unit));
  }
  return out;
}

// Builds the rows anew from unit.base at each call.
ArchiveReadRows SyntheticArchiveSource::rows(const ArchiveUnit& unit) {
  return {ArchiveUnitRows(wordy_ ? SyntheticArchive::wordyStretch(unit.base) : SyntheticArchive::stretch(unit.base)), 0};
}

std::vector<ArchiveSetAggregate> SyntheticArchiveSource::sets(std::int64_t block) {
  return SyntheticArchive::sets(block);
}

// Returns the whole range, not the overlap, when any number is shared. With one stretch from 0,
// asking for 8000 to 9000 gives 0 to 8191, and 8192 to 9000 gives nothing.
std::vector<ArchiveStore::Range> SyntheticArchiveSource::covered(std::int64_t from, std::int64_t to) {
  const std::int64_t last = first_ + SyntheticArchive::stretchSpan * stretches_ - 1;
  if (std::max(from, first_) > std::min(to, last)) return {};
  return {{first_, last}};
}

// Constant for the life of the source, as stretches_ is set only in the constructor.
std::vector<std::int64_t> SyntheticArchiveSource::mark() { return {stretches_}; }

}  // namespace plimsa::testsupport
