/*
 * Decides which addresses may be connected to and brings them into one form. There are two
 * separate ways in: admit() checks a server's settings and yields a named ticket, while parse()
 * and check() read a text and accept nothing but the loopback address. Both throw a DoorError at
 * the first rule that fails, and neither looks up a name or opens a socket.
 */
#include "core/net/door/DoorPolicy.h"

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/base/text/Decimal.h"
#include "core/net/door/DoorError.h"

namespace plimsa {

std::string DoorEndpoint::host() const {
  std::string out;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i) out += '.';
    out += decimal(octets[i]);
  }
  return out;
}

std::string DoorEndpoint::description() const { return host() + ":" + decimal(port); }

namespace DoorPolicy {

ConnectionTicket admit(const ServerConfig& server, bool localOnly) {
  if (localOnly) throw DoorError::directNotAllowed(server.name);
  // This has to precede the cast to 16 bits below, where 65537 would wrap round to port 1.
  if (server.port < 1 || server.port > 65535) throw DoorError::portNotAllowed(server.port);
  if (!isUsableHostName(server.host)) throw DoorError::hostNameNotUsable(server.host);
  // An address loses its brackets here ("[::1]" becomes "::1"); a name is passed on as written.
  return ConnectionTicket{ConnectionTicket::Named{addressLiteral(server.host).value_or(server.host),
                                                  static_cast<std::uint16_t>(server.port), server.useTLS}};
}

std::optional<std::string> addressLiteral(std::string_view host) {
  std::string_view bare = host;
  const bool bracketed = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
  if (bracketed) bare = bare.substr(1, bare.size() - 2);
  // The longest IPv6 text with an IPv4 tail is 45 characters.
  if (bare.empty() || bare.size() > 45) return std::nullopt;
  // Letting only these characters through refuses a zone's '%' and also a zero byte, at which
  // c_str() would otherwise appear to end early.
  for (const char c : bare) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return std::nullopt;
  }
  const std::string text(bare);
  in6_addr six{};
  if (::inet_pton(AF_INET6, text.c_str(), &six) == 1) return text;
  in_addr four{};
  if (!bracketed && ::inet_pton(AF_INET, text.c_str(), &four) == 1) return text;
  return std::nullopt;
}

std::string hostAndPort(std::string_view host, long long port) {
  // A host that already starts with a bracket is left as it is, so the brackets are not doubled.
  const bool six = host.find(':') != std::string_view::npos && !host.starts_with('[');
  return (six ? "[" + std::string(host) + "]" : std::string(host)) + ":" + decimal(port);
}

bool isUsableHostName(std::string_view host) noexcept {
  // A colon or an opening bracket cannot occur in a name, so such a text is either an address or
  // unusable.
  if (host.find(':') != std::string_view::npos || host.starts_with('[')) {
    try {
      return addressLiteral(host).has_value();
    } catch (...) {
      // A literal that cannot be read is no usable host.
      return false;
    }
  }
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool last = i + 1 == host.size();
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-') {
      if (c == '-' && (label == 0 || last)) return false;
      if (label >= 63) return false;
      ++label;
    } else if (c == '.') {
      // Refuses an empty label ("a..b"), a label ending in a hyphen ("a-.b") and a dot at the end
      // ("a.").
      if (label == 0 || previous == '-' || last) return false;
      label = 0;
    } else {
      return false;
    }
    previous = c;
  }
  return true;
}

DoorEndpoint check(std::string_view host, long long port) {
  if (port < 1 || port > 65535) throw DoorError::portNotAllowed(port);
  const std::string whole(host);
  if (host.empty() || host.size() > 15) throw DoorError::hostNotAllowed(whole);
  std::vector<int> groups;
  int value = 0, digits = 0;
  bool leadingZero = false;
  auto endGroup = [&] {
    // A lone "0" is fine, but "01" is refused, so each number has just one spelling.
    if (digits < 1 || digits > 3 || (leadingZero && digits > 1) || value > 255) throw DoorError::hostNotAllowed(whole);
    groups.push_back(value);
    value = 0;
    digits = 0;
    leadingZero = false;
  };
  for (char c : host) {
    if (c >= '0' && c <= '9') {
      if (digits == 0) leadingZero = c == '0';
      value = value * 10 + (c - '0');
      if (++digits > 3) throw DoorError::hostNotAllowed(whole);
    } else if (c == '.') {
      endGroup();
    } else {
      throw DoorError::hostNotAllowed(whole);
    }
  }
  // No dot follows the last group, so it is closed here; "127.0.0." fails at this point with no
  // digits.
  endGroup();
  if (groups != std::vector<int>{127, 0, 0, 1}) throw DoorError::hostNotAllowed(whole);
  DoorEndpoint e;
  e.port = static_cast<std::uint16_t>(port);
  return e;
}

DoorEndpoint parse(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) throw DoorError::hostNotAllowed(std::string(text));
  const auto portText = text.substr(colon + 1);
  // Five digits at most keep the sum below 100000; check() then refuses what exceeds 65535. A port
  // text that is empty, too long or not all digits is reported as -1.
  if (portText.empty() || portText.size() > 5) throw DoorError::portNotAllowed(-1);
  long long port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') throw DoorError::portNotAllowed(-1);
    port = port * 10 + (c - '0');
  }
  return check(text.substr(0, colon), port);
}

}  // namespace DoorPolicy
}  // namespace plimsa
