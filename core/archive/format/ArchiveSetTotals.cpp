#include "core/archive/format/ArchiveSetTotals.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveReader.h"
#include "core/base/GuessedSearch.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

std::int64_t minus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t blockStart(std::int64_t block) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(block) * ArchiveBlock::span);
}

void appendState(const ArchiveRunState& state, const ArchiveSetAggregate& set, Bytes& out) {
  const auto zig = [&](std::int64_t value) { Varint::append(ZigZag::encode(value), out); };
  zig(state.fileTotal);
  zig(state.filesComplete);
  const auto ascending = [&](const ArchiveRunState::Numbers& numbers) {
    Varint::append(numbers.size(), out);
    std::int64_t previous = 0;
    for (const std::int64_t n : numbers) {
      zig(minus(n, previous));
      previous = n;
    }
  };
  ascending(state.fileNumbers);
  Varint::append(state.files.size(), out);
  for (const ArchiveRunState::File& file : state.files) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(file.key >> (8 * i)));
    zig(minus(file.lead, set.lead));
    zig(file.total);
    zig(minus(file.first, file.lead));
    zig(minus(file.last, file.first));
    zig(minus(file.dateLo, set.dateLo));
    zig(minus(file.dateHi, file.dateLo));
    bool every = static_cast<std::int64_t>(file.seen.size()) == file.total;
    for (std::size_t i = 0; every && i < file.seen.size(); ++i) every = file.seen[i] == static_cast<std::int64_t>(i) + 1;
    if (every) {
      Varint::append(0, out);
    } else {
      Varint::append(1, out);
      ascending(file.seen);
    }
  }
}

// Reads one state into `into`, or, without it, only checks it: a state nobody asked for is
// read as far as its end, with the same checks, and costs no allocation.
void readState(ArchiveReader& p, const ArchiveSetAggregate& set, ArchiveRunState* into) {
  ArchiveRunState skipped;
  ArchiveRunState& state = into != nullptr ? *into : skipped;
  state.fileTotal = p.zigzag();
  state.filesComplete = p.zigzag();
  const auto ascending = [&](ArchiveRunState::Numbers& numbers) {
    const std::size_t n = p.count(p.remaining());
    if (into == nullptr) {
      for (std::size_t i = 0; i < n; ++i) p.zigzag();
      return;
    }
    numbers.resize(n);
    std::int64_t previous = 0;
    for (auto& number : numbers) previous = number = plus(previous, p.zigzag());
  };
  ascending(state.fileNumbers);
  const std::size_t files = p.count(p.remaining() / 9 + 1);
  if (into != nullptr) state.files.resize(files);
  ArchiveRunState::File scratch;
  for (std::size_t i = 0; i < files; ++i) {
    ArchiveRunState::File& file = into != nullptr ? state.files[i] : scratch;
    file.key = p.uint64();
    file.lead = plus(set.lead, p.zigzag());
    file.total = p.zigzag();
    file.first = plus(file.lead, p.zigzag());
    file.last = plus(file.first, p.zigzag());
    file.dateLo = plus(set.dateLo, p.zigzag());
    file.dateHi = plus(file.dateLo, p.zigzag());
    const std::uint64_t mode = p.varint();
    if (mode == 0) {
      if (file.total < 0 || file.total > (std::int64_t{1} << 24)) p.fail(": a file run of no part count");
      if (into == nullptr) continue;
      file.seen.resize(static_cast<std::size_t>(file.total));
      for (std::size_t j = 0; j < file.seen.size(); ++j) file.seen[j] = static_cast<std::int64_t>(j) + 1;
    } else if (mode == 1) {
      ascending(file.seen);
    } else {
      p.fail(": a file run of unknown parts");
    }
  }
}

