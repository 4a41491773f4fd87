// DoorPolicy: the rules every connection passes before a socket is opened. It turns a
// server's settings into a ConnectionTicket, the only input a DoorConnection accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/net/ServerConfig.h"

namespace plimsa {

// The address of the loopback door.
struct DoorEndpoint {
  std::array<std::uint8_t, 4> octets{127, 0, 0, 1};
  std::uint16_t port = 0;

  std::string host() const;         // "127.0.0.1"
  std::string description() const;  // "127.0.0.1:119"
  bool operator==(const DoorEndpoint&) const = default;
};

struct ConnectionTicket {
  struct Named {
    std::string host;  // as in the server settings; an address without its brackets
    std::uint16_t port = 0;
    bool tls = false;
    bool operator==(const Named&) const = default;
  };
  // loopback: over the loopback interface to the endpoint, never encrypted.
  std::variant<DoorEndpoint, Named> target;

  bool isLoopback() const noexcept { return std::holds_alternative<DoorEndpoint>(target); }
  bool operator==(const ConnectionTicket&) const = default;
};

namespace DoorPolicy {

inline constexpr const char* defaultHost = "127.0.0.1";

// A named ticket for the server, or DoorError directNotAllowed / portNotAllowed /
// hostNameNotUsable (first failing rule wins). The host is not trimmed or folded.
ConnectionTicket admit(const ServerConfig& server, bool localOnly);

// The loopback door's endpoint: only the text 127.0.0.1 is accepted as host.
DoorEndpoint check(std::string_view host, long long port);

// "host:port", split at the last colon.
DoorEndpoint parse(std::string_view text);

// Letters, digits and inner hyphens in dot-separated labels of 1 to 63 bytes, 1 to 253 bytes
// in all; or an address written out (addressLiteral).
bool isUsableHostName(std::string_view host) noexcept;

// The address a host text writes out, as the resolver and the certificate check read it: a
// dotted IPv4 address ("192.0.2.7") or an IPv6 address, bare or in brackets ("::1",
// "[::1]"), without the brackets. None for a name, and for an IPv6 address with a zone
// ("fe80::1%eth0"): a zone names an interface of one machine, not a server.
std::optional<std::string> addressLiteral(std::string_view host);

// host ":" port, an IPv6 address in brackets: "news.example.com:119", "[::1]:119".
std::string hostAndPort(std::string_view host, long long port);

}  // namespace DoorPolicy
}  // namespace plimsa
