// DoorPolicy: the rules every connection passes before a socket is opened. It turns a
// server's settings into a ConnectionTicket, the only input a DoorConnection accepts.
#pragma once

#include <array>
#include <cstdint>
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
    std::string host;  // exactly as in the server settings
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
// in all.
bool isUsableHostName(std::string_view host) noexcept;

}  // namespace DoorPolicy
}  // namespace plimsa
