#include "core/net/door/DoorConnection.h"

#include <gtest/gtest.h>

#include "support/ClientKit.h"
#include "support/ScriptedPeer.h"
#include "support/TlsServer.h"
#include "testsupport/FakeNNTPServer.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using test::doorErrorOf;
using test::PeerConnection;
using test::runTask;
using test::ScriptedPeer;
using test::TlsServer;

// Seconds for every limit a test is not about: a loaded machine running a sanitized build may
// take several seconds to connect on loopback, which must not read as a time-out.
constexpr double kAmple = 60;

ConnectionTicket named(std::string host, int port, bool tls) {
  return ConnectionTicket{ConnectionTicket::Named{std::move(host), static_cast<std::uint16_t>(port), tls}};
}

struct DoorTest : ::testing::Test {
  asio::io_context context;
  std::unique_ptr<TlsServer> tlsServer(std::vector<std::string> extra = {}) {
    std::string whyNot;
    auto s = TlsServer::start(std::move(extra), whyNot);
    if (!s) ADD_FAILURE() << whyNot;
    return s;
  }
  // Opens a client through the door to the TLS server and reads its greeting.
  Task<NNTPResponse> connectTLS(std::string host, int port, std::vector<std::vector<std::uint8_t>> anchors) {
    auto client = NNTPClient::make(context.get_executor(), test::loopbackServer(port, "", true, std::move(host)), false,
                                   NNTPOptions{}, {}, NNTPClient::Shared{.trustAnchors = std::move(anchors)});
    co_return co_await client->connect();
  }
};

TEST_F(DoorTest, SelfSignedWithoutAnchorIsNotAccepted) {
  auto server = tlsServer();
  ASSERT_TRUE(server);
  const auto error = doorErrorOf(context, connectTLS("127.0.0.1", server->port(), {}));
  EXPECT_EQ(error, DoorError::certificateNotAccepted("127.0.0.1"));
  EXPECT_STREQ(error.what(),
               "The encrypted connection to 127.0.0.1 could not be set up (its certificate was not accepted). Nothing was sent.");
}

TEST_F(DoorTest, TheCertificateAsAnchorIsAccepted) {
  auto server = tlsServer();
  ASSERT_TRUE(server);
  const auto greeting = runTask(context, connectTLS("127.0.0.1", server->port(), {server->certificate().der}));
  EXPECT_EQ(greeting.code, 200);
  EXPECT_EQ(greeting.text, "encrypted news ready");
}

TEST_F(DoorTest, AnAnchorDoesNotCoverAnotherHostName) {
  auto server = tlsServer();
  ASSERT_TRUE(server);
  EXPECT_EQ(doorErrorOf(context, connectTLS("localhost", server->port(), {server->certificate().der})),
            DoorError::certificateNotAccepted("localhost"));
}

// An address written out is checked against the certificate's IP entries, IPv6 as IPv4: the
// built-in server on ::1, reached as [::1] and as ::1, with a certificate for that address
// and with one for 127.0.0.1 and localhost only.
TEST_F(DoorTest, AnIPv6AddressIsCheckedAgainstTheCertificatesAddresses) {
  const auto der = [](const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    unsigned char* out = nullptr;
    const int size = i2d_X509(cert.get(), &out);
    std::vector<std::uint8_t> bytes(out, out + std::max(size, 0));
    OPENSSL_free(out);
    return bytes;
  };
  for (const char* names : {"IP:::1", "DNS:localhost,IP:127.0.0.1"}) {
    SCOPED_TRACE(names);
    const auto identity = testsupport::FakeNNTPServer::TlsIdentity::selfSigned(names);
    ASSERT_TRUE(identity);
    testsupport::FakeNNTPServer news;
    news.startOnIPv6(identity);
    for (const char* host : {"[::1]", "::1"}) {
      SCOPED_TRACE(host);
      if (std::string_view(names) == "IP:::1") {
        EXPECT_EQ(runTask(context, connectTLS(host, news.port(), {der(identity->certificatePem)})).code, 201);
      } else {
        const auto error = doorErrorOf(context, connectTLS(host, news.port(), {der(identity->certificatePem)}));
        EXPECT_EQ(error, DoorError::certificateNotAccepted("::1"));
        EXPECT_STREQ(error.what(),
                     "The encrypted connection to ::1 could not be set up (its certificate was not accepted). Nothing "
                     "was sent.");
      }
    }
  }
}

