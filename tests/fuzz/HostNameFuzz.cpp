// A server's host as typed in Add a News Server or read from a settings file: a name, or an
// address written out (IPv4, IPv6 bare or in brackets).
#include <string>

#include "core/net/door/DoorError.h"
#include "core/net/door/DoorPolicy.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto host = fuzz::text(data, size);
  const bool usable = DoorPolicy::isUsableHostName(host);
  const auto address = DoorPolicy::addressLiteral(host);
  if (address) {
    fuzz::require(usable, "an address is a usable host");
    fuzz::require(address->size() <= host.size() && address->find_first_of("[]%") == std::string::npos,
                  "an address is the host's text without brackets");
    fuzz::require(DoorPolicy::addressLiteral(*address) == address, "an address reads as itself");
  }
  const std::string shown = DoorPolicy::hostAndPort(host, 119);
  fuzz::require(shown.size() <= host.size() + 6, "host and port add at most brackets and the port");
  ServerConfig server = ServerConfig::direct("Fuzz", std::string(host), 119, false, "", 1, "fuzz");
  try {
    const auto ticket = DoorPolicy::admit(server, false);
    fuzz::require(usable, "only a usable host is admitted");
    const auto& named = std::get<ConnectionTicket::Named>(ticket.target);
    fuzz::require(named.host == address.value_or(std::string(host)), "the ticket holds the address or the name");
  } catch (const DoorError& e) {
    fuzz::require(!usable && e.kind() == DoorError::Kind::hostNameNotUsable, "a refusal is for the host");
  }
  return 0;
}