bool sameState(const std::shared_ptr<const ArchiveRunState>& a, const std::shared_ptr<const ArchiveRunState>& b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace

bool operator==(const ArchiveSetAggregate& a, const ArchiveSetAggregate& b) noexcept {
  return a.lead == b.lead && a.partsSeen == b.partsSeen && a.partsTotal == b.partsTotal && a.files == b.files &&
         a.bytes == b.bytes && a.par2 == b.par2 && a.archives == b.archives && a.complete == b.complete &&
         a.dateLo == b.dateLo && a.dateHi == b.dateHi && a.firstNumber == b.firstNumber &&
         a.lastNumber == b.lastNumber && a.filesComplete == b.filesComplete && a.key == b.key &&
         sameState(a.runs, b.runs);
}

std::int64_t ArchiveSetAggregate::completeFiles() const noexcept {
  const std::int64_t seen = std::max<std::int64_t>(files, 1);
  if (complete) return seen;
  return std::clamp<std::int64_t>(filesComplete, 0, seen);
}

Bytes ArchiveSetTotals::encode(std::int64_t block, std::span<const ArchiveSetAggregate> sets, ColumnCodec codec) {
  Bytes payload;
  payload.reserve(sets.size() * 16);
  auto column = [&](auto value) {
    for (std::size_t i = 0; i < sets.size(); ++i) Varint::append(ZigZag::encode(value(i)), payload);
  };
  column([&](std::size_t i) { return minus(sets[i].lead, i == 0 ? blockStart(block) : sets[i - 1].lead); });
  column([&](std::size_t i) { return sets[i].partsSeen; });
  column([&](std::size_t i) { return sets[i].partsTotal; });
  column([&](std::size_t i) { return sets[i].files; });
  column([&](std::size_t i) { return sets[i].bytes; });
  column([&](std::size_t i) { return sets[i].par2; });
  column([&](std::size_t i) { return sets[i].archives; });
  column([&](std::size_t i) -> std::int64_t { return sets[i].complete ? 1 : 0; });
  column([&](std::size_t i) { return minus(sets[i].dateLo, i == 0 ? 0 : sets[i - 1].dateLo); });
  column([&](std::size_t i) { return minus(sets[i].dateHi, sets[i].dateLo); });
  column([&](std::size_t i) { return minus(sets[i].firstNumber, sets[i].lead); });
  column([&](std::size_t i) { return minus(sets[i].lastNumber, sets[i].lead); });
  column([&](std::size_t i) { return sets[i].filesComplete; });
  Varint::append(keyScheme, payload);
  for (const ArchiveSetAggregate& set : sets) Varint::append(set.key, payload);
  if (std::any_of(sets.begin(), sets.end(), [](const ArchiveSetAggregate& set) { return set.runs != nullptr; })) {
    Varint::append(stateScheme, payload);
    Bytes state;
    for (const ArchiveSetAggregate& set : sets) {
      if (!set.runs) {
        Varint::append(0, payload);
        continue;
      }
      state.clear();
      appendState(*set.runs, set, state);
      Varint::append(state.size(), payload);  // never 0: a state holds four counts at least
      payload.insert(payload.end(), state.begin(), state.end());
    }
  }

  const auto packed = ColumnCompression::compress(payload, codec);
  Bytes blob;
  blob.reserve(16 + packed.bytes.size());
  blob.push_back(ColumnCodecs::rawValue(packed.codec));
  Varint::append(sets.size(), blob);
  Varint::append(payload.size(), blob);
  blob.insert(blob.end(), packed.bytes.begin(), packed.bytes.end());
  return blob;
}

namespace {

struct Packed {
  std::uint8_t codecByte = 0;
  ColumnCodec codec = ColumnCodec::stored;
  std::size_t sets = 0;
  std::size_t raw = 0;
  ByteView bytes;
};

Packed packedOf(ByteView blob, const std::string& where) {
  ArchiveReader r(blob, where);
  Packed packed;
  packed.codecByte = r.byte();
  const auto codec = ColumnCodecs::fromRaw(packed.codecByte);
  if (!codec) throw ArchiveError::newerFormat(packed.codecByte);
  packed.codec = *codec;
  packed.sets = r.count(ArchiveSetTotals::maxSets);
  packed.raw = r.count(ArchiveSetTotals::maxRawLength);
  packed.bytes = r.take(static_cast<std::int64_t>(r.remaining()));
  return packed;
}

// The payload's first `wanted` bytes (the whole payload when it is no longer).
RawBytes unpacked(const Packed& packed, std::size_t wanted, const std::string& where) {
  RawBytes payload;
  try {
    ColumnCompression::decompressFront(packed.bytes, packed.codec, packed.raw, wanted, payload);
  } catch (const ColumnError& error) {
    if (error.kind() == ColumnError::Kind::unavailable) throw ArchiveError::codecUnavailable(packed.codecByte);
    throw ArchiveError::damaged(where + ": does not unpack");
  }
  return payload;
}

// Thrown where a front of the payload ends before the keys do.
struct FrontTooShort {};

// The columns and the keys of `n` sets, into `sets` (emptied first); gives the keys' scheme,
// or none when the totals end before them (those of an older writer). With only the
// payload's front in `p` (`whole` false), an end met before the keys is the front's.
std::optional<std::uint64_t> readColumns(ArchiveReader& p, bool whole, std::size_t n, std::vector<ArchiveSetAggregate>& sets,
                                         std::int64_t block) {
  const auto ended = [&] {
    if (!p.atEnd()) return false;
    if (!whole) throw FrontTooShort{};
    return true;
  };
  // Each column is read into one array and each set then filled once: a column written
  // straight into thousands of sets (128 bytes apart) would touch every set's cache lines
  // again for each column, a busy block's sets being far larger than a core's first-level
  // cache. The varints are read in the same order either way, so damage is found at the
  // same byte.
  enum Column { lead, partsSeen, partsTotal, files, bytes, par2, archives, complete, dateLo, dateSpan, first, last,
                filesComplete, keys, columns };
  const auto values = std::make_unique_for_overwrite<std::int64_t[]>(n * columns);
  const auto column = [&](Column c) { return values.get() + static_cast<std::size_t>(c) * n; };
  p.zigzags(column(lead), n * (last - lead + 1));
  // Totals of an older writer end after the last numbers, after the files complete or after
  // the keys.
  const bool withFilesComplete = !ended();
  if (withFilesComplete) p.zigzags(column(filesComplete), n);
  std::optional<std::uint64_t> scheme;
  if (withFilesComplete && !ended()) {
    scheme = p.varint();
    p.varints(reinterpret_cast<std::uint64_t*>(column(keys)), n);
  }
  const bool keyed = scheme == ArchiveSetTotals::keyScheme;
  std::int64_t previous = blockStart(block), previousDateLo = 0;
  // Each set is made where it is filled, while its lines are in the cache.
  sets.clear();
  sets.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ArchiveSetAggregate& s = sets.emplace_back();
    const auto at = [&](Column c) { return values[static_cast<std::size_t>(c) * n + i]; };
    previous = s.lead = plus(previous, at(lead));
    s.partsSeen = at(partsSeen);
    s.partsTotal = at(partsTotal);
    s.files = at(files);
    s.bytes = at(bytes);
    s.par2 = at(par2);
    s.archives = at(archives);
    s.complete = at(complete) != 0;
    previousDateLo = s.dateLo = plus(previousDateLo, at(dateLo));
    s.dateHi = plus(s.dateLo, at(dateSpan));
    s.firstNumber = plus(s.lead, at(first));
    s.lastNumber = plus(s.lead, at(last));
    s.filesComplete = withFilesComplete ? at(filesComplete) : s.complete ? s.files : 0;
    s.key = keyed ? static_cast<std::uint64_t>(at(keys)) : 0;
  }
  return scheme;
}

// The first scheme of run states, still read: each a 1 before it, and no length, so that
// finding one means reading every state before it.
constexpr std::uint64_t kUnmeasuredStates = 1;

// Reads one state that should fill `bytes` whole (into `into`, or only checking it).
void readMeasuredState(ByteView bytes, const std::string& where, const ArchiveSetAggregate& set, ArchiveRunState* into) {
  ArchiveReader p(bytes, where);
  readState(p, set, into);
  if (!p.atEnd()) p.fail(": a run state shorter than its length");
}

// Walks the run states after the keys of `count` sets: `each(i, bytes)` reads (or skips) set
// i's, which is `bytes` where the states keep their lengths and otherwise the rest of `p`,
// which it reads to the state's end. False, with the rest unread, when the states are of an
// unknown scheme (they read as none).
template <class Each>
bool walkStates(ArchiveReader& p, std::size_t count, Each&& each) {
  // Schemes count from 1: anything else after the keys is damage.
  const std::uint64_t scheme = p.varint();
  if (scheme == 0) p.fail(": bytes after the last column");
  if (scheme == kUnmeasuredStates) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t kept = p.varint();
      if (kept > 1) p.fail(": a run state of unknown form");
      if (kept == 1) each(i, std::optional<ByteView>{});
    }
  } else if (scheme == ArchiveSetTotals::stateScheme) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = p.count(p.remaining());
      if (length != 0) each(i, std::optional<ByteView>{p.take(static_cast<std::int64_t>(length))});
    }
  } else {
    return false;
  }
  if (!p.atEnd()) p.fail(": bytes after the last column");
  return true;
}

