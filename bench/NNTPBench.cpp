// NNTPBody and NNTPOverview: what one NNTP client takes in over loopback from the built-in
// news server: article bodies of 768 KB (plain and TLS, pipelined three deep) in bytes per
// second, and overview lines per second (plain OVER and compressed XZVER).
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <asio/io_context.hpp>
#include <random>
#include <thread>

#include "bench/SimdPaths.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/net/nntp/NNTPClient.h"
#include "testsupport/FakeNNTPServer.h"

namespace {

using namespace plimsa;
using testsupport::Bytes;
using testsupport::FakeNNTPServer;
constexpr std::size_t kBodySize = 768 * 1024;
constexpr int kBodies = 16;
constexpr int kOverviewLines = 20000;

// A body shaped like a yEnc part: lines of 128 bytes (no line starts with a dot).
Bytes makeBody() {
  // The fixed seed gives the same bytes on every run, so results can be compared between runs.
  std::mt19937 random(7);
  Bytes body;
  // Each pass adds 130 bytes and the size is tested only between lines, so the body ends on a
  // whole line just past the target: 6,050 lines, 786,500 bytes for a target of 786,432.
  while (body.size() < kBodySize) {
    // The values run from 47 to 122. A dot is 46, so it never occurs and no line needs
    // dot-stuffing before it goes on the wire.
    for (int i = 0; i < 128; ++i) body.push_back(static_cast<std::uint8_t>(47 + random() % 76));
    body.push_back('\r');
    body.push_back('\n');
  }
  return body;
}

// One overview record without a line ending; compressedOverview adds CRLF itself, while the group
// callback hands the bare line to the server. The two tabs after the message-id leave the
// references field empty.
std::string overviewLine(std::int64_t n) {
  const auto k = std::to_string(n);
  return k + "\tSome.Show.S01E" + k + ".1080p.WEB.x264-GROUP [01/52] - \"file.part" + k +
         ".rar\" yEnc (1/137)\tposter@example.com (Poster)\tMon, 14 Dec 2026 04:00:00 +0000\t<part" + k +
         "of137.abcdef@news.example.com>\t\t394213\t3034\tXref: news.example.com alt.binaries.test:" + k;
}

Bytes compressedOverview() {
  std::string lines;
  for (int i = 1; i <= kOverviewLines; ++i) lines += overviewLine(i) + "\r\n";
  // The closing dot line is part of the compressed data, not sent in plain after it.
  lines += ".\r\n";
  // compressBound gives the worst case for the buffer. compress2 then overwrites `size` with the
  // length really used, and the resize cuts the rest off.
  uLongf size = compressBound(static_cast<uLong>(lines.size()));
  Bytes z(size);
  compress2(z.data(), &size, reinterpret_cast<const Bytef*>(lines.data()), static_cast<uLong>(lines.size()), 6);
  z.resize(size);
  return z;
}

// Turns a PEM certificate into DER, the form handed to the client as a trust anchor. The result is
// empty if the PEM can't be parsed.
std::vector<std::uint8_t> derOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::vector<std::uint8_t> der;
  if (!cert) return der;
  // A null `out` makes i2d_X509 allocate the buffer, which is why it is released with OPENSSL_free
  // below.
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  if (n > 0) der.assign(out, out + n);
  OPENSSL_free(out);
  X509_free(cert);
  return der;
}

// The member order matters: the thread starts running the context while the members are still
// being initialized, so context and guard must come before it. The guard keeps run() from
// returning while there is no work yet.
struct Bench {
  FakeNNTPServer server;
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  std::shared_ptr<NNTPClient> client;