TEST_F(DoorTest, AServerOfferingOnlyTLS11Fails) {
  auto server = tlsServer({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_TRUE(server);
  EXPECT_EQ(doorErrorOf(context, connectTLS("127.0.0.1", server->port(), {server->certificate().der})),
            DoorError::tlsFailed("127.0.0.1"));
}

TEST_F(DoorTest, AHostThatCannotBeResolvedIsNotFound) {
  // A label of 70 bytes is refused by the resolver itself, so no query leaves the machine.
  const std::string host = std::string(70, 'a') + ".invalid";
  auto door = DoorConnection::make(context.get_executor(), named(host, 119, false));
  EXPECT_EQ(doorErrorOf(context, door->start(kAmple)), DoorError::hostNotFound(host));
}

TEST_F(DoorTest, AHandshakeThatNeverEndsTimesOutAsConnecting) {
  // The peer takes the client's hello and says nothing until the client hangs up (or ten
  // seconds pass): only the door's own limit can end the handshake as a time-out.
  ScriptedPeer peer([](PeerConnection& c) {
    while (c.readLine(10s)) {
    }
  });
  auto door = DoorConnection::make(context.get_executor(), named("127.0.0.1", peer.port(), true));
  EXPECT_EQ(doorErrorOf(context, door->start(0.3)), DoorError::timeout("connecting"));
  EXPECT_TRUE(door->ended());
}

TEST_F(DoorTest, APeerThatHangsUpDuringTheHandshakeIsATLSFailure) {
  ScriptedPeer peer([](PeerConnection& c) { c.quietFor(100ms); });
  auto door = DoorConnection::make(context.get_executor(), named("127.0.0.1", peer.port(), true));
  EXPECT_EQ(doorErrorOf(context, door->start(kAmple)), DoorError::tlsFailed("127.0.0.1"));
}

TEST_F(DoorTest, ReceiveTimesOutAndEndsTheConnection) {
  ScriptedPeer peer([](PeerConnection& c) { c.readLine(3s); });
  auto door = DoorConnection::make(context.get_executor(), ConnectionTicket{DoorPolicy::check("127.0.0.1", peer.port())});
  runTask(context, door->start(kAmple));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(doorErrorOf(context, door->receive(0)), DoorError::timeout("reading"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_TRUE(door->ended());
  door->close();
  door->close();
}

TEST_F(DoorTest, ClosingEndsAPendingReceive) {
  ScriptedPeer peer([](PeerConnection& c) { c.readLine(3s); });
  auto door = DoorConnection::make(context.get_executor(), ConnectionTicket{DoorPolicy::check("127.0.0.1", peer.port())});
  runTask(context, door->start(kAmple));
  asio::steady_timer timer(context, 50ms);
  timer.async_wait([door](const asio::error_code&) {
    door->close();
    door->close();
  });
  EXPECT_EQ(doorErrorOf(context, door->receive(20)), DoorError::closed());
  EXPECT_TRUE(door->ended());
  EXPECT_EQ(doorErrorOf(context, door->send(asBytes("DATE\r\n"), kAmple)), DoorError::closed());
}

TEST_F(DoorTest, OrderlyEndIsClosedAndBytesBeforeItArrive) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.write("bye");
    c.close();
  });
  auto door = DoorConnection::make(context.get_executor(), ConnectionTicket{DoorPolicy::check("127.0.0.1", peer.port())});
  runTask(context, door->start(kAmple));
  EXPECT_EQ(asChars(runTask(context, door->receive(kAmple))), "bye");
  EXPECT_EQ(doorErrorOf(context, door->receive(kAmple)), DoorError::closed());
}

// In the deadline tests the peer hangs up after ten seconds: a wrong deadline shows as
// "closed", so the time-out error alone proves which deadline ended the wait.
TEST_F(DoorTest, ShortenDeadlineOnlyMovesItEarlier) {
  ScriptedPeer peer([](PeerConnection& c) { c.readLine(10s); });
  auto door = DoorConnection::make(context.get_executor(), ConnectionTicket{DoorPolicy::check("127.0.0.1", peer.port())});
  runTask(context, door->start(kAmple));
  asio::steady_timer timer(context, 50ms);
  timer.async_wait([door](const asio::error_code&) {
    door->shortenDeadline(30);  // later than the armed deadline: no change
    door->shortenDeadline(0.1);
  });
  EXPECT_EQ(doorErrorOf(context, door->receive(20)), DoorError::timeout("reading"));
}

TEST_F(DoorTest, DeadlinesFollowTheInjectedClock) {
  ScriptedPeer peer([](PeerConnection& c) { c.readLine(10s); });
  auto clock = std::make_shared<ManualClock>();
  auto door = DoorConnection::make(context.get_executor(), ConnectionTicket{DoorPolicy::check("127.0.0.1", peer.port())},
                                   {}, clock);
  runTask(context, door->start(kAmple));
  asio::steady_timer timer(context, 50ms);
  timer.async_wait([clock](const asio::error_code&) { clock->advance(std::chrono::seconds(61)); });
  EXPECT_EQ(doorErrorOf(context, door->receive(60)), DoorError::timeout("reading"));
}

}  // namespace
}  // namespace plimsa