// The columns and keys of a busy block take some 30 bytes a set, its states the rest: the
// front unpacked first for a read without states (a guess: where the keys reach past it, the
// whole is unpacked).
constexpr std::size_t kFrontBytesPerSet = 40;

}  // namespace

std::vector<ArchiveSetAggregate> ArchiveSetTotals::decode(ByteView blob, std::int64_t block,
                                                          const std::function<bool(const ArchiveSetAggregate&)>& wanted) {
  const std::string where = "set totals of block " + decimal(block);
  const Packed packed = packedOf(blob, where);
  const RawBytes payload = unpacked(packed, packed.raw, where);
  ArchiveReader p(payload, where);
  std::vector<ArchiveSetAggregate> sets;
  const std::optional<std::uint64_t> scheme = readColumns(p, true, packed.sets, sets, block);
  if (!scheme || p.atEnd()) return sets;
  const bool read = walkStates(p, sets.size(), [&](std::size_t i, std::optional<ByteView> bytes) {
    ArchiveSetAggregate& s = sets[i];
    std::shared_ptr<ArchiveRunState> state;
    if (!wanted || wanted(s)) state = std::make_shared<ArchiveRunState>();
    if (bytes) {
      readMeasuredState(*bytes, where, s, state.get());
    } else {
      readState(p, s, state.get());
    }
    s.runs = std::move(state);
  });
  if (read && *scheme != keyScheme) {
    for (auto& s : sets) s.runs = nullptr;
  }
  return sets;
}

