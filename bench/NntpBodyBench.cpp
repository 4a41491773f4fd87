// NntpBody: what one NNTP client takes in over loopback: article bodies of 768 KB (plain and
// TLS, pipelined three deep) in bytes per second, and overview lines per second.
#include <benchmark/benchmark.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <zlib.h>

#include <random>
#include <thread>

#include "core/base/BlockOn.h"
#include "core/net/NNTPClient.h"

namespace {

using namespace plimsa;
using asio::ip::tcp;
// With this token a failed operation returns its error code as the first tuple element instead of
// throwing, so the server code can unpack it and end a connection quietly.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodySize = 768 * 1024;
constexpr int kOverviewLines = 20000;

// A body shaped like a yEnc part: lines of 128 bytes, dot-stuffed, ended by the end line.
std::string makeBody() {
  std::mt19937 random(7);
  std::string body;
  while (body.size() < kBodySize) {
    std::string line(128, ' ');
    // The values run from 33 to 122, which includes the dot (46), so a line can start with one.
    for (auto& c : line) c = static_cast<char>(33 + random() % 90);
    // A dot at the start of a line is doubled, as NNTP requires; otherwise a line could be taken
    // for the end of the answer. Such a line is 129 bytes before its CRLF.
    if (line[0] == '.') line.insert(0, ".");
    body += line + "\r\n";
  }
  return body + ".\r\n";
}

// Builds the full answer, from status line to closing dot, so the server can send it in one write.
std::string makeOverview() {
  std::string text = "224 overview follows\r\n";
  for (int i = 1; i <= kOverviewLines; ++i) {
    const auto n = std::to_string(i);
    text += n + "\tSome.Show.S01E" + n + ".1080p.WEB.x264-GROUP [01/52] - \"file.part" + n +
            ".rar\" yEnc (1/137)\tposter@example.com (Poster)\tMon, 14 Dec 2026 04:00:00 +0000\t<part" + n +
            "of137.abcdef@news.example.com>\t\t394213\t3034\tXref: news.example.com alt.binaries.test:" + n + "\r\n";
  }
  return text + ".\r\n";
}

// The same overview as one zlib stream behind a compressed-overview status line.
std::string makeCompressedOverview() {
  const std::string plain = makeOverview();
  // Drops the status line, which must stay readable in front of the compressed data. Its text is
  // 20 characters, so the copy starts at offset 22. The closing dot line stays in and is
  // compressed with the rest.
  const std::string lines = plain.substr(plain.find("\r\n") + 2);
  uLongf size = compressBound(static_cast<uLong>(lines.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(lines.data()),
            static_cast<uLong>(lines.size()), 6);
  // compress2 has set `size` to the real length; without the cut, unused zero bytes would follow
  // the stream.
  z.resize(size);
  return "224 compressed overview follows [COMPRESS=GZIP]\r\n" + z;
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct Identity {
  std::string certPem, keyPem;
  std::vector<std::uint8_t> der;
  Identity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The validity starts a minute in the past, so the certificate is already valid when it is
    // first checked, and ends one day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // The name belongs to the certificate, so it is changed in place and not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients that check an IP address look for it among the alternative names, so the common name
    // alone would not do. X509_add_ext stores a copy, hence the free.
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields set above, so signing has to come after them.
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    // drain empties the BIO, so the same one can take the key next without the certificate in
    // front of it.
    certPem = drain(bio);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    keyPem = drain(bio);
    BIO_free(bio);
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  static std::string drain(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the reset clears
    // it.
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<std::size_t>(n));
    (void)BIO_reset(bio);
    return s;
  }
};

// Serves BODY and OVER from memory on 127.0.0.1, plain or TLS, one connection at a time.
class BenchServer {
 public:
  // Port 0 lets the system pick a free port, which port() reports afterwards.
  explicit BenchServer(bool tls) : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    if (tls) {
      ssl_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      ssl_->use_certificate_chain(asio::buffer(identity().certPem));
      ssl_->use_private_key(asio::buffer(identity().keyPem), asio::ssl::context::pem);
    }
    // The accept loop is queued before the thread starts, so run() finds work at once; the pending
    // accept then keeps it running without a guard.
    asio::co_spawn(context_, accept(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~BenchServer() {
    context_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // Made once, on first use, and shared by server and client, so the certificate the client trusts
  // is the one the server shows.
  static const Identity& identity() {
    static const Identity id;
    return id;
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(tuple);
      if (ec) co_return;
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (ssl_) {
        // The shared pointer passes into the serving coroutine, which keeps the stream alive until
        // it returns.
        auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(socket), *ssl_);
        auto [hs] = co_await stream->async_handshake(asio::ssl::stream_base::server, tuple);
        // A failed handshake only drops this stream, and the loop goes on to the next connection.
        if (!hs) asio::co_spawn(context_, serve(stream), asio::detached);
      } else {
        asio::co_spawn(context_, serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
      }
    }
  }
  // Works for a plain socket and a TLS stream alike. The answers are built once, on the first
  // connection and before the greeting, so a client that waits for the greeting has this cost
  // behind it when it starts to send commands.
  template <class Stream>
  asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
    static const std::string body = makeBody();
    static const std::string overview = makeOverview();
    static const std::string compressed = makeCompressedOverview();
    asio::streambuf in;
    co_await asio::async_write(*stream, asio::buffer(std::string_view("200 bench ready\r\n")), tuple);
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(*stream, in, "\r\n", tuple);
      if (ec) co_return;
      // `n` counts through the CRLF, which is cut off here. The buffer may already hold further
      // pipelined commands; consuming only `n` bytes leaves them for the next rounds.
      std::string line(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n) - 2);
      in.consume(n);
      if (line.rfind("BODY ", 0) == 0) {
        const std::string status = "222 0 " + line.substr(5) + "\r\n";
        // Both buffers go out in one write, so the large body is not copied behind the status line
        // for each request.
        const std::array<asio::const_buffer, 2> parts{asio::buffer(status), asio::buffer(body)};
        auto [wec, wn] = co_await asio::async_write(*stream, parts, tuple);
        if (wec) co_return;
      } else if (line.rfind("OVER ", 0) == 0 || line.rfind("XZVER ", 0) == 0) {
        // The requested range is not looked at: either command gets all 20,000 lines.
        const std::string& answer = line[0] == 'X' ? compressed : overview;
        auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(answer), tuple);
        if (wec) co_return;
      } else {
        auto [wec, wn] = co_await asio::async_write(*stream, asio::buffer(std::string_view("500 what\r\n")), tuple);
        if (wec) co_return;
      }
    }
  }

