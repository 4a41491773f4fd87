#include "core/archive/format/ArchiveSetTotals.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/archive/format/ArchiveError.h"

namespace plimsa {
namespace {

ArchiveSetAggregate aggregate(std::int64_t lead) {
  ArchiveSetAggregate a;
  a.lead = lead;
  a.partsSeen = 40;
  a.partsTotal = 40;
  a.files = 2;
  a.bytes = 30'000'000;
  a.par2 = 1;
  a.archives = 1;
  a.complete = true;
  a.dateLo = 1000;
  a.dateHi = 1200;
  a.firstNumber = lead;
  a.lastNumber = lead + 3;
  a.filesComplete = 2;
  a.key = 0x9E3779B97F4A7C15ull;
  return a;
}

ArchiveError decodeError(const Bytes& blob) {
  try {
    ArchiveSetTotals::decode(blob, 7);
  } catch (const ArchiveError& e) {
    return e;
  }
  ADD_FAILURE();
  return ArchiveError::diskFull();
}

TEST(ArchiveSetTotalsTest, OneAggregateStoredAsTheLayoutSays) {
  const std::int64_t block = 7;
  const Bytes blob = ArchiveSetTotals::encode(block, std::vector{aggregate(block * 65536 + 5)}, ColumnCodec::stored);
  Bytes payload;
  for (const std::int64_t v : {5, 40, 40, 2, 30'000'000, 1, 1, 1, 1000, 200, 0, 3, 2}) Varint::append(ZigZag::encode(v), payload);
  Varint::append(ArchiveSetTotals::keyScheme, payload);
  Varint::append(0x9E3779B97F4A7C15ull, payload);
  Bytes expected{0, 1};
  Varint::append(payload.size(), expected);
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(blob, expected);
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block), std::vector{aggregate(block * 65536 + 5)});
}

// Totals an older writer left end after the last numbers: a complete set reads as all its
// files complete, another as none.
TEST(ArchiveSetTotalsTest, TotalsWithoutTheCompleteFilesColumnReadTheCountFromTheFlag) {
  const std::int64_t block = 7;
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    Bytes payload;
    for (const std::int64_t v : {5, 40, 40, 2, 30'000'000, 1, 1, complete ? 1 : 0, 1000, 200, 0, 3}) {
      Varint::append(ZigZag::encode(v), payload);
    }
    Bytes blob{0, 1};
    Varint::append(payload.size(), blob);
    blob.insert(blob.end(), payload.begin(), payload.end());
    auto expected = aggregate(block * 65536 + 5);
    expected.complete = complete;
    expected.filesComplete = complete ? 2 : 0;
    expected.key = 0;
    EXPECT_EQ(ArchiveSetTotals::decode(blob, block), std::vector{expected});
  }
}

// The run keys: totals written before they were kept, and keys made another way (another
// scheme), read as no key, so that a later fetch links those sets' rows by their subjects.
TEST(ArchiveSetTotalsTest, KeysOfNoOrAnotherSchemeReadAsUnknown) {
  const std::int64_t block = 7;
  Bytes columns;
  for (const std::int64_t v : {5, 40, 40, 2, 30'000'000, 1, 1, 1, 1000, 200, 0, 3, 2}) Varint::append(ZigZag::encode(v), columns);
  auto unknown = aggregate(block * 65536 + 5);
  unknown.key = 0;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> scheme;
    ArchiveSetAggregate read;
  };
  for (const Case& c : {Case{"no keys", std::nullopt, unknown}, Case{"another scheme", ArchiveSetTotals::keyScheme + 1, unknown},
                        Case{"this scheme", ArchiveSetTotals::keyScheme, aggregate(block * 65536 + 5)}}) {
    SCOPED_TRACE(c.what);
    Bytes payload = columns;
    if (c.scheme) {
      Varint::append(*c.scheme, payload);
      Varint::append(0x9E3779B97F4A7C15ull, payload);
    }
    Bytes blob{0, 1};
    Varint::append(payload.size(), blob);
    blob.insert(blob.end(), payload.begin(), payload.end());
    EXPECT_EQ(ArchiveSetTotals::decode(blob, block), std::vector{c.read});
  }
}

TEST(ArchiveSetTotalsTest, TheCompleteFilesOfASetAreHeldWithinItsFiles) {
  ArchiveSetAggregate a;
  a.files = 13;
  struct Case {
    bool complete;
    std::int64_t stored;
    std::int64_t read;
  };
  for (const auto& c : {Case{false, 12, 12}, Case{false, 20, 13}, Case{false, -1, 0}, Case{true, 0, 13}}) {
    a.complete = c.complete;
    a.filesComplete = c.stored;
    EXPECT_EQ(a.completeFiles(), c.read) << c.stored;
  }
}

