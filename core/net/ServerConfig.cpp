/*
 * Holds the settings of a server, converts them to and from JSON, and keeps what its connections
 * learn while they run. The constructor clamps numbers but fromJSON stores them as read, so
 * connectionLimit and headerKeep clamp again and are the values to work with. loginDestination
 * builds the text that identifies the place a server is reached at. In ServerTraits the flags
 * share one mutex; changes to the learnt ones go through change(), which compares the state before
 * and after and reports a difference once the mutex is free.
 */
#include "core/net/ServerConfig.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <syslog.h>

#include "core/base/Error.h"
#include "core/base/text/Decimal.h"
#include "core/net/door/DoorPolicy.h"

namespace plimsa {

ServerConfig::ServerConfig(std::string id_, std::string name_, ServerKind kind_, std::string host_,
                           int port_, bool useTLS_, std::string user_, int connections_,
                           bool enabled_, std::optional<int> pipelineDepth_,
                           std::optional<int> keptForHeaders_)
    : id(std::move(id_)),
      name(std::move(name_)),
      kind(kind_),
      host(std::move(host_)),
      port(port_),
      useTLS(useTLS_),
      user(std::move(user_)),
      connections(std::clamp(connections_, 1, mostConnections)),
      enabled(enabled_) {
  // An absent depth stays absent instead of becoming a number, so "not set" survives a round trip
  // through toJSON.
  if (pipelineDepth_) pipelineDepth = std::clamp(*pipelineDepth_, 1, mostPipelineDepth);
  // The bound uses the member connections, which is already clamped to at least 1, so the upper
  // limit cannot fall below 0. With 8 connections a wish for 12 becomes 7; with 1 connection it
  // becomes 0.
  if (keptForHeaders_) keptForHeaders = std::clamp(*keptForHeaders_, 0, connections - 1);
}

ServerConfig ServerConfig::direct(std::string name, std::string host, int port, bool useTLS,
                                  std::string user, int connections, std::string id) {
  return ServerConfig(std::move(id), std::move(name), ServerKind::direct, std::move(host), port,
                      useTLS, std::move(user), connections, true);
}

// Clamps again because the field is public and fromJSON fills it unchecked: a stored 0 counts as 1
// and a stored 100 as 60.
int ServerConfig::connectionLimit() const noexcept {
  return std::clamp(connections, 1, mostConnections);
}

// About a tenth of the connections, at least one as soon as there are two. 4 gives lround(0.4) =
// 0, raised to 1; 15 gives lround(1.5) = 2; 60 gives 6. A single connection cannot be split, so it
// keeps none.
int ServerConfig::defaultKeptForHeaders(int n) noexcept {
  if (n < 2) return 0;
  return std::max(1, static_cast<int>(std::lround(n / 10.0)));
}

// Leaves at least one connection that is not kept for headers. A stored connections of 100 without
// a kept value uses 60 for the default and gives 6; a stored 0 has a limit of 1, so the result is
// 0 whatever was kept.
int ServerConfig::headerKeep() const noexcept {
  int k = keptForHeaders ? *keptForHeaders : defaultKeptForHeaders(std::min(connections, mostConnections));
  return std::clamp(k, 0, connectionLimit() - 1);
}

std::string ServerConfig::addressText() const { return DoorPolicy::hostAndPort(host, port); }

// ServerTraitsStore uses this text as its key, so changing the format would orphan the entries
// already stored. " News.Example " with port 563 and TLS gives "news.example:563:tls".
std::string ServerConfig::loginDestination() const {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  // A host of nothing but blanks ends with b equal to e and gives an empty host part.
  std::size_t b = 0, e = host.size();
  while (b < e && isBlank(host[b])) ++b;
  while (e > b && isBlank(host[e - 1])) --e;
  std::string out = host.substr(b, e - b);
  // Maps just A to Z by hand, so the result does not depend on the process locale and other bytes
  // pass unchanged.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); });
  return out + ":" + decimal(port) + ":" + (useTLS ? "tls" : "plain");
}

std::string ServerConfig::toJSON() const {
  // The ordered variant writes keys in the order they are inserted; the plain json type would sort
  // them.
  nlohmann::ordered_json j;
  j["id"] = id;
  j["name"] = name;
  // ServerKind has one value, so the word is fixed. A second kind would need changes here and in
  // fromJSON, which refuses any other word.
  j["kind"] = "direct";
  j["host"] = host;
  j["port"] = port;
  j["useTLS"] = useTLS;
  j["user"] = user;
  j["connections"] = connections;
  j["enabled"] = enabled;
  if (pipelineDepth) j["pipelineDepth"] = *pipelineDepth;
  if (keptForHeaders) j["keptForHeaders"] = *keptForHeaders;
  return j.dump();
}

ServerConfig ServerConfig::fromJSON(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, so the caller gets the
  // same Error as for JSON that is not an object.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw Error("The server settings are not a JSON object.");
  // The returned reference points into j, so it must not outlive this call.
  auto need = [&](const char* key) -> const nlohmann::json& {
    auto it = j.find(key);
    if (it == j.end()) throw Error(std::string("The server settings lack \"") + key + "\".");
    return *it;
  };
  auto text_ = [&](const char* key) {
    const auto& v = need(key);
    if (!v.is_string()) throw Error(std::string("The server setting \"") + key + "\" is not a text.");
    return v.get<std::string>();
  };
  auto integer = [&](const nlohmann::json& v, const char* key) {
    // A number written with a fraction part, such as 563.0, is a floating-point value to the
    // parser and is refused here.
    if (!v.is_number_integer()) throw Error(std::string("The server setting \"") + key + "\" is not a whole number.");
    auto n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw Error(std::string("The server setting \"") + key + "\" is out of range.");
    return static_cast<int>(n);
  };
  auto boolean = [&](const char* key) {
    const auto& v = need(key);
    if (!v.is_boolean()) throw Error(std::string("The server setting \"") + key + "\" is not true or false.");
    return v.get<bool>();
  };
  // Fields are assigned one by one on a default record, which bypasses the clamping constructor. A
  // stored connections of 100 therefore stays 100 and is written back as 100.
  ServerConfig s;
  s.id = text_("id");
  s.name = text_("name");
  if (text_("kind") != "direct") throw Error("The server setting \"kind\" is not \"direct\".");
  s.host = text_("host");
  s.port = integer(need("port"), "port");
  s.useTLS = boolean("useTLS");
  s.user = text_("user");
  s.connections = integer(need("connections"), "connections");
  s.enabled = boolean("enabled");
  // Pairs each key with the field it fills. A missing key and an explicit null both leave the
  // field empty; any other value must be a whole number or the call throws.
  for (auto [key, field] : {std::pair{"pipelineDepth", &s.pipelineDepth},
                            std::pair{"keptForHeaders", &s.keptForHeaders}}) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) *field = integer(*it, key);
  }
  return s;
}

