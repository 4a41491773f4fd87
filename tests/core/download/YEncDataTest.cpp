/*
 * Checks the yEnc decoder by comparing its implementations. A small table fixes what the scalar
 * kernel must give, and the scalar result then serves as the expected value for every vector
 * kernel this processor can run. The inputs are random bytes, special bytes at each offset, and an
 * article-like body. Both line modes are covered, as is decoding in steps, where each call
 * continues from the decoder's own position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "core/download/YEncData.h"
#include "tests/support/KernelPaths.h"

namespace plimsa::YEnc {
namespace {

// Bytes and trailer offset compare as one value, so a kernel with the right data but a wrong
// trailer still fails.
struct Decoded {
  std::string bytes;
  std::size_t trailer;
  bool operator==(const Decoded&) const = default;
};

Decoded run(Kernel kernel, const std::string& input, bool nntp) {
  // Exactly sized buffers, so the sanitizer build sees any access past either.
  std::vector<std::uint8_t> in(input.begin(), input.end()), out(input.size());
  const auto result = decodeData(kernel, in.data(), in.size(), out.data(), nntp);
  EXPECT_LE(result.written, input.size());
  // Output never exceeds the input in length, so the buffer has the input's size and only the
  // written prefix is kept.
  return {std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(result.written)), result.trailer};
}

std::vector<Kernel> vectorKernels() {
  return test::runnableKernels("yEnc", {Kernel::sse2, Kernel::avx2, Kernel::avx512}, kernelAvailable, kernelName);
}

// Under each cap the decoder takes the widest kernel allowed; at avx512 a processor without
// VBMI2 byte compression decodes with AVX2.
TEST(YEncData, TheCapChoosesTheKernel) {
  const Kernel widest = kernelAvailable(Kernel::avx512) ? Kernel::avx512 : Kernel::avx2;
  const std::pair<SimdLevel, Kernel> cases[] = {{SimdLevel::portable, Kernel::scalar},
                                                {SimdLevel::sse2, Kernel::sse2},
                                                {SimdLevel::sse4, Kernel::sse2},
                                                {SimdLevel::avx2, Kernel::avx2},
                                                {SimdLevel::avx512, widest}};
  for (const auto& [cap, kernel] : cases) {
    if (cap > processorSimdLevel() || !kernelAvailable(kernel)) {
      std::printf("[  UNTESTED ] yEnc under the %s cap, which this processor cannot run\n", simdLevelName(cap));
      continue;
    }
    // Lives for one pass of the loop and must exist before bestKernel() is asked.
    const ScopedSimdCap capped(cap);
    EXPECT_STREQ(kernelName(bestKernel()), kernelName(kernel)) << simdLevelName(cap);
  }
}

// Every vector kernel gives the scalar result, in both line modes.
void expectAllAgree(const std::string& input, const std::string& what) {
  // A fatal check in a helper leaves only the helper, so a caller's loop goes on to its next input
  // after a mismatch.
  for (const bool nntp : {false, true}) {
    const Decoded expected = run(Kernel::scalar, input, nntp);
    for (const auto kernel : vectorKernels())
      ASSERT_EQ(run(kernel, input, nntp), expected) << kernelName(kernel) << " nntp " << nntp << ": " << what;
  }
}

// Gives bytes from '0' (48) to 'W' (87): no dots or line breaks, though '=' (61) lies in that
// range and can occur.
std::string plain(std::size_t n, std::mt19937_64& rng) {
  std::string s(n, 'a');
  for (auto& c : s) c = static_cast<char>('0' + rng() % 40);
  return s;
}

TEST(YEncData, ScalarReference) {
  struct Case {
    std::string input;
    bool nntp;
    std::string output;
    std::size_t trailer;
  };
  const auto none = DataResult::noTrailer;
  // Decoding subtracts 42, and 64 more after "=": 'k' is 107 - 42 = 65, 'A', and "=J" is 74 - 106
  // = -32, 0xE0. An escape reaches across line breaks to the next data byte. In nntp mode one dot
  // at a line start is dropped. In "k\n\r\r=yend" the trailer is 2, not the 4 of "=", because the
  // carriage returns before it belong to it.
  const Case cases[] = {
      {"kkk", false, "AAA", none},
      {"k=Jk", false, "A\xE0" "A", none},
      {"k=\r\n\r\nJ", false, "A\xE0", none},
      {"k\n..k", true, "A\x04" "A", none},
      {"k\n..k", false, "A\x04\x04" "A", none},
      {"k\n=yend x", false, "A", 2},
      {"k\n.=yend x", true, "A", 3},
      {"k\n\r\r=yend", false, "A", 2},
      {"k\n=yen", false, "A\x0F;D", none},  // not a whole "=yend": data
      {"k=", false, "A", none},
      {"", true, "", none},
  };
  for (const auto& c : cases) {
    const auto got = run(Kernel::scalar, c.input, c.nntp);
    EXPECT_EQ(got.bytes, c.output) << c.input;
    EXPECT_EQ(got.trailer, c.trailer) << c.input;
  }
}

TEST(YEncData, KernelsAgreeOnRandomInput) {
  // Without any vector kernel the comparisons would loop over nothing and pass, so at least SSE2
  // is required.
  ASSERT_TRUE(kernelAvailable(Kernel::sse2));
  // Fixed seeds make a failing round repeatable.
  std::mt19937_64 rng(20240601);
  const std::string alphabets[] = {
      "==\r\n.y=yend\r\n..ab",  // dense with everything special
      "=\r\n.",
      "abcdefghijklmnopqrstuvwxyz=\r\n",
  };
  for (int round = 0; round < 6000; ++round) {
    const std::size_t n = rng() % 400;
    std::string input(n, '\0');
    const auto mode = rng() % 4;
    for (auto& c : input) {
      // Mode 3 is purely random and is tested first, which keeps the index into the three
      // alphabets in range. In the other modes about a third of the bytes are random.
      if (mode == 3 || rng() % 3 == 0) {
        c = static_cast<char>(rng());
      } else {
        const auto& alphabet = alphabets[mode];
        c = alphabet[rng() % alphabet.size()];
      }
    }
    expectAllAgree(input, "round " + std::to_string(round));
  }
}

// An escape, a bare line break or a line start at every position across several block
// widths, followed by each kind of byte that changes what the escape means.
TEST(YEncData, SpecialBytesAtEveryBlockBoundary) {
  std::mt19937_64 rng(7);
  const std::string tails[] = {"J", "=", "==J", "\r", "\n", "\r\n", "\r\nJ", "\n.J", "\n..J", "\n=yend",
                               "\n.=yend", "\r\n\r=yend", "\n=ybegin", "\n\rJ", "\n.\r=yend", "\n\n\n"};
  for (std::size_t at = 0; at < 200; ++at) {
    for (const auto& tail : tails) {
      const std::string head = plain(at, rng);
      expectAllAgree(head + "=" + tail + plain(150, rng), "escape at " + std::to_string(at) + " before " + tail);
      expectAllAgree(head + tail + plain(150, rng), tail + " at " + std::to_string(at));
      // Here the input ends right after the tail, so a kernel has no further bytes to look at when
      // it decides.
      expectAllAgree(head + "=" + tail, "escape at the end after " + std::to_string(at));
    }
  }
}

// Stepping through the input in stretches of any length gives the one-pass result; each
// step only writes the room it was promised.
TEST(YEncData, StepsGiveTheOnePassResult) {
  std::mt19937_64 rng(99);
  const std::string alphabet = "==\r\n.y=yend\r\n..ab";
  std::vector<Kernel> kernels = vectorKernels();
  // The scalar kernel is stepped as well, since the expected value comes from its single pass.
  kernels.push_back(Kernel::scalar);
  for (int round = 0; round < 1500; ++round) {
    const std::size_t n = rng() % 700;
    std::string input(n, '\0');
    for (auto& c : input) c = rng() % 2 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
    const bool nntp = rng() % 2;
    const Decoded expected = run(Kernel::scalar, input, nntp);
    const std::vector<std::uint8_t> in(input.begin(), input.end());
    for (const auto kernel : kernels) {
      std::vector<std::uint8_t> out;
      DataDecoder decoder(kernel, in.data(), n, nntp);
      while (!decoder.finished()) {
        // Each stretch asks for 1 to 90 more bytes, capped at the input's end.
        const std::size_t stopAt = std::min(n, decoder.position() + 1 + rng() % 90);
        // A fresh buffer of exactly the promised room, so the sanitizer sees any write past it.
        std::vector<std::uint8_t> room(std::max(out.size(), std::min(n, stopAt + DataDecoder::slack)));
        // Earlier output moves to the new buffer at the same offsets. The old one is freed at the
        // end of this pass, so the decoder must use the pointer given to each run() and keep none.
        std::copy(out.begin(), out.end(), room.begin());
        out.swap(room);
        const std::size_t before = decoder.position();
        decoder.run(out.data(), stopAt);
        // A step that stood still would make this loop endless.
        ASSERT_TRUE(decoder.finished() || decoder.position() > before) << "a step must make progress";
      }
      const Decoded got{std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(decoder.written())),
                        decoder.trailer()};
      ASSERT_EQ(got, expected) << kernelName(kernel) << " round " << round;
    }
  }
}

TEST(YEncData, TypicalArticleLines) {
  std::mt19937_64 rng(3);
  std::string body;
  int column = 0;
  for (int i = 0; i < 50000; ++i) {
    // The random byte counts as already encoded, so no 42 is added. The four critical values are
    // escaped: '\n' (10) becomes "=J" (74).
    const auto e = static_cast<std::uint8_t>(rng());
    if (e == 0 || e == '\n' || e == '\r' || e == '=') {
      body += '=';
      body += static_cast<char>(e + 64);
      column += 2;
    } else {
      body += static_cast<char>(e);
      ++column;
    }
    // Checked only after a whole byte or pair, so an escape is never split by a line break and a
    // line can reach 129 characters.
    if (column >= 128) {
      body += "\r\n";
      column = 0;
    }
  }
  // Leading dots are not doubled, so nntp mode may drop some. That is fine here, as only agreement
  // with the scalar kernel is checked, not the source bytes.
  expectAllAgree(body + "\r\n=yend size=50000\r\n", "article");
}

}  // namespace
}  // namespace plimsa::YEnc