TEST(ArchiveSetTotalsTest, ManyAggregatesRoundTripCompressed) {
  std::vector<ArchiveSetAggregate> sets;
  for (int i = 0; i < 500; ++i) {
    auto a = aggregate(7 * 65536 + 100 * i);
    a.dateLo = 1'700'000'000 + 7 * i;
    a.dateHi = a.dateLo + 50;
    a.complete = i % 3 == 0;
    a.filesComplete = a.complete ? 2 : i % 2;
    sets.push_back(a);
  }
  const Bytes blob = ArchiveSetTotals::encode(7, sets, ColumnCodec::brotli);
  EXPECT_EQ(blob[0], 5);
  EXPECT_EQ(ArchiveSetTotals::decode(blob, 7), sets);
  EXPECT_TRUE(ArchiveSetTotals::decode(ArchiveSetTotals::encode(7, {}, ColumnCodec::brotli), 7).empty());
}

// The state of a set's runs rides after the keys, with its length: one set with it (a file
// with every part, a file with some, one beyond the bit range), one without, laid out as the
// layout says and read back whole and set by set; an older writer's states, without their
// lengths, read the same; states of another scheme read as none, the totals as they are.
TEST(ArchiveSetTotalsTest, RunStatesStoredAsTheLayoutSaysOfAnOlderWriterReadAndOfAnotherSchemeReadAsNone) {
  const std::int64_t block = 7;
  auto withState = aggregate(block * 65536 + 5);
  auto state = std::make_shared<ArchiveRunState>();
  state->fileTotal = 3;
  state->fileNumbers = {1, 3};
  state->filesComplete = 1;
  state->files = {{0x0102030405060708ull, block * 65536 + 5, 2, {1, 2}, block * 65536 + 5, block * 65536 + 6, 1000, 1010},
                  {0xFFull, block * 65536 + 7, 5, {2, 70000}, block * 65536 + 7, block * 65536 + 8, 990, 1200}};
  withState.runs = state;
  const auto without = aggregate(block * 65536 + 9);
  const std::vector sets{withState, without};
  const Bytes blob = ArchiveSetTotals::encode(block, sets, ColumnCodec::stored);
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block), sets);

  Bytes columns;
  for (const std::int64_t v : {5, 4, 40, 40, 40, 40, 2, 2, 30'000'000, 30'000'000, 1, 1, 1, 1, 1, 1, 1000, 0, 200, 200, 0, 0,
                               3, 3, 2, 2}) {
    Varint::append(ZigZag::encode(v), columns);
  }
  Varint::append(ArchiveSetTotals::keyScheme, columns);
  for (int i = 0; i < 2; ++i) Varint::append(0x9E3779B97F4A7C15ull, columns);
  const auto layout = [&](std::uint64_t stateScheme) {
    Bytes payload = columns;
    Varint::append(stateScheme, payload);
    const std::size_t lengthAt = payload.size();
    Varint::append(1, payload);
    for (const std::int64_t v : {3, 1}) Varint::append(ZigZag::encode(v), payload);
    Varint::append(2, payload);  // file numbers 1, 3
    for (const std::int64_t v : {1, 2}) Varint::append(ZigZag::encode(v), payload);
    Varint::append(2, payload);  // files
    for (const std::uint8_t byte : {8, 7, 6, 5, 4, 3, 2, 1}) payload.push_back(byte);
    for (const std::int64_t v : {0, 2, 0, 1, 0, 10}) Varint::append(ZigZag::encode(v), payload);
    Varint::append(0, payload);  // every part
    for (const std::uint8_t byte : {0xFF, 0, 0, 0, 0, 0, 0, 0}) payload.push_back(byte);
    for (const std::int64_t v : {2, 5, 0, 1, -10, 210}) Varint::append(ZigZag::encode(v), payload);
    Varint::append(1, payload);
    Varint::append(2, payload);
    for (const std::int64_t v : {2, 69998}) Varint::append(ZigZag::encode(v), payload);
    // The scheme written now says the state's length (one byte here) where the first said 1.
    if (stateScheme == ArchiveSetTotals::stateScheme) payload[lengthAt] = static_cast<std::uint8_t>(payload.size() - lengthAt - 1);
    Varint::append(0, payload);  // the second set keeps none
    Bytes out{0, 2};
    Varint::append(payload.size(), out);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  EXPECT_EQ(blob, layout(ArchiveSetTotals::stateScheme));
  ASSERT_EQ(ArchiveSetTotals::stateScheme, 2u);
  EXPECT_EQ(ArchiveSetTotals::decode(layout(1), block), sets);
  for (const std::uint64_t scheme : {1, 2}) {
    SCOPED_TRACE(scheme);
    const ArchiveSetStates states = ArchiveSetTotals::decodeStates(layout(scheme), block);
    const auto first = states.of(0, withState);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, *state);
    EXPECT_EQ(states.of(1, without), nullptr);
  }
  auto stateless = withState;
  stateless.runs = nullptr;
  EXPECT_EQ(ArchiveSetTotals::decode(layout(ArchiveSetTotals::stateScheme + 1), block), (std::vector{stateless, without}));
  EXPECT_EQ(ArchiveSetTotals::decodeStates(layout(ArchiveSetTotals::stateScheme + 1), block).of(0, withState), nullptr);
  // Without any state the blob is what it was before states were kept.
  auto plain = ArchiveSetTotals::encode(block, std::vector{stateless, without}, ColumnCodec::stored);
  Bytes plainPayload = columns;
  Bytes plainExpected{0, 2};
  Varint::append(plainPayload.size(), plainExpected);
  plainExpected.insert(plainExpected.end(), plainPayload.begin(), plainPayload.end());
  EXPECT_EQ(plain, plainExpected);
}

