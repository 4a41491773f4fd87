#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "core/par2/Md5.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Md5Streams.h"
#include "tests/core/par2/Par2TestKit.h"
#include "tests/support/KernelPaths.h"

namespace plimsa {
namespace {

using LaneKernel = Md5Lanes::Kernel;

std::vector<LaneKernel> runnable() {
  return test::runnableKernels("MD5 lanes",
                               {LaneKernel::scalar, LaneKernel::sse2, LaneKernel::avx2, LaneKernel::avx512},
                               Md5Lanes::kernelAvailable, Md5Lanes::kernelName);
}

// Hashes every message in lanes side by side (whole blocks through `kernel`, the rest
// through finish) and compares each digest with OpenSSL's.
void expectDigests(LaneKernel kernel, const std::vector<test::Bytes>& messages) {
  const auto advance = [kernel](Md5Lanes::State* const* states, const std::uint8_t* const* data, std::size_t count,
                                std::size_t blocks) { Md5Lanes::advanceWith(kernel, states, data, count, blocks); };
  ASSERT_LE(messages.size(), Md5Lanes::kLanes);
  std::size_t blocks = SIZE_MAX;
  for (const auto& m : messages) blocks = std::min(blocks, m.size() / Md5Lanes::kBlock);
  std::vector<Md5Lanes::State> states(messages.size(), Md5Lanes::initial());
  std::vector<Md5Lanes::State*> statePointers;
  std::vector<const std::uint8_t*> data;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    statePointers.push_back(&states[i]);
    data.push_back(messages[i].data());
  }
  // The shortest message's whole blocks go in two calls, the rest of each lane one by one.
  advance(statePointers.data(), data.data(), messages.size(), blocks / 2);
  for (auto& d : data) d += blocks / 2 * Md5Lanes::kBlock;
  advance(statePointers.data(), data.data(), messages.size(), blocks - blocks / 2);
  for (auto& d : data) d += (blocks - blocks / 2) * Md5Lanes::kBlock;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::size_t own = messages[i].size() / Md5Lanes::kBlock - blocks;
    Md5Lanes::advanceScalar(&statePointers[i], &data[i], 1, own);
    const std::uint8_t* tail = messages[i].data() + messages[i].size() / Md5Lanes::kBlock * Md5Lanes::kBlock;
    EXPECT_EQ(Md5Lanes::finish(states[i], tail, messages[i].size()), Md5::of(messages[i]))
        << Md5Lanes::kernelName(kernel) << ": lane " << i << " of " << messages.size() << ", " << messages[i].size()
        << " bytes";
  }
}

TEST(Md5LanesTest, EveryKernelLaneCountAndLengthMatchesOpenSSL) {
  // Lengths around the padding's edges (55, 56, 63, 64) and several blocks long.
  const std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4096, 65600};
  for (const LaneKernel kernel : runnable()) {
    for (std::size_t lanes = 1; lanes <= Md5Lanes::kLanes; ++lanes) {
      std::vector<test::Bytes> messages;
      for (std::size_t i = 0; i < lanes; ++i) {
        messages.push_back(test::randomBytes(lengths[(i + lanes) % lengths.size()], 100 * lanes + i));
      }
      expectDigests(kernel, messages);
    }
  }
}

// Each kernel against the scalar compression on the same bytes: every lane count, 0 to 9
// blocks, each lane starting at its own unaligned place and the lanes' states all different.
TEST(Md5LanesTest, EveryKernelAdvancesAsTheScalarOneAtEveryLaneCountAndStart) {
  const test::Bytes bytes = test::randomBytes(64 * 10 + 64 * Md5Lanes::kLanes, 11);
  for (const LaneKernel kernel : runnable()) {
    for (std::size_t lanes = 1; lanes <= Md5Lanes::kLanes; ++lanes) {
      for (std::size_t blocks = 0; blocks <= 9; ++blocks) {
        std::vector<Md5Lanes::State> expected(lanes), actual(lanes);
        std::vector<Md5Lanes::State*> expectedPointers, actualPointers;
        std::vector<const std::uint8_t*> data;
        for (std::size_t i = 0; i < lanes; ++i) {
          expected[i] = {static_cast<std::uint32_t>(i * 0x9E3779B9u), static_cast<std::uint32_t>(~i),
                         static_cast<std::uint32_t>(i << 20 | blocks), 0x10325476u + static_cast<std::uint32_t>(i)};
          actual[i] = expected[i];
          expectedPointers.push_back(&expected[i]);
          actualPointers.push_back(&actual[i]);
          data.push_back(bytes.data() + 67 * i % (64 * Md5Lanes::kLanes) + (i % 7));
        }
        Md5Lanes::advanceScalar(expectedPointers.data(), data.data(), lanes, blocks);
        Md5Lanes::advanceWith(kernel, actualPointers.data(), data.data(), lanes, blocks);
        ASSERT_EQ(actual, expected) << Md5Lanes::kernelName(kernel) << ": " << lanes << " lanes, " << blocks
                                    << " blocks";
      }
    }
  }
}