  explicit Bench(bool tls) {
    std::optional<FakeNNTPServer::TlsIdentity> identity;
    std::vector<std::vector<std::uint8_t>> anchors;
    if (tls) {
      identity = FakeNNTPServer::TlsIdentity::selfSigned();
      if (identity) anchors.push_back(derOf(identity->certificatePem));
    }
    server.setAllowPipelining(true);
    // Whole answers made ahead, as the server's wire form: the bytes go out as they are.
    const Bytes body = makeBody();
    for (int i = 0; i < kBodies; ++i) {
      const std::string id = "part" + std::to_string(i) + "@bench";
      const std::string status = "222 0 <" + id + ">\r\n";
      Bytes wire(status.begin(), status.end());
      wire.insert(wire.end(), body.begin(), body.end());
      // The body already ends in CRLF, so this dot stands alone on its line and ends the answer.
      wire.insert(wire.end(), {'.', '\r', '\n'});
      server.addArticleData(id, std::move(wire));
    }
    server.addGroup({"alt.binaries.test", 1, kOverviewLines, [](std::int64_t n) -> std::optional<Bytes> {
                       const auto line = overviewLine(n);
                       return Bytes(line.begin(), line.end());
                     }});
    server.setXZVER(FakeNNTPServer::XZVERReply::scripted(compressedOverview(), 1));
    server.start(identity);
    auto config = ServerConfig::direct("Bench", "127.0.0.1", server.port(), tls, "", 1, "bench");
    client = NNTPClient::make(context.get_executor(), config, false, NNTPOptions{}, {},
                              NNTPClient::Shared{.trustAnchors = std::move(anchors)});
    // Connecting here keeps the connection setup and any TLS handshake out of the timed loops.
    blockOn(context.get_executor(), client->connect());
  }
  // The thread must be joined before the members go, since it uses the context and a joinable
  // std::thread may not be destroyed.
  ~Bench() {
    client->close();
    guard.reset();
    context.stop();
    thread.join();
  }
};

// Keeps at most three requests open. The first pass sends parts 0, 1 and 2; after that, each
// received body lets one more go out, until part 15 is sent when `received` is 13. The last two
// passes only receive.
Task<std::int64_t> fetchBodies(std::shared_ptr<NNTPClient> client) {
  std::int64_t bytes = 0;
  int sent = 0;
  for (int received = 0; received < kBodies; ++received) {
    while (sent < kBodies && sent < received + 3) {
      const std::string id = "part" + std::to_string(sent) + "@bench";
      ++sent;
      co_await client->sendBody(id);
    }
    auto body = co_await client->receiveBody(std::nullopt, 4 << 20, static_cast<std::int64_t>(kBodySize));
    bytes += static_cast<std::int64_t>(body.size());
  }
  co_return bytes;
}

void NNTPBody(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  Bench bench(tls);
  if (tls && !bench.server.usesTls()) {
    state.SkipWithError("the built-in server could not speak TLS");
    return;
  }
  std::int64_t bytes = 0;
  // One iteration is 16 bodies over the same open connection.
  for (auto _ : state) bytes += blockOn(bench.context.get_executor(), fetchBodies(bench.client));
  state.SetBytesProcessed(bytes);
  plimsa::bench::reportSimdPath(state, "NNTPBody", tls ? "TLS, 768 KB bodies" : "plain, 768 KB bodies");
}
// Real time is used because the transfer runs on the context's thread, so the processor time of
// the calling thread would not show its cost.
BENCHMARK(NNTPBody)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

Task<std::int64_t> fetchOverview(std::shared_ptr<NNTPClient> client, bool compressed) {
  std::int64_t lines = 0;
  // OVER by article number refers to the selected group, so the group comes first.
  co_await client->ensureGroup("alt.binaries.test");
  if (!co_await client->startOverview(1, kOverviewLines, compressed)) co_return 0;
  // The answer is read to its end, as the next iteration uses the same client again.
  for (;;) {
    auto batch = co_await client->nextBatch(5000, 4 << 20);
    if (!batch) break;
    lines += static_cast<std::int64_t>(batch->count());
  }
  co_return lines;
}

void NNTPOverview(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  Bench bench(false);
  std::int64_t lines = 0;
  for (auto _ : state) lines += blockOn(bench.context.get_executor(), fetchOverview(bench.client, compressed));
  state.SetItemsProcessed(lines);
  state.SetLabel(compressed ? "overview lines, compressed (XZVER)" : "overview lines, plain (OVER)");
}
BENCHMARK(NNTPOverview)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