// A reader that wants the states of a few sets gets those and none of the others, the
// totals all the same; a state it does not want is still read through and checked, so damage
// in it fails the decode as it does when every state is wanted.
TEST(ArchiveSetTotalsTest, OnlyTheRunStatesWantedAreKeptAndTheOthersAreCheckedAllTheSame) {
  const std::int64_t block = 7;
  std::vector<ArchiveSetAggregate> sets;
  for (const std::int64_t offset : {5, 9, 20}) {
    auto set = aggregate(block * 65536 + offset);
    auto state = std::make_shared<ArchiveRunState>();
    state->fileTotal = 2;
    state->fileNumbers = {1, 2};
    state->files = {{0x0102030405060708ull + static_cast<std::uint64_t>(offset), set.lead, 2, {1, 2}, set.lead,
                     set.lead + 1, 1000, 1010},
                    {0xFFull, set.lead + 2, 5, {2}, set.lead + 2, set.lead + 2, 1000, 1200}};
    set.runs = state;
    sets.push_back(set);
  }
  const Bytes blob = ArchiveSetTotals::encode(block, sets, ColumnCodec::stored);
  const auto stateless = [&](std::vector<bool> kept) {
    auto out = sets;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!kept[i]) out[i].runs = nullptr;
    }
    return out;
  };
  const auto leadIs = [&](std::int64_t lead) {
    return [lead](const ArchiveSetAggregate& set) { return set.lead == lead; };
  };
  const auto none = [](const ArchiveSetAggregate&) { return false; };
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block, leadIs(sets[1].lead)), stateless({false, true, false}));
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block, leadIs(sets[2].lead)), stateless({false, false, true}));
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block, none), stateless({false, false, false}));
  EXPECT_EQ(ArchiveSetTotals::decode(blob, block, {}), sets);

  // The last set's state ends with its second file's parts: 1 (some), a count of 1, part 2.
  // The blob opens with the codec, the count and the payload's length.
  std::size_t header = 3;
  for (;; ++header) {
    Bytes length;
    Varint::append(blob.size() - header, length);
    if (length.size() == header - 2) break;
  }
  const Bytes payload(blob.begin() + static_cast<std::ptrdiff_t>(header), blob.end());
  ASSERT_EQ((Bytes(payload.end() - 3, payload.end())), (Bytes{1, 1, 4}));
  const auto withPayload = [&](Bytes changed) {
    Bytes out{0, 3};
    Varint::append(changed.size(), out);
    out.insert(out.end(), changed.begin(), changed.end());
    return out;
  };
  Bytes unknownParts = payload;
  unknownParts[unknownParts.size() - 3] = 2;
  const Bytes cut(payload.begin(), payload.end() - 1);
  // The last set's length is the one byte where a blob without its state has the 0 for none.
  auto lastStateless = sets;
  lastStateless.back().runs = nullptr;
  const Bytes without = ArchiveSetTotals::encode(block, lastStateless, ColumnCodec::stored);
  const std::size_t lengthAt = without.size() - 1 - header;
  ASSERT_EQ(payload[lengthAt], payload.size() - lengthAt - 1);
  Bytes longer = payload;
  ++longer[lengthAt];
  longer.push_back(0);
  struct Case {
    Bytes blob;
    ArchiveError error;
  };
  const std::vector<Case> cases{
      {withPayload(unknownParts), ArchiveError::damaged("set totals of block 7: a file run of unknown parts")},
      {withPayload(cut), ArchiveError::damaged("set totals of block 7: cut short")},
      {withPayload(longer), ArchiveError::damaged("set totals of block 7: a run state shorter than its length")},
  };
  for (const Case& c : cases) {
    for (const auto& wanted : std::vector<std::function<bool(const ArchiveSetAggregate&)>>{{}, none}) {
      try {
        ArchiveSetTotals::decode(c.blob, block, wanted);
        ADD_FAILURE() << c.error.what();
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e, c.error);
      }
    }
  }
}