// Long enough for the vector kernels to carry some lanes in plain registers beside the
// vector ones, a few lanes at a time in turn (in phases of count + 2 blocks' worth each): at
// every lane count, for block counts just short of, at and past whole turns, with a rest
// after them, each lane's bytes and state its own and its bytes at unaligned starts.
TEST(Md5LanesTest, EveryKernelAdvancesAsTheScalarOneOverManyBlocksAtEveryLaneCount) {
  const test::Bytes bytes = test::randomBytes(64 * 100 + 64 * Md5Lanes::kLanes, 23);
  for (const LaneKernel kernel : runnable()) {
    for (std::size_t lanes = 1; lanes <= Md5Lanes::kLanes; ++lanes) {
      const std::size_t turn = lanes + 2;
      for (const std::size_t blocks : {turn - 1, turn, turn + 1, 2 * turn - 1, 2 * turn, 2 * turn + 1, 3 * turn + 5,
                                       std::size_t{97}}) {
        std::vector<Md5Lanes::State> expected(lanes), actual(lanes);
        std::vector<Md5Lanes::State*> expectedPointers, actualPointers;
        std::vector<const std::uint8_t*> data;
        for (std::size_t i = 0; i < lanes; ++i) {
          expected[i] = {static_cast<std::uint32_t>(i * 0x61C88647u), static_cast<std::uint32_t>(blocks * 131 + i),
                         ~static_cast<std::uint32_t>(i), 0x98badcfeu ^ static_cast<std::uint32_t>(i << 8)};
          actual[i] = expected[i];
          expectedPointers.push_back(&expected[i]);
          actualPointers.push_back(&actual[i]);
          data.push_back(bytes.data() + 64 * i + 3 * i % 61);
        }
        Md5Lanes::advanceScalar(expectedPointers.data(), data.data(), lanes, blocks);
        Md5Lanes::advanceWith(kernel, actualPointers.data(), data.data(), lanes, blocks);
        ASSERT_EQ(actual, expected) << Md5Lanes::kernelName(kernel) << ": " << lanes << " lanes, " << blocks
                                    << " blocks";
      }
    }
  }
}

// Under each cap the lanes take the widest kernel allowed: what PLIMSA_SIMD chooses.
TEST(Md5LanesTest, TheCapChoosesTheKernel) {
  const std::pair<SimdLevel, LaneKernel> cases[] = {{SimdLevel::portable, LaneKernel::scalar},
                                                    {SimdLevel::sse2, LaneKernel::sse2},
                                                    {SimdLevel::sse4, LaneKernel::sse2},
                                                    {SimdLevel::avx2, LaneKernel::avx2},
                                                    {SimdLevel::avx512, LaneKernel::avx512}};
  for (const auto& [cap, kernel] : cases) {
    if (cap > processorSimdLevel()) {
      std::printf("[  UNTESTED ] the cap %s, above this processor's %s\n", simdLevelName(cap),
                  simdLevelName(processorSimdLevel()));
      continue;
    }
    const ScopedSimdCap capped(cap);
    EXPECT_EQ(Md5Lanes::kernelName(Md5Lanes::bestKernel()), std::string(Md5Lanes::kernelName(kernel)))
        << simdLevelName(cap);
  }
}

TEST(Md5LanesTest, LanesReadingTheSameBytesGiveTheSameDigest) {
  const test::Bytes bytes = test::randomBytes(64 * 40, 5);
  std::vector<Md5Lanes::State> states(Md5Lanes::kLanes, Md5Lanes::initial());
  std::vector<Md5Lanes::State*> statePointers;
  std::vector<const std::uint8_t*> data(Md5Lanes::kLanes, bytes.data());
  for (auto& state : states) statePointers.push_back(&state);
  Md5Lanes::advance(statePointers.data(), data.data(), Md5Lanes::kLanes, 40);
  for (const auto& state : states) EXPECT_EQ(Md5Lanes::finish(state, nullptr, bytes.size()), Md5::of(bytes));
}

