/*
 * Checks the small parts the archive format is built from: the flag counts of rows, splitting and
 * sorting, column numbers, the byte reader and the error sentences. The reader tests run their
 * calls through one helper that turns a thrown damage error into its text, so that failures can be
 * compared like values. The largest test reads the same streams in two ways, number by number and
 * a column at once, and expects the same outcome from both, in success and in damage.
 */
#include "core/archive/format/ArchiveRow.h"

#include <gtest/gtest.h>

#include <random>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveReader.h"

namespace plimsa {
namespace {

// Cell 0 counts all rows, cells 1 to 5 a single flag, and cells 6 to 15 the pairs in order:
// picture with the four others is 6 to 9, complete with the three after it 10 to 12. Three flags
// together, or a flag outside these five, have no cell, and the answer is then nullopt instead of
// a count.
TEST(FilterCountsTest, CellsOfFlagsAndPairs) {
  const ArchiveFlags none{};
  struct Case {
    ArchiveFlags flags;
    std::optional<std::size_t> cell;
  };
  const Case cases[] = {
      {none, 0},
      {ArchiveFlags::picture, 1},
      {ArchiveFlags::complete, 2},
      {ArchiveFlags::par2, 3},
      {ArchiveFlags::archive, 4},
      {ArchiveFlags::text, 5},
      {ArchiveFlags::picture | ArchiveFlags::complete, 6},
      {ArchiveFlags::picture | ArchiveFlags::text, 9},
      {ArchiveFlags::complete | ArchiveFlags::par2, 10},
      {ArchiveFlags::complete | ArchiveFlags::archive, 11},
      {ArchiveFlags::archive | ArchiveFlags::text, 15},
      {ArchiveFlags::complete | ArchiveFlags::par2 | ArchiveFlags::archive, std::nullopt},
      {ArchiveFlags::unknownDate, std::nullopt},
      {ArchiveFlags::picture | ArchiveFlags::malformed, std::nullopt},
      {ArchiveFlags{1u << 20}, std::nullopt},
  };
  FilterCounts counts;
  // Every cell gets a different value, so a count read from the wrong cell shows: cell 11 must
  // answer 111.
  for (std::size_t i = 0; i < FilterCounts::size; ++i) counts.values[i] = static_cast<std::uint32_t>(100 + i);
  for (const auto& c : cases) {
    const auto expected = c.cell ? std::optional<std::uint32_t>(100 + static_cast<std::uint32_t>(*c.cell)) : std::nullopt;
    EXPECT_EQ(counts.count(c.flags), expected) << c.flags.rawValue;
  }
}

TEST(FilterCountsTest, AddingARowCountsItsFlagsAndPairs) {
  FilterCounts counts;
  // The row counts in cell 0, in both single cells and in their pair, 11. The malformed flag has
  // no cell of its own and does not keep the row out of the others, though a lookup with that flag
  // finds nothing.
  counts.add(ArchiveFlags::complete | ArchiveFlags::archive | ArchiveFlags::malformed);
  FilterCounts expected;
  for (const std::size_t cell : {0, 2, 4, 11}) expected.values[cell] = 1;
  EXPECT_EQ(counts, expected);
}

TEST(ArchiveRowTest, SplittingAMessageIDAtItsLastAt) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"<a@b.example>", "<a", "@b.example>"},
      {"<a@b@c.example>", "<a@b", "@c.example>"},
      {"<no-at-sign>", "<no-at-sign>", ""},
      {"", "", ""},
  };
  for (const auto& [id, local, domain] : cases) {
    const auto [l, d] = splitMessageID(id);
    EXPECT_EQ(l, local);
    EXPECT_EQ(d, domain);
    // The "@" stays with the domain and nothing is dropped, so the two halves joined give the ID
    // again, also when there is no "@" and the domain is empty.
    EXPECT_EQ(std::string(l) + std::string(d), id);
  }
}

TEST(ArchiveRowTest, SortedByNumberKeepsTheLastOfEqualNumbers) {
  auto row = [](std::int64_t n, const char* subject) {
    ArchiveRow r;
    r.number = n;
    r.subject = subject;
    return r;
  };
  // Number 5 comes three times, and the one latest in the input wins, so sorting must not lose the
  // input order of equal numbers.
  const auto sorted = ArchiveRow::sortedByNumber({row(7, "a"), row(5, "first"), row(9, "b"), row(5, "second"), row(5, "last")});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].subject, "last");
  EXPECT_EQ(sorted[1].number, 7);
  EXPECT_EQ(sorted[2].number, 9);
  EXPECT_TRUE(ArchiveRow::sortedByNumber({}).empty());
}