// Totals read without their run states are those read whole, states left out: where the
// front unpacked first holds the keys (a busy block's sets), where it does not (columns of
// large values), for totals of an older writer, and for every codec; their states read set by
// set are those read whole, also from where a read without them left off. Damage in the states
// is not seen without them; damage before them is.
TEST(ArchiveSetTotalsTest, TotalsWithoutStatesAreTheWholeTotalsLessTheirStates) {
  const std::int64_t block = 7;
  const auto stated = [&](std::int64_t lead) {
    auto set = aggregate(lead);
    auto state = std::make_shared<ArchiveRunState>();
    state->fileTotal = 2;
    state->fileNumbers = {1, 2};
    state->files = {{0x0102030405060708ull + static_cast<std::uint64_t>(lead), lead, 2, {1, 2}, lead, lead + 1, 1000, 1010},
                    {0xFFull + static_cast<std::uint64_t>(lead), lead + 2, 5, {2}, lead + 2, lead + 2, 1000, 1200}};
    set.runs = state;
    return set;
  };
  std::vector<ArchiveSetAggregate> busy, large;
  for (int i = 0; i < 600; ++i) {
    busy.push_back(stated(block * 65536 + 7 * i));
    if (i % 5 == 0) busy.back().runs = nullptr;
    auto big = stated(block * 65536 + 100 * i);
    big.bytes = std::int64_t{1} << 60;
    big.partsSeen = big.partsTotal = std::int64_t{1} << 40;
    big.dateLo = (std::int64_t{1} << 50) * (i % 2 == 0 ? 1 : -1);
    big.dateHi = big.dateLo + (std::int64_t{1} << 45);
    big.lastNumber = big.lead + (std::int64_t{1} << 40);
    large.push_back(big);
  }
  const auto less = [](std::vector<ArchiveSetAggregate> sets) {
    for (auto& set : sets) set.runs = nullptr;
    return sets;
  };
  for (const auto codec : {ColumnCodec::stored, ColumnCodec::brotli, ColumnCodec::zstd, ColumnCodec::lz4}) {
    for (const auto* sets : {&busy, &large}) {
      SCOPED_TRACE(std::string(ColumnCodecs::name(codec)) + (sets == &busy ? " busy" : " large"));
      const Bytes blob = ArchiveSetTotals::encode(block, *sets, codec);
      const auto totals = ArchiveSetTotals::decodeWithoutStates(blob, block);
      EXPECT_EQ(totals, less(*sets));
      EXPECT_EQ(ArchiveSetTotals::decode(blob, block), *sets);
      // Their states read one by one.
      const ArchiveSetStates states = ArchiveSetTotals::decodeStates(blob, block);
      for (std::size_t i = 0; i < sets->size(); ++i) {
        const auto& set = (*sets)[i];
        ASSERT_EQ(states.indexOf(set.lead), i);
        const auto state = states.of(i, totals[i]);
        EXPECT_EQ(state != nullptr, set.runs != nullptr) << set.lead;
        if (state && set.runs) EXPECT_EQ(*state, *set.runs) << set.lead;
      }
      EXPECT_EQ(states.indexOf(block * 65536 + 1), std::nullopt);
      // The same found from where a read without states left off.
      ArchiveSetTotals::StatesPlace place;
      EXPECT_EQ(ArchiveSetTotals::decodeWithoutStates(blob, block, place), totals);
      const ArchiveSetStates placed = ArchiveSetTotals::decodeStates(blob, block, &place);
      EXPECT_EQ(placed.leads, states.leads);
      EXPECT_EQ(placed.at, states.at);
    }
  }
  // An older writer's totals end after the last numbers.
  Bytes payload;
  for (const std::int64_t v : {5, 40, 40, 2, 30'000'000, 1, 1, 1, 1000, 200, 0, 3}) Varint::append(ZigZag::encode(v), payload);
  Bytes older{0, 1};
  Varint::append(payload.size(), older);
  older.insert(older.end(), payload.begin(), payload.end());
  EXPECT_EQ(ArchiveSetTotals::decodeWithoutStates(older, block), ArchiveSetTotals::decode(older, block));
  ArchiveSetTotals::StatesPlace olderPlace;
  ArchiveSetTotals::decodeWithoutStates(older, block, olderPlace);
  EXPECT_EQ(ArchiveSetTotals::decodeStates(older, block, &olderPlace).at, std::vector<std::size_t>{std::string::npos});

  // The last set's last byte is its second file's part: an unknown part mode there is damage
  // only to a reader of the states.
  Bytes stateDamaged = ArchiveSetTotals::encode(block, busy, ColumnCodec::stored);
  ASSERT_EQ(stateDamaged[stateDamaged.size() - 3], 1);
  stateDamaged[stateDamaged.size() - 3] = 2;
  // Read set by set, only that set's state is damaged: the others read as written.
  EXPECT_EQ(ArchiveSetTotals::decodeWithoutStates(stateDamaged, block), less(busy));
  EXPECT_THROW(ArchiveSetTotals::decode(stateDamaged, block), ArchiveError);
  ArchiveSetTotals::StatesPlace damagedPlace;
  ArchiveSetTotals::decodeWithoutStates(stateDamaged, block, damagedPlace);
  for (const ArchiveSetTotals::StatesPlace* place : {static_cast<const ArchiveSetTotals::StatesPlace*>(nullptr),
                                                    static_cast<const ArchiveSetTotals::StatesPlace*>(&damagedPlace)}) {
    const ArchiveSetStates damaged = ArchiveSetTotals::decodeStates(stateDamaged, block, place);
    EXPECT_THROW(damaged.of(busy.size() - 1, busy.back()), ArchiveError);
    const auto before = damaged.of(busy.size() - 2, busy[busy.size() - 2]);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(*before, *busy[busy.size() - 2].runs);
  }
  // Cut inside the columns: the 600 sets' payload ends after 600 bytes.
  const Bytes whole = ArchiveSetTotals::encode(block, busy, ColumnCodec::stored);
  Bytes count;
  Varint::append(busy.size(), count);
  std::size_t start = 1 + count.size();
  while (whole[start] >= 0x80) ++start;
  ++start;  // past the raw length
  Bytes cut{0};
  cut.insert(cut.end(), count.begin(), count.end());
  Varint::append(600, cut);
  cut.insert(cut.end(), whole.begin() + static_cast<std::ptrdiff_t>(start),
             whole.begin() + static_cast<std::ptrdiff_t>(start + 600));
  try {
    ArchiveSetTotals::decodeWithoutStates(cut, block);
    ADD_FAILURE() << "cut columns read";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e, ArchiveError::damaged("set totals of block 7: cut short"));
  }
}