  // The context is declared first because the acceptor is built on it and must be destroyed before
  // it.
  asio::io_context context_;
  tcp::acceptor acceptor_;
  // Null means plain TCP; accept() chooses the stream type by it.
  std::unique_ptr<asio::ssl::context> ssl_;
  std::thread thread_;
};

struct ClientSide {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  std::shared_ptr<NNTPClient> client;
  ClientSide(int port, bool tls) {
    auto server = ServerConfig::direct("Bench", "127.0.0.1", port, tls, "", 1, "bench");
    client = NNTPClient::make(context.get_executor(), server, false, NNTPOptions{}, {},
                              NNTPClient::Shared{.trustAnchors = {BenchServer::identity().der}});
    blockOn(context.get_executor(), client->connect());
  }
  // Stops and joins the thread before the context it runs is destroyed.
  ~ClientSide() {
    client->close();
    guard.reset();
    context.stop();
    thread.join();
  }
};

// Sends up to three requests ahead, then one more after each received body. With a count of 16,
// the first 13 receives send parts 3 to 15 and the last three only empty the pipeline. A count
// below three sends just that many.
Task<std::int64_t> fetchBodies(std::shared_ptr<NNTPClient> client, int count) {
  std::int64_t bytes = 0;
  int sent = 0;
  for (; sent < 3 && sent < count; ++sent) {
    const std::string id = "part" + std::to_string(sent) + "@bench";
    co_await client->sendBody(id);
  }
  for (int received = 0; received < count; ++received) {
    auto body = co_await client->receiveBody(std::nullopt, 4 << 20, static_cast<std::int64_t>(kBodySize));
    bytes += static_cast<std::int64_t>(body.size());
    if (sent < count) {
      const std::string id = "part" + std::to_string(sent) + "@bench";
      ++sent;
      co_await client->sendBody(id);
    }
  }
  co_return bytes;
}

void NntpBody(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  // The server is declared first, so the client closes before the server it talks to is destroyed.
  BenchServer server(tls);
  ClientSide side(server.port(), tls);
  std::int64_t bytes = 0;
  for (auto _ : state) bytes += blockOn(side.context.get_executor(), fetchBodies(side.client, 16));
  state.SetBytesProcessed(bytes);
  state.SetLabel(tls ? "TLS, 768 KB bodies" : "plain, 768 KB bodies");
}
BENCHMARK(NntpBody)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

Task<std::int64_t> fetchOverview(std::shared_ptr<NNTPClient> client, bool compressed) {
  std::int64_t lines = 0;
  // An overview that can't be started counts as zero lines.
  if (!co_await client->startOverview(1, kOverviewLines, compressed)) co_return 0;
  for (;;) {
    auto batch = co_await client->nextBatch(5000, 4 << 20);
    if (!batch) break;
    lines += static_cast<std::int64_t>(batch->count());
  }
  co_return lines;
}

void NntpOverview(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  BenchServer server(false);
  ClientSide side(server.port(), false);
  std::int64_t lines = 0;
  // Each iteration asks for the whole range again on the same connection, and the lines add up
  // over all iterations for the rate.
  for (auto _ : state) lines += blockOn(side.context.get_executor(), fetchOverview(side.client, compressed));
  state.SetItemsProcessed(lines);
  state.SetLabel(compressed ? "overview lines, compressed (XZVER)" : "overview lines, plain (OVER)");
}
BENCHMARK(NntpOverview)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