std::vector<ArchiveSetAggregate> ArchiveSetTotals::decodeWithoutStates(ByteView blob, std::int64_t block) {
  StatesPlace place;
  return decodeWithoutStates(blob, block, place);
}

std::vector<ArchiveSetAggregate> ArchiveSetTotals::decodeWithoutStates(ByteView blob, std::int64_t block,
                                                                       StatesPlace& place) {
  const std::string where = "set totals of block " + decimal(block);
  const Packed packed = packedOf(blob, where);
  std::vector<ArchiveSetAggregate> sets;
  const auto placed = [&](const ArchiveReader& p, const std::optional<std::uint64_t>& scheme) {
    place.leads.clear();
    place.leads.reserve(sets.size());
    for (const ArchiveSetAggregate& set : sets) place.leads.push_back(set.lead);
    // The front is the whole payload's start: a position in it is one in the whole.
    place.keyScheme = scheme;
    place.at = p.position();
    return std::move(sets);
  };
  const std::size_t front = packed.sets * kFrontBytesPerSet + 64;
  if (front < packed.raw) {
    const RawBytes payload = unpacked(packed, front, where);
    ArchiveReader p(payload, where);
    try {
      const auto scheme = readColumns(p, false, packed.sets, sets, block);
      return placed(p, scheme);
    } catch (const FrontTooShort&) {
    } catch (const ArchiveError&) {
      // Read again whole: a column cut at the front's end, or damage the whole then names.
    }
  }
  const RawBytes payload = unpacked(packed, packed.raw, where);
  ArchiveReader p(payload, where);
  const auto scheme = readColumns(p, true, packed.sets, sets, block);
  return placed(p, scheme);
}