TEST(ArchiveSetTotalsTest, DamagedBlobs) {
  const Bytes good = ArchiveSetTotals::encode(7, std::vector{aggregate(7 * 65536)}, ColumnCodec::stored);
  // One byte more after column 12, with the raw length counting it.
  Bytes extra{0, 1};
  Varint::append(good.size() - 2, extra);  // one more than the payload (which starts after 3 bytes)
  extra.insert(extra.end(), good.begin() + 3, good.end());
  extra.push_back(0);
  EXPECT_EQ(decodeError(extra), ArchiveError::damaged("set totals of block 7: bytes after the last column"));
  Bytes codec = good;
  codec[0] = 1;
  EXPECT_EQ(decodeError(codec), ArchiveError::newerFormat(1));
  Bytes lzfse = good;
  lzfse[0] = 2;
  EXPECT_EQ(decodeError(lzfse), ArchiveError::codecUnavailable(2));
  Bytes shortRaw = good;
  shortRaw[2] = static_cast<std::uint8_t>(shortRaw[2] + 1);
  EXPECT_EQ(decodeError(shortRaw), ArchiveError::damaged("set totals of block 7: does not unpack"));
  EXPECT_EQ(decodeError({}), ArchiveError::damaged("set totals of block 7: cut short"));
  Bytes tooMany{0};
  Varint::append(65537, tooMany);
  EXPECT_EQ(decodeError(tooMany), ArchiveError::damaged("set totals of block 7: count 65537 over 65536"));
}

}  // namespace
}  // namespace plimsa