TEST(ArchiveColumnTest, BytesAndNames) {
  // 0 and 17 lie just outside the column numbers and give nullopt, not an exception.
  EXPECT_EQ(archiveColumn(0), std::nullopt);
  EXPECT_EQ(archiveColumn(17), std::nullopt);
  EXPECT_EQ(archiveColumn(7), ArchiveColumn::midLocal);
  EXPECT_EQ(archiveColumnName(ArchiveColumn::setPart), "setPart");
  const ArchiveColumns some{ArchiveColumn::present, ArchiveColumn::tokens};
  EXPECT_TRUE(some.contains(ArchiveColumn::tokens));
  EXPECT_FALSE(some.contains(ArchiveColumn::subject));
  EXPECT_TRUE(ArchiveColumns::all().contains(ArchiveColumn::references));
}

// Unlike errorOf(), this does not fail the test when nothing is thrown, so good and damaged
// streams can go through the same comparison. The text returned lacks the "archive damaged: " that
// what() puts in front.
std::string damageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::damaged);
    return e.text();
  }
  return "<no error>";
}

TEST(ArchiveReaderTest, EveryShortageIsDamageWithTheWhereabouts) {
  const Bytes three{1, 2, 3};
  // Nine bytes of 7 bits make 63 bits, so the tenth byte has room for one more: 0x02 would be bit
  // 64.
  const Bytes tooLong{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  Bytes count;
  Varint::append(8193, count);
  EXPECT_EQ(damageOf([&] { ArchiveReader(three, "block 1").take(4); }), "block 1: cut short");
  // A negative length must be refused as a shortage; turned into an unsigned size it would be
  // huge.
  EXPECT_EQ(damageOf([&] { ArchiveReader(three, "block 1").take(-1); }), "block 1: cut short");
  EXPECT_EQ(damageOf([&] { ArchiveReader(three, "block 1").uint32(); }), "block 1: cut short");
  EXPECT_EQ(damageOf([&] { ArchiveReader(tooLong, "x", " flags").varint(); }), "x flags: number too long");
  // 0x80 has the continuation bit set but no byte follows, so the number is cut short and not too
  // long.
  EXPECT_EQ(damageOf([&] { ArchiveReader(Bytes{0x80}, "x").varint(); }), "x: cut short");
  EXPECT_EQ(damageOf([&] { ArchiveReader(count, "x").count(8192); }), "x: count 8193 over 8192");
  EXPECT_EQ(damageOf([&] { ArchiveReader(Bytes{1}, "x").count(0); }), "x: count 1 over 0");
  EXPECT_EQ(ArchiveReader(Bytes{0}, "x").count(0), 0u);
  const Bytes word{0x78, 0x56, 0x34, 0x12, 5};
  ArchiveReader r(word, "x");
  EXPECT_EQ(r.uint32(), 0x12345678u);
  EXPECT_EQ(r.remaining(), 1u);
}

// A column read at once gives what reading its numbers one by one gives: the same numbers,
// the same place after them, the same sentence for the same damage.
TEST(ArchiveReaderTest, AColumnReadsAsItsNumbersOneByOne) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(97);
  std::vector<std::uint64_t> numbers;
  for (int bits = 0; bits <= 64; ++bits) {
    // Shifting a 64-bit value by 64 is undefined, hence the case of its own. The values lie around
    // each change of encoded length: for 7 bits, 127 takes one byte and 128 two. At 64 bits top +
    // 1 wraps to 0.
    const std::uint64_t top = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    numbers.insert(numbers.end(), {top, top + 1, top >> 1});
  }
  for (int i = 0; i < 300; ++i) numbers.push_back(i % 3 == 0 ? random() : random() % 100);
  Bytes good;
  for (const std::uint64_t n : numbers) Varint::append(n, good);
  // These are nine bytes; `last` below makes the tenth.
  const Bytes ten(9, 0xFF);
  std::vector<Bytes> streams{good};
  // Cut anywhere, and made too long (a tenth byte above 1, an eleventh byte) anywhere.
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{37}, good.size() - 15, good.size() - 1}) {
    streams.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
    // 0x02 overflows 64 bits and 0x81 asks for an eleventh byte. 0x01 ends a valid 2^64 - 1 if the
    // cut falls between two numbers, so that stream can be read on into the bytes appended after
    // it.
    for (const std::uint8_t last : {std::uint8_t{0x02}, std::uint8_t{0x81}, std::uint8_t{0x01}}) {
      Bytes damaged(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at));
      damaged.insert(damaged.end(), ten.begin(), ten.end());
      damaged.push_back(last);
      damaged.insert(damaged.end(), good.begin(), good.begin() + 40);
      streams.push_back(damaged);
    }
  }
  const auto oneByOne = [](ArchiveReader& r, std::size_t n, bool zigzag) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(zigzag ? static_cast<std::uint64_t>(r.zigzag()) : r.varint());
    return out;
  };
  const auto atOnce = [](ArchiveReader& r, std::size_t n, bool zigzag) {
    std::vector<std::uint64_t> out(n);
    if (zigzag) {
      // Signed and unsigned versions of one type may alias, so the zigzag values can be written
      // into this buffer and compared bit by bit.
      r.zigzags(reinterpret_cast<std::int64_t*>(out.data()), n);
    } else {
      r.varints(out.data(), n);
    }
    return out;
  };
  for (const Bytes& bytes : streams) {
    // One number more than there are runs out even on the undamaged stream. The first nine numbers
    // take one byte each, so reading nine stops before damage placed at byte 37.
    for (const std::size_t n : {numbers.size(), numbers.size() + 1, std::size_t{9}}) {
      for (const bool zigzag : {false, true}) {
        ArchiveReader a(bytes, "x"), b(bytes, "x");
        std::vector<std::uint64_t> one, all;
        const std::string oneDamage = damageOf([&] { one = oneByOne(a, n, zigzag); });
        const std::string allDamage = damageOf([&] { all = atOnce(b, n, zigzag); });
        EXPECT_EQ(allDamage, oneDamage) << bytes.size() << " bytes, " << n << " numbers";
        // After damage both vectors are still empty, because the assignment never took place; the
        // sentence and the position are then what is compared.
        EXPECT_EQ(all, one);
        EXPECT_EQ(b.position(), a.position());
      }
    }
  }
}

