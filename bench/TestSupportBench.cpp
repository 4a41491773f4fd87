// The built-in news server and its producers: yEnc encoding, synthetic bytes, computed
// overview lines, and what the server answers over loopback (bodies and overview windows).
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/SyntheticStream.h"
#include "testsupport/YEncEncoder.h"
#include "tests/testsupport/RawClient.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace plimsa::testsupport;

// The input is made once before the loop, so the time is that of encoding alone.
static void TestSupportYEncEncode(benchmark::State& state) {
  const Bytes data = Synthetic::bytes(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    auto bodies = YEncEncoder::encode(data, "bench.bin", 768000, 128);
    benchmark::DoNotOptimize(bodies.data());
  }
  // Speed counts the raw bytes given to the encoder, not its output, which is longer through
  // escapes and line ends.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(TestSupportYEncEncode)->Arg(1 << 20)->Arg(16 << 20);

static void TestSupportSyntheticBytes(benchmark::State& state) {
  for (auto _ : state) {
    // Here the making of the bytes is what is measured, the allocation of the result included.
    auto bytes = Synthetic::bytes(static_cast<std::size_t>(state.range(0)), 9);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(TestSupportSyntheticBytes)->Arg(1 << 20);

static void TestSupportSyntheticStreamLine(benchmark::State& state) {
  const SyntheticStream stream{"big", 1, 1000000000, 40, 25, 1767225600};
  std::int64_t n = 1;
  for (auto _ : state) {
    auto line = stream.line(n);
    benchmark::DoNotOptimize(line);
    // The stride keeps successive lines far apart (1, 7920, 15839 and so on), so no pass asks for
    // the line next to the last one.
    n = n % 1000000000 + 7919;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(TestSupportSyntheticStreamLine);

// One connection fetching 750 kB bodies back to back over loopback.
static void TestSupportServerBodyAnswers(benchmark::State& state) {
  FakeNNTPServer server;
  const Bytes body = YEncEncoder::encode(Synthetic::bytes(750000, 4), "b.bin", 750000, 128)[0];
  server.addArticle("b@x", body);
  server.start();
  test::RawClient client(server.port());
  // The server's greeting must be read first, or it would be taken for the start of the first BODY
  // answer.
  client.line();
  // Status line, body, and the final "." line.
  const std::size_t answer = std::string("222 0 <b@x>\r\n").size() + body.size() + 3;
  // Reading by an exact count works only while the server sends the stored body byte for byte: 13
  // bytes of status line, the body, then 3 for the dot, CR and LF.
  for (auto _ : state) {
    client.send("BODY <b@x>\r\n");
    if (client.bytes(answer).size() != answer) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer));
}
// Wall time is used because this thread mostly waits on the socket, and its processor time would
// leave that waiting out.
BENCHMARK(TestSupportServerBodyAnswers)->UseRealTime();

// Windows of 10000 computed overview lines of the billion-article group.
static void TestSupportServerOverviewWindow(benchmark::State& state) {
  FakeNNTPServer server;
  server.addGroup(SyntheticStream{"big", 1, 1000000000, 40, 25, 1767225600}.group());
  server.start();
  test::RawClient client(server.port());
  client.line();
  // XOVER ranges apply to the selected group, so GROUP comes first and its status line is read
  // before the timing starts.
  client.send("GROUP big\r\n");
  client.line();
  std::int64_t first = 1;
  for (auto _ : state) {
    // Both ends of the range belong to it: first = 1 asks for 1-10000, and the next pass for
    // 10001-20000.
    client.send("XOVER " + std::to_string(first) + "-" + std::to_string(first + 9999) + "\r\n");
    client.line();
    // The whole block is read before the next request, since leftover lines would be taken for the
    // next status line.
    if (!client.block()) state.SkipWithError("unfinished answer");
    first += 10000;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
}
BENCHMARK(TestSupportServerOverviewWindow)->UseRealTime();
