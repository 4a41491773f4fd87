// yEnc decoding of article bodies as the news server sends them (CR LF, dot-stuffing,
// 128-character lines of random data), measured in encoded input bytes per second with the
// CRC-32 of the decoded data computed alongside. Memcpy of the same size is the limit.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/SimdPaths.h"
#include "core/base/CRC32.h"
#include "core/download/YEnc.h"
#include "core/download/YEncData.h"

namespace {

using plimsa::YEnc::Kernel;

// A single-part body of about `size` encoded bytes.
std::string articleBody(std::size_t size) {
  // The fixed seed gives the same body on each run, so results can be compared.
  std::mt19937_64 rng(9);
  std::string lines;
  lines.reserve(size + 256);
  // The column counts encoded characters on the current line, while the other counter holds the
  // data bytes they stand for; an escaped byte adds two to the first and one to the second.
  std::size_t column = 0, decoded = 0;
  while (lines.size() < size) {
    // The random byte is taken as already encoded, so yEnc's offset of 42 is not added here.
    const auto e = static_cast<std::uint8_t>(rng());
    // Space and tab are escaped only in the first column or from column 127 on; elsewhere they
    // stand plain.
    const bool atEdge = column == 0 || column >= 127;
    if (e == 0 || e == '\n' || e == '\r' || e == '=' || (atEdge && (e == ' ' || e == '\t'))) {
      lines += '=';
      lines += static_cast<char>(e + 64);
      column += 2;
    } else {
      // The extra dot belongs to the news protocol and not to yEnc, so it does not move the
      // column.
      if (column == 0 && e == '.') lines += '.';  // the server doubles it
      lines += static_cast<char>(e);
      ++column;
    }
    ++decoded;
    if (column >= 128) {
      lines += "\r\n";
      column = 0;
    }
  }
  // The header needs the decoded size, which is known only after the loop, so the parts are joined
  // last.
  const std::string count = std::to_string(decoded);
  return "=ybegin line=128 size=" + count + " name=bench.bin\r\n" + lines + "\r\n=yend size=" + count + "\r\n";
}

void YEncDecode(benchmark::State& state) {
  const std::string body = articleBody(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto part = plimsa::YEnc::decodeBuffer(body.data(), static_cast<std::ptrdiff_t>(body.size()));
    benchmark::DoNotOptimize(part.actualCRC);
    if (!part.ok()) state.SkipWithError("the body did not decode");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
  plimsa::bench::reportSimdPath(state, "YEncDecode", "",
                                std::string("yenc ") + plimsa::YEnc::kernelName(plimsa::YEnc::bestKernel()) + ", crc " +
                                    plimsa::CRC32::kernelName(plimsa::CRC32::bestKernel()));
}
BENCHMARK(YEncDecode)->Arg(1 << 20)->Arg(16 << 20);

// The data lines through one kernel, then the CRC-32 of the output.
void decodeWith(benchmark::State& state, Kernel kernel) {
  // Running instructions the processor lacks would kill the whole benchmark program, so the check
  // comes before any work.
  if (!plimsa::YEnc::kernelAvailable(kernel)) {
    state.SkipWithError("this processor lacks the kernel's instructions");
    return;
  }
  const std::string body = articleBody(static_cast<std::size_t>(state.range(0)));
  const auto* in = reinterpret_cast<const std::uint8_t*>(body.data());
  // Decoding starts just after the first LF, past the =ybegin line; the =yend line is still part
  // of the input.
  const std::size_t start = body.find('\n') + 1;
  // Decoding never makes data longer, so a buffer of the encoded size is large enough.
  std::vector<std::uint8_t> out(body.size());
  for (auto _ : state) {
    const auto result = plimsa::YEnc::decodeData(kernel, in + start, body.size() - start, out.data(), true);
    // Only the bytes written are summed, as the rest of the buffer is unused.
    benchmark::DoNotOptimize(plimsa::CRC32::checksumRaw(out.data(), result.written));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
  plimsa::bench::reportSimdPath(state, "YEncDecodeKernel", "",
                                std::string("yenc ") + plimsa::YEnc::kernelName(kernel) + " (chosen here), crc " +
                                    plimsa::CRC32::kernelName(plimsa::CRC32::bestKernel()));
}

void YEncDecodeScalar(benchmark::State& state) { decodeWith(state, Kernel::scalar); }
BENCHMARK(YEncDecodeScalar)->Arg(1 << 20)->Arg(16 << 20);

// The kernels are registered on any processor; one that cannot run here is reported as skipped by
// the check in decodeWith.
BENCHMARK_CAPTURE(decodeWith, sse2, Kernel::sse2)->Name("YEncDecodeKernel/sse2")->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(decodeWith, avx2, Kernel::avx2)->Name("YEncDecodeKernel/avx2")->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(decodeWith, avx512, Kernel::avx512)->Name("YEncDecodeKernel/avx512")->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
