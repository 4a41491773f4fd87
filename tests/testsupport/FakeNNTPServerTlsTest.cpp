// The built-in news server over TLS with a throw-away identity, seen from an Asio TLS client
// that verifies the chain and the host name.
#include "testsupport/FakeNNTPServer.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace plimsa::testsupport {
namespace {

// Makes each awaited operation return its error as the first part of a tuple instead of throwing,
// so a failed handshake becomes a result that the tests can check.
constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A failed connect or handshake also sets finished. If it is still false, the time ran out, and
// the other fields say nothing about the server.
struct Outcome {
  bool finished = false;
  std::string handshakeError;  // empty when the handshake succeeded
  std::vector<std::string> lines;
};

// Connects, shakes hands as `hostName`, reads the greeting and the answer to DATE; bounded
// to five seconds.
Outcome talk(std::uint16_t port, const std::string& trustedPem, const std::string& hostName,
             bool oldProtocolOnly = false) {
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  // This is the sole trust anchor. The system's certificates are not loaded, so a chain is
  // accepted only if it leads to the given PEM.
  context.add_certificate_authority(asio::buffer(trustedPem));
  context.set_verify_mode(asio::ssl::verify_peer);
  if (oldProtocolOnly) {
    // OpenSSL's stricter security levels can keep a client from offering these old protocols at
    // all. Level 0 lets it make the offer, so that the refusal can come from the server.
    SSL_CTX_set_security_level(context.native_handle(), 0);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
  }
  Outcome outcome;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
        // This only tells the server which name is wanted. The check of the certificate against
        // that name is the callback on the next line, and neither replaces the other.
        SSL_set_tlsext_host_name(stream.native_handle(), hostName.c_str());
        stream.set_verify_callback(asio::ssl::host_name_verification(hostName));
        // The address is the loopback one whatever hostName says, so a test can use a name that
        // does not resolve.
        auto [connectError] = co_await stream.next_layer().async_connect(
            {asio::ip::address_v4::loopback(), port}, tuple);
        if (connectError) {
          outcome.handshakeError = "connect: " + connectError.message();
          outcome.finished = true;
          co_return;
        }
        auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::client, tuple);
        if (handshakeError) {
          outcome.handshakeError = handshakeError.message();
          outcome.finished = true;
          co_return;
        }
        std::string buffer;
        auto readLine = [&]() -> asio::awaitable<void> {
          auto [error, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n", tuple);
          if (!error) {
            // n counts up to and including the line end, so n - 2 cuts it off. Bytes read beyond
            // it stay in the buffer for the next call. A failed read adds no line, which shows as
            // a missing entry in the result.
            outcome.lines.push_back(buffer.substr(0, n - 2));
            buffer.erase(0, n);
          }
        };
        co_await readLine();
        // The string_view leaves out the literal's terminating null, which a buffer made from the
        // bare array would send along.
        co_await asio::async_write(stream, asio::buffer(std::string_view("DATE\r\n")), tuple);
        co_await readLine();
        outcome.finished = true;
      },
      asio::detached);
  // Returns as soon as the conversation is over; the five seconds are reached only when something
  // hangs.
  io.run_for(std::chrono::seconds(5));
  return outcome;
}

class FakeNNTPServerTls : public ::testing::Test {
 protected:
  void SetUp() override {
    identity = FakeNNTPServer::TlsIdentity::selfSigned();
    ASSERT_TRUE(identity);
    server.start(identity);
    // Needed because start falls back to plain TCP when it cannot use the identity.
    ASSERT_TRUE(server.usesTls());
  }
  std::optional<FakeNNTPServer::TlsIdentity> identity;
  FakeNNTPServer server;
};

TEST_F(FakeNNTPServerTls, VerifiedClientTalksNntpOverTls) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const Outcome outcome = talk(server.port(), identity->certificatePem, host);
    ASSERT_TRUE(outcome.finished) << host;
    EXPECT_EQ(outcome.handshakeError, "") << host;
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"201 Stand-in news server, made-up posts",
                                                       "111 20261119000000"}))
        << host;
  }
}

TEST_F(FakeNNTPServerTls, OtherHostNamesAndOtherAnchorsFailVerification) {
  // Right anchor, wrong name. The second half turns this round, with the right name and a
  // certificate of another identity as anchor, so each check is shown to fail by itself.
  const Outcome wrongName = talk(server.port(), identity->certificatePem, "news.example.invalid");
  ASSERT_TRUE(wrongName.finished);
  EXPECT_NE(wrongName.handshakeError, "");
  const auto other = FakeNNTPServer::TlsIdentity::selfSigned();
  ASSERT_TRUE(other);
  const Outcome wrongAnchor = talk(server.port(), other->certificatePem, "localhost");
  ASSERT_TRUE(wrongAnchor.finished);
  EXPECT_NE(wrongAnchor.handshakeError, "");
}

TEST_F(FakeNNTPServerTls, ProtocolsBelowTls12AreRefused) {
  const Outcome old = talk(server.port(), identity->certificatePem, "localhost", true);
  // Without this a timeout would leave handshakeError empty and look like a successful handshake.
  ASSERT_TRUE(old.finished);
  EXPECT_NE(old.handshakeError, "");
}

}  // namespace
}  // namespace plimsa::testsupport
