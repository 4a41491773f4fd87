/*
 * Checks how received chunks become lines: bytes are appended as they come, finished lines are
 * taken one by one until none is left, and what follows them can be taken as raw bytes. It also
 * covers the batch that keeps many lines in one run of bytes with end offsets, and the dot rules
 * of multi-line answers.
 */
#include "core/net/nntp/LineBuffer.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

// Gives "no finished line yet" its own word, since an empty line comes back as "".
std::string next(LineBuffer& b) {
  auto l = b.nextLine();
  return l ? std::string(asChars(*l)) : std::string("<none>");
}

TEST(LineBuffer, SplitsLinesAndStripsOnlyTheCRBeforeLF) {
  LineBuffer b;
  b.append(asBytes("abc\r\ndef\n"));
  EXPECT_EQ(next(b), "abc");
  EXPECT_EQ(next(b), "def");
  EXPECT_EQ(next(b), "<none>");
  b.append(asBytes("abc\r"));
  EXPECT_EQ(next(b), "<none>");
  // The first LF ends the waiting "abc\r". The next LF and the CR LF give an empty line each, and
  // "\r\r\n" loses one CR and keeps the other.
  b.append(asBytes("\n\n\r\n\r\r\n"));
  EXPECT_EQ(next(b), "abc");
  EXPECT_EQ(next(b), "");
  EXPECT_EQ(next(b), "");
  EXPECT_EQ(next(b), "\r");
  EXPECT_EQ(next(b), "<none>");
}

TEST(LineBuffer, DropsOverlongLinesOnceWhetherWholeOrInPieces) {
  // The input is 131083 bytes: one append takes it whole, pieces of 1000 cut inside lines, and
  // single bytes also part each CR from its LF.
  for (std::size_t piece : {std::size_t(1) << 20, std::size_t(1000), std::size_t(1)}) {
    SCOPED_TRACE(piece);
    LineBuffer b;
    // 65536 bytes is the longest line kept, its CR LF not counted; one byte more and the line is
    // dropped.
    const std::string exact(65536, 'x'), over(65537, 'y');
    const std::string all = exact + "\r\n" + over + "\r\nnext\r\n";
    std::vector<std::string> got;
    for (std::size_t i = 0; i < all.size(); i += piece) {
      b.append(asBytes(std::string_view(all).substr(i, piece)));
      while (auto l = b.nextLine()) got.emplace_back(asChars(*l));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], exact);
    EXPECT_EQ(got[1], "next");
    EXPECT_EQ(b.dropped(), 1);
    EXPECT_LE(b.pending(), 0u);
  }
}

TEST(LineBuffer, TakeRestGivesTheBytesAfterTheStatusLine) {
  LineBuffer b;
  b.append(asBytes("222 body\r\npart one\r\npar"));
  EXPECT_EQ(next(b), "222 body");
  const auto rest = b.takeRest();
  EXPECT_EQ(asChars(rest), "part one\r\npar");
  EXPECT_EQ(b.pending(), 0u);
  EXPECT_EQ(next(b), "<none>");
}

TEST(LineBatch, AppendRaisesTheOffsets) {
  LineBatch a;
  a.bytes.assign(10, 'a');
  a.ends = {4, 10};
  LineBatch b;
  b.bytes = {'x', 'y', 'z', '1', '2', '3', '4'};
  b.ends = {3, 3, 7};
  a.append(b);
  // The 10 bytes already in the batch are added to 3, 3 and 7, giving 13, 13 and 17. Two equal
  // ends make an empty line.
  EXPECT_EQ(a.ends, (std::vector<std::int64_t>{4, 10, 13, 13, 17}));
  EXPECT_EQ(asChars(a.line(2)), "xyz");
  EXPECT_EQ(asChars(a.line(3)), "");
  EXPECT_EQ(asChars(a.line(4)), "1234");
}

TEST(Multiline, UnstuffingRules) {
  // Only one dot goes, and only at the start of a line, so "c.d" stays as it is.
  EXPECT_EQ(asChars(unstuff(asBytes("..a\r\n.b\r\nc.d\r\n"))), ".a\r\nb\r\nc.d\r\n");
  EXPECT_EQ(asChars(unstuffLine(asBytes(".."))), ".");
  EXPECT_EQ(asChars(unstuffLine(asBytes(".x"))), "x");
  EXPECT_TRUE(isEndOfAnswer(asBytes(".")));
  EXPECT_FALSE(isEndOfAnswer(asBytes("..")));
}

}  // namespace
}  // namespace plimsa