ArchiveSetStates ArchiveSetTotals::decodeStates(ByteView blob, std::int64_t block, const StatesPlace* place) {
  const std::string where = "set totals of block " + decimal(block);
  const Packed packed = packedOf(blob, where);
  ArchiveSetStates states;
  states.block = block;
  states.where = where;
  states.payload = unpacked(packed, packed.raw, where);
  ArchiveReader p(states.payload, where);
  std::optional<std::uint64_t> scheme;
  if (place != nullptr && place->leads.size() == packed.sets && place->at <= states.payload.size()) {
    // The columns were read and checked from these very bytes before: only the states are read.
    states.leads = place->leads;
    scheme = place->keyScheme;
    p.take(static_cast<std::int64_t>(place->at));
  } else {
    std::vector<ArchiveSetAggregate> sets;
    scheme = readColumns(p, true, packed.sets, sets, block);
    states.leads.reserve(sets.size());
    for (const ArchiveSetAggregate& set : sets) states.leads.push_back(set.lead);
  }
  // Sets are found by lead: a blob whose leads do not ascend (none this program writes) is damage here.
  if (std::adjacent_find(states.leads.begin(), states.leads.end(), std::greater_equal<>()) != states.leads.end()) {
    p.fail(": leads out of order");
  }
  states.at.assign(states.leads.size(), std::string::npos);
  states.ends.assign(states.leads.size(), 0);
  if (!scheme || p.atEnd()) return states;
  // A state of the first scheme is checked whole on the way to the next one; the totals it is
  // read against matter only to a state kept. One that keeps its length is checked when read.
  const ArchiveSetAggregate skipped;
  const bool read = walkStates(p, states.leads.size(), [&](std::size_t i, std::optional<ByteView> bytes) {
    if (bytes) {
      states.at[i] = static_cast<std::size_t>(bytes->data() - states.payload.data());
      states.ends[i] = states.at[i] + bytes->size();
      return;
    }
    states.at[i] = p.position();
    readState(p, skipped, nullptr);
    states.ends[i] = p.position();
  });
  if (read && *scheme != keyScheme) states.at.assign(states.leads.size(), std::string::npos);
  return states;
}

std::optional<std::size_t> ArchiveSetStates::indexOf(std::int64_t lead) const {
  return ArchiveSetTotals::findLead(leads, lead);
}

std::optional<std::size_t> ArchiveSetTotals::findLead(std::span<const std::int64_t> leads, std::int64_t lead) noexcept {
  const auto found = guessedLowerBound(leads.begin(), leads.end(), lead, [](std::int64_t l) { return l; });
  if (found == leads.end() || *found != lead) return std::nullopt;
  return static_cast<std::size_t>(found - leads.begin());
}

std::shared_ptr<const ArchiveRunState> ArchiveSetStates::of(std::size_t index, const ArchiveSetAggregate& set) const {
  const std::size_t offset = index < at.size() ? at[index] : std::string::npos;
  if (offset == std::string::npos) return nullptr;
  auto state = std::make_shared<ArchiveRunState>();
  readMeasuredState(ByteView(payload).subspan(offset, ends[index] - offset), where, set, state.get());
  return state;
}

}  // namespace plimsa