namespace ServerWords {
std::string defaultName(const ServerConfig& server) { return server.host; }
std::string named(const ServerConfig& server) { return server.name; }
std::string theServer(const ServerConfig&) { return "The news server"; }
}  // namespace ServerWords

// A remembered XZVER refusal seeds both flags: xzverRefused_ is the lasting fact, xzverOff_ the
// switch clients look at. Since the switch is then already set, a later turnXZVEROff returns false
// and logs nothing.
ServerTraits::ServerTraits(Learnt learnt, Changed changed)
    : xover_(learnt.overRefused),
      needsModeReader_(learnt.needsModeReader),
      xzverOff_(learnt.xzverRefused),
      xzverRefused_(learnt.xzverRefused),
      dateRefused_(learnt.dateRefused),
      changed_(std::move(changed)) {}

// The caller must hold lock_, which is not recursive; learnt() is the locking form. The values are
// positional and must follow the field order of Learnt.
ServerTraits::Learnt ServerTraits::learntLocked() const {
  return Learnt{xover_, xzverRefused_, dateRefused_, needsModeReader_};
}

ServerTraits::Learnt ServerTraits::learnt() const {
  std::lock_guard g(lock_);
  return learntLocked();
}

// Setting a flag that is already set leaves before equal to after, so nothing is reported. The
// callback runs outside the lock because it may call back into this object, which would deadlock
// otherwise. `f` itself runs under the lock and must not call the locking methods.
template <class F>
void ServerTraits::change(F f) {
  Learnt before;
  Learnt after;
  {
    std::lock_guard g(lock_);
    before = learntLocked();
    f();
    after = learntLocked();
  }
  if (changed_ && after != before) changed_(after);
}

bool ServerTraits::xover() const {
  std::lock_guard g(lock_);
  return xover_;
}
void ServerTraits::setXover() {
  change([&] { xover_ = true; });
}
void ServerTraits::clearXover() {
  change([&] { xover_ = false; });
}
bool ServerTraits::loggedIn() const {
  std::lock_guard g(lock_);
  return loggedIn_;
}
// Not part of Learnt, so it takes the lock directly and is never reported or stored.
void ServerTraits::setLoggedIn() {
  std::lock_guard g(lock_);
  loggedIn_ = true;
}
bool ServerTraits::needsModeReader() const {
  std::lock_guard g(lock_);
  return needsModeReader_;
}
void ServerTraits::setNeedsModeReader() {
  change([&] { needsModeReader_ = true; });
}
bool ServerTraits::dateRefused() const {
  std::lock_guard g(lock_);
  return dateRefused_;
}
void ServerTraits::setDateRefused() {
  change([&] { dateRefused_ = true; });
}
// The refusal is recorded first: a turnXZVEROn that slips in between the two calls then sees it
// and leaves compression off.
void ServerTraits::refuseXZVER(std::string_view reason) {
  change([&] { xzverRefused_ = true; });
  turnXZVEROff(reason);
}
// A false argument changes nothing; it is not taken as a refusal. A switch-off without a refusal
// also stays as it is, since xzverOff_ is cleared only together with xzverRefused_.
void ServerTraits::offered(bool over, bool xzver) {
  change([&] {
    if (over) xover_ = false;
    if (xzver && xzverRefused_) {
      xzverRefused_ = false;
      xzverOff_ = false;
    }
  });
}
bool ServerTraits::xzverOff() const {
  std::lock_guard g(lock_);
  return xzverOff_;
}

// Testing and setting happen under one lock, so of several threads failing at once exactly one
// gets true and writes the line.
bool ServerTraits::turnXZVEROff(std::string_view reason) {
  bool was;
  {
    std::lock_guard g(lock_);
    was = xzverOff_;
    xzverOff_ = true;
  }
  if (was) return false;
  // Built and logged after the lock is released, so a slow system log does not hold up other
  // connections.
  std::string line = "Veldrian: headers are fetched uncompressed from now on (";
  line.append(reason);
  line += ").";
  ::syslog(LOG_NOTICE, "%s", line.c_str());
  return true;
}

// Copies the lasting refusal into the switch: on again after a passing failure, still off after a
// refusal.
void ServerTraits::turnXZVEROn() {
  std::lock_guard g(lock_);
  xzverOff_ = xzverRefused_;
}

}  // namespace plimsa