TEST(ArchiveErrorTest, Sentences) {
  // Two errno values, ENOSPC and EDQUOT, end in the same sentence as diskFull(). The texts behind
  // io() and readOnly() are the system's own for errno 2 and 1.
  const std::pair<ArchiveError, std::string> cases[] = {
      {ArchiveError::damaged("block 12 sub-block 3 subject: checksum"),
       "archive damaged: block 12 sub-block 3 subject: checksum"},
      {ArchiveError::newerFormat(2), "made by a newer Plimsa (format 2)"},
      {ArchiveError::badRows("block id 5"), "rows not storable: block id 5"},
      {ArchiveError::io(2, "open /x/pack-0001.plp"), "open /x/pack-0001.plp: No such file or directory"},
      {ArchiveError::readOnly(), "the archive was opened for reading: Operation not permitted"},
      {ArchiveError::wrongArchive("made for library ab group 3"), "not this group's archive: made for library ab group 3"},
      {ArchiveError::busy("another Plimsa is storing headers into this archive"),
       "in use: another Plimsa is storing headers into this archive"},
      {ArchiveError::diskFull(), "the disk is full"},
      {ArchiveError::fromErrno(ENOSPC, "write"), "the disk is full"},
      {ArchiveError::fromErrno(EDQUOT, "write"), "the disk is full"},
  };
  for (const auto& [error, sentence] : cases) EXPECT_EQ(error.what(), sentence);
  EXPECT_EQ(ArchiveError::readOnly().code(), 1);
  const std::string unavailable = ArchiveError::codecUnavailable(2).what();
  // rfind with position 0 looks only at the start, so just the beginning of the sentence is pinned
  // and the rest may vary.
  EXPECT_EQ(unavailable.rfind("codec not available", 0), 0u) << unavailable;
  EXPECT_NE(ArchiveError::codecUnavailable(2), ArchiveError::damaged("x"));
}

}  // namespace
}  // namespace plimsa
