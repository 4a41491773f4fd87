/*
 * Checks which addresses a connection may be made to. A configured server goes through admit(),
 * which yields a ticket with a named host, while check() and parse() yield the loopback address
 * and accept no other host. Refusals are thrown as DoorError, so the tests compare kinds and,
 * where it matters, the code and text carried.
 */
#include "core/net/door/DoorPolicy.h"

#include <gtest/gtest.h>

#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

// Runs f and returns the kind of the DoorError it throws. If nothing is thrown, the failure is
// recorded and closed is returned, a kind no caller here expects, so the comparison fails as well.
// Other exceptions pass through to the test framework.
DoorError::Kind refusal(auto&& f) {
  try {
    f();
  } catch (const DoorError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no refusal";
  return DoorError::Kind::closed;
}

ServerConfig serverAt(std::string host, int port, bool tls = true) {
  ServerConfig s = ServerConfig::direct("Name", std::move(host), 0, tls, "", 2, "id");
  // The port is set after construction, so values such as 65536 and -1 reach the policy exactly as
  // the test gives them.
  s.port = port;
  return s;
}

TEST(DoorPolicy, HostNameRule) {
  const std::string label63(63, 'a'), label64(64, 'a');
  // Three labels of 63 and their dots make 192 characters, and 61 more reach the limit of 253. One
  // more "b" gives 254 while the last label has just 62, so the total length alone causes that
  // refusal.
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  struct Case { std::string host; bool usable; };
  const std::vector<Case> cases = {
      {"a", true}, {"127.0.0.1", true}, {"news.example.net", true}, {"my-news.example", true},
      {label63 + ".com", true}, {name253, true}, {name253 + "b", false},
      {"", false}, {" news.example.net", false}, {"a_b.example", false}, {"-a.example", false},
      {"a-.example", false}, {"a..b", false}, {".a", false}, {"a.", false}, {"a-", false},
      {label64 + ".com", false}, {"b\u00FCcher.de", false}, {"a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DoorPolicy::isUsableHostName(c.host), c.usable) << c.host;
}

// An address written out is a host: IPv4, and IPv6 bare or in brackets, shown in brackets
// beside its port; the ticket carries it without them, as the resolver and the certificate
// check read it.
TEST(DoorPolicy, AnAddressWrittenOutIsAHost) {
  struct Case {
    std::string host;
    std::optional<std::string> address;
    std::string shown;  // with port 119
  };
  const std::vector<Case> cases = {
      {"::1", "::1", "[::1]:119"},
      {"[::1]", "::1", "[::1]:119"},
      {"2001:db8::7", "2001:db8::7", "[2001:db8::7]:119"},
      {"[2001:DB8:0:0:0:0:0:7]", "2001:DB8:0:0:0:0:0:7", "[2001:DB8:0:0:0:0:0:7]:119"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1", "[::ffff:192.0.2.1]:119"},
      {"192.0.2.1", "192.0.2.1", "192.0.2.1:119"},
      {"news.example.com", std::nullopt, "news.example.com:119"},
      {"[192.0.2.1]", std::nullopt, "[192.0.2.1]:119"},
      {"fe80::1%eth0", std::nullopt, "[fe80::1%eth0]:119"},
      {"[::1", std::nullopt, "[::1:119"},
      {"::1]", std::nullopt, "[::1]]:119"},
      {"[::1]:119", std::nullopt, "[::1]:119:119"},
      {":::", std::nullopt, "[:::]:119"},
      {"1:2:3:4:5:6:7:8:9", std::nullopt, "[1:2:3:4:5:6:7:8:9]:119"},
      {"[]", std::nullopt, "[]:119"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(DoorPolicy::addressLiteral(c.host), c.address);
    // hostAndPort only formats and refuses nothing: a host with a colon and no leading bracket is
    // wrapped, so "::1]" becomes "[::1]]:119".
    EXPECT_EQ(DoorPolicy::hostAndPort(c.host, 119), c.shown);
    // Hosts in the table that are neither an address nor free of these characters must be refused.
    const bool name = !c.address && c.host.find_first_of(":[]%") == std::string::npos;
    EXPECT_EQ(DoorPolicy::isUsableHostName(c.host), c.address.has_value() || name);
    if (c.address || name) {
      const auto ticket = DoorPolicy::admit(serverAt(c.host, 119), false);
      EXPECT_EQ(ticket, (ConnectionTicket{ConnectionTicket::Named{c.address.value_or(c.host), 119, true}}));
      EXPECT_EQ(serverAt(c.host, 119).addressText(), c.shown);
    } else {
      EXPECT_EQ(refusal([&] { DoorPolicy::admit(serverAt(c.host, 119), false); }), DoorError::Kind::hostNameNotUsable);
    }
  }
}

TEST(DoorPolicy, AdmitChecksInOrderAndKeepsTheHost) {
  EXPECT_EQ(refusal([] { DoorPolicy::admit(serverAt("news.example.net", 563), true); }),
            DoorError::Kind::directNotAllowed);
  try {
    DoorPolicy::admit(serverAt("news.example.net", 563), true);
  } catch (const DoorError& e) {
    EXPECT_EQ(e.text(), "Name");  // the name, not the host
  }
  // The host is unusable too, so getting portNotAllowed proves that the port is checked first.
  for (int port : {0, 65536, -1})
    EXPECT_EQ(refusal([&] { DoorPolicy::admit(serverAt("bad host", port), false); }), DoorError::Kind::portNotAllowed);
  EXPECT_EQ(refusal([] { DoorPolicy::admit(serverAt(" news.example.net", 119), false); }),
            DoorError::Kind::hostNameNotUsable);
  // The capitals must survive into the ticket: the host is passed on as written.
  const auto ticket = DoorPolicy::admit(serverAt("News.Example.NET", 119, false), false);
  EXPECT_EQ(ticket, (ConnectionTicket{ConnectionTicket::Named{"News.Example.NET", 119, false}}));
  EXPECT_FALSE(ticket.isLoopback());
}

TEST(DoorPolicy, LoopbackDoorAcceptsOnly127001) {
  const auto e = DoorPolicy::check("127.0.0.1", 119);
  EXPECT_EQ(e.description(), "127.0.0.1:119");
  EXPECT_EQ(e.host(), "127.0.0.1");
  for (const char* host : {"localhost", "127.0.0.1.", "127.0.0.2", "127.000.0.1", "127.0.0.01", "", "127.0.0",
                           "127.0.0.1.1", "1270.0.0.1", "127.0.0.256"})
    EXPECT_EQ(refusal([&] { DoorPolicy::check(host, 119); }), DoorError::Kind::hostNotAllowed) << host;
  // Both parts are wrong here; the port is reported first.
  EXPECT_EQ(refusal([] { DoorPolicy::check("localhost", 0); }), DoorError::Kind::portNotAllowed);
}

TEST(DoorPolicy, ParseSplitsAtTheLastColon) {
  EXPECT_EQ(DoorPolicy::parse("127.0.0.1:8119").port, 8119);
  EXPECT_EQ(DoorPolicy::parse("127.0.0.1:00119").port, 119);
  // For a bad port the code tells two cases apart: -1 when the text after the colon is not
  // accepted as a number, as with "x1" or the six digits 123456, and 0 when it was read as port 0.
  // For a bad host, carried is the whole part before the last colon, or the whole text without
  // one.
  struct Case { std::string text; DoorError::Kind kind; long long code; std::string carried; };
  const std::vector<Case> cases = {
      {"127.0.0.1", DoorError::Kind::hostNotAllowed, 0, "127.0.0.1"},
      {"127.0.0.1:", DoorError::Kind::portNotAllowed, -1, ""},
      {"127.0.0.1:x1", DoorError::Kind::portNotAllowed, -1, ""},
      {"127.0.0.1:123456", DoorError::Kind::portNotAllowed, -1, ""},
      {"127.0.0.1:0", DoorError::Kind::portNotAllowed, 0, ""},
      {"a:127.0.0.1:119", DoorError::Kind::hostNotAllowed, 0, "a:127.0.0.1"},
  };
  for (const auto& c : cases) {
    try {
      DoorPolicy::parse(c.text);
      ADD_FAILURE() << c.text;
    } catch (const DoorError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.code(), c.code) << c.text;
      EXPECT_EQ(e.text(), c.carried) << c.text;
    }
  }
}

}  // namespace
}  // namespace plimsa
