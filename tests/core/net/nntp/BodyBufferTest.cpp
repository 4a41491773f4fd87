/*
 * Exercises the move-only byte buffer that carries article bodies, and the shelf where let-go
 * storage waits for the next body. The tests compare pointers and capacities as well as bytes,
 * since what matters is which storage is in use. The shelf is shared by the buffers through static
 * calls, so the fixture empties it around each test; otherwise the shelved amounts would depend on
 * the tests run before.
 */
#include "core/net/nntp/BodyBuffer.h"

#include "core/net/nntp/NNTPClient.h"
#include "support/BytesText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace plimsa {
namespace {

// A body cannot be copied, and the client hands its bodies over as such: a copy anywhere on
// the way from the socket to the decoder would not compile.
static_assert(!std::is_copy_constructible_v<BodyBuffer> && !std::is_copy_assignable_v<BodyBuffer>);
// With no copy to fall back on, a growing vector of bodies would move them even if moving could
// throw, but it would then lose its promise to stay unchanged on failure.
static_assert(std::is_nothrow_move_constructible_v<BodyBuffer>);
static_assert(std::is_same_v<decltype(std::declval<NNTPClient&>().receiveBody({}, 0)), Task<BodyBuffer>>);
static_assert(std::is_same_v<decltype(std::declval<NNTPClient&>().readBody({}, 0)), Task<BodyBuffer>>);
static_assert(std::is_same_v<decltype(std::declval<NNTPClient&>().commandBody({}, {}, 0)), Task<BodyBuffer>>);

class BodyBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { BodyBuffer::emptyShelf(); }
  void TearDown() override { BodyBuffer::emptyShelf(); }
};

TEST_F(BodyBufferTest, GrowsKeepingItsBytesAndDropsTheFrontWithoutMovingTheRest) {
  BodyBuffer b = BodyBuffer::withRoom(10);
  EXPECT_GE(b.capacity(), 10u);
  b.append(asBytes("head\r\nbody"));
  // "head" and CR LF are 6 bytes, so this points at the 'b' of "body".
  const std::uint8_t* body = b.data() + 6;
  b.dropFront(6);
  EXPECT_EQ(b.data(), body);
  EXPECT_EQ(test::text(b), "body");
  const std::string large(300000, 'x');
  b.append(asBytes(large));
  // 4 live bytes plus 300000 make 300004: growing carries over only what is left after the dropped
  // front.
  EXPECT_EQ(b.size(), 4 + large.size());
  EXPECT_EQ(test::text(b).substr(0, 6), "bodyxx");
  b.resizeUninitialized(2);
  EXPECT_EQ(test::text(b), "bo");
  EXPECT_EQ(b.toVector(), (std::vector<std::uint8_t>{'b', 'o'}));
  // Two bytes are left and five are dropped: the count is cut to the size, and the buffer ends up
  // empty.
  b.dropFront(5);
  EXPECT_TRUE(b.empty());
  BodyBuffer moved = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(b.capacity(), 0u);
}

TEST_F(BodyBufferTest, RoomDroppedAtTheFrontIsUsedBeforeGrowing) {
  BodyBuffer b = BodyBuffer::withRoom(1000);
  const std::size_t room = b.capacity();
  const std::uint8_t* storage = b.data();
  b.resizeUninitialized(room);
  std::memset(b.data(), 'a', room);
  b.dropFront(room - 3);
  // The three live bytes now sit at the very end of the storage. Room for the full capacity exists
  // only if they are moved back to its start, which the unchanged storage pointer shows.
  b.reserve(room);
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(test::text(b), "aaa");
}

TEST_F(BodyBufferTest, ALetGoBufferIsReusedForTheNextBodyThatFits) {
  const std::uint8_t* first = nullptr;
  std::size_t room = 0;
  {
    BodyBuffer b = BodyBuffer::withRoom(800000);
    first = b.data();
    room = b.capacity();
  }
  // The closed scope destroyed the buffer. The shelf counts its capacity, not its bytes, of which
  // there were none.
  EXPECT_EQ(BodyBuffer::shelved(), room);
  BodyBuffer reused = BodyBuffer::withRoom(700000);
  EXPECT_EQ(reused.data(), first);
  EXPECT_EQ(reused.capacity(), room);
  EXPECT_TRUE(reused.empty());
  EXPECT_EQ(BodyBuffer::shelved(), 0u);
}

// Asked for more than any kept buffer holds, the shelf lets its smallest go, so that it
// follows the sizes asked for now.
TEST_F(BodyBufferTest, TheShelfFollowsLargerBodies) {
  std::size_t room = 0, larger = 0;
  {
    BodyBuffer b = BodyBuffer::withRoom(800000);
    room = b.capacity();
  }
  {
    // One byte more than the shelved buffer holds is the smallest request it cannot meet.
    BodyBuffer b = BodyBuffer::withRoom(room + 1);
    larger = b.capacity();
    EXPECT_EQ(BodyBuffer::shelved(), 0u);
  }
  EXPECT_GT(larger, room);
  EXPECT_EQ(BodyBuffer::shelved(), larger);
  BodyBuffer again = BodyBuffer::withRoom(700000);
  EXPECT_EQ(again.capacity(), larger);
}

TEST_F(BodyBufferTest, TheShelfKeepsABoundedAmount) {
  {
    std::vector<BodyBuffer> many;
    for (int i = 0; i < 100; ++i) many.push_back(BodyBuffer::withRoom(std::size_t(1) << 20));
    // Declared last, so destroyed first: the large buffer reaches the shelf before the hundred
    // smaller ones do.
    BodyBuffer huge = BodyBuffer::withRoom(BodyBuffer::shelfBytes / 2);
  }
  EXPECT_LE(BodyBuffer::shelved(), BodyBuffer::shelfBytes);
  // The upper bound alone would also pass for a shelf that keeps nothing.
  EXPECT_GE(BodyBuffer::shelved(), BodyBuffer::shelfBytes - (std::size_t(1) << 20));
}

}  // namespace
}  // namespace plimsa