// Many messages fed in pieces of every size (most not whole blocks), zeros among them,
// flushed now and then and finished at different times: each digest is OpenSSL's, with the
// vector lanes and with the fallback that advances them one by one.
class Md5StreamsTest : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(Md5StreamsTest, PiecesOfEveryShapeGiveOpenSSLsDigest) {
  if (GetParam() > processorSimdLevel()) {
    GTEST_SKIP() << "this processor runs at most " << simdLevelName(processorSimdLevel()) << ", not "
                 << simdLevelName(GetParam());
  }
  const ScopedSimdCap capped(GetParam());
  std::mt19937_64 random(17);
  Md5Streams streams;
  struct Message {
    test::Bytes bytes;  // what was fed, zeros included
    Md5Streams::Id id;
    std::size_t fed = 0;
  };
  std::vector<Message> messages(40);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].bytes = test::randomBytes(random() % 6000, 500 + i);
    if (i % 5 == 0) std::fill(messages[i].bytes.begin() + static_cast<std::ptrdiff_t>(messages[i].bytes.size() / 2),
                              messages[i].bytes.end(), 0);
    messages[i].id = streams.open();
  }
  std::size_t finished = 0;
  for (int round = 0; finished < messages.size(); ++round) {
    for (auto& m : messages) {
      if (m.fed > m.bytes.size()) continue;
      const std::size_t piece = std::min<std::size_t>(1 + random() % 300, m.bytes.size() - m.fed);
      const bool zeros = std::all_of(m.bytes.begin() + static_cast<std::ptrdiff_t>(m.fed),
                                     m.bytes.begin() + static_cast<std::ptrdiff_t>(m.fed + piece),
                                     [](std::uint8_t b) { return b == 0; });
      if (zeros && piece > 0) {
        streams.feedZeros(m.id, static_cast<std::int64_t>(piece));
      } else {
        streams.feed(m.id, m.bytes.data() + m.fed, piece);
      }
      m.fed += piece;
      if (m.fed == m.bytes.size() && random() % 3 == 0) {
        EXPECT_EQ(streams.finish(m.id), Md5::of(m.bytes)) << m.bytes.size() << " bytes";
        m.fed = m.bytes.size() + 1;
        ++finished;
      }
    }
    if (round % 4 == 3) streams.flush();
  }
}

// Messages of very different lengths fed whole and hashed in one flush: the lanes advance
// together by the shortest's blocks, then one fewer by the next shortest's, and so on, so
// that each lane count from sixteen down to one runs for many blocks at a time.
TEST_P(Md5StreamsTest, LongMessagesOfUnevenLengthsGiveOpenSSLsDigest) {
  if (GetParam() > processorSimdLevel()) {
    GTEST_SKIP() << "this processor runs at most " << simdLevelName(processorSimdLevel()) << ", not "
                 << simdLevelName(GetParam());
  }
  const ScopedSimdCap capped(GetParam());
  Md5Streams streams;
  std::vector<test::Bytes> messages;
  std::vector<Md5Streams::Id> ids;
  for (std::size_t i = 0; i < Md5Lanes::kLanes; ++i) {
    messages.push_back(test::randomBytes(64 * (7 + 29 * i + i * i) + 13 * i % 64, 900 + i));
    ids.push_back(streams.open());
    streams.feed(ids.back(), messages.back().data(), messages.back().size());
  }
  streams.flush();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(streams.finish(ids[i]), Md5::of(messages[i])) << "message " << i << ", " << messages[i].size()
                                                            << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, Md5StreamsTest,
                         ::testing::Values(SimdLevel::portable, SimdLevel::sse2, SimdLevel::avx2, SimdLevel::avx512),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) { return simdLevelName(info.param); });

// ---- The running digest of one stream, on the same compression.

Par2Hash openSslMd5(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  return Par2Hash::fromBytes(digest);
}

std::string hexOf(const Par2Hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : hash.bytes()) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// RFC 1321's own test suite.
TEST(Md5Test, DigestsAreRfc1321s) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(hexOf(Md5::of(text.data(), text.size())), digest) << text;
}

// Every length around the block's edges and the padding's, fed whole, in pieces of every
// size that straddles a block, and with zeros fed as zeros, against OpenSSL's digest.
TEST(Md5Test, PiecesOfAnyLengthGiveOpenSslsDigest) {
  std::mt19937 random(3);
  for (const std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65536 + 70, 200000}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const Par2Hash expected = openSslMd5(bytes);
    EXPECT_EQ(Md5::of(bytes), expected) << size;
    for (const std::size_t piece : {1, 7, 63, 64, 65, 1000}) {
      Md5 md5;
      for (std::size_t at = 0; at < size; at += piece) md5.update(bytes.data() + at, std::min(piece, size - at));
      EXPECT_EQ(md5.finish(), expected) << size << " in pieces of " << piece;
      // finish leaves it ready for another message.
      md5.update(bytes);
      EXPECT_EQ(md5.finish(), expected) << size << " again";
    }
    std::vector<std::uint8_t> padded(bytes);
    padded.resize(size + 70000, 0);
    Md5 md5;
    md5.update(bytes);
    md5.updateZeros(70000);
    EXPECT_EQ(md5.finish(), openSslMd5(padded)) << size << " and zeros";
  }
}

}  // namespace
}  // namespace plimsa
