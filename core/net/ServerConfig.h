// ServerConfig: the settings record of one news server (how to reach it, how to log in, how
// many connections). ServerTraits: what the connections learned about a server, shared by
// the server's pool and all its clients.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plimsa {

enum class ServerKind { direct };

struct ServerConfig {
  static constexpr int mostConnections = 60;
  static constexpr int mostPipelineDepth = 3;
  static constexpr int defaultDirectPort = 563;  // NNTP over TLS

  std::string id;
  std::string name;
  ServerKind kind = ServerKind::direct;
  std::string host;
  int port = defaultDirectPort;
  bool useTLS = true;
  std::string user;
  int connections = 1;
  bool enabled = true;
  std::optional<int> pipelineDepth;
  std::optional<int> keptForHeaders;

  ServerConfig() = default;
  // Clamps connections to 1...60, a given pipelineDepth to 1...3 and a given keptForHeaders
  // to 0...(connections - 1).
  ServerConfig(std::string id, std::string name, ServerKind kind, std::string host, int port,
               bool useTLS, std::string user, int connections, bool enabled,
               std::optional<int> pipelineDepth = std::nullopt,
               std::optional<int> keptForHeaders = std::nullopt);

  static ServerConfig direct(std::string name, std::string host, int port, bool useTLS,
                             std::string user, int connections, std::string id);

  int connectionLimit() const noexcept;
  int headerKeep() const noexcept;
  static int defaultKeptForHeaders(int connections) noexcept;
  // host ":" port, nothing trimmed; an IPv6 address in brackets ("[::1]:119").
  std::string addressText() const;
  // Trimmed lower-case host ":" port ":" "tls"|"plain": the place a saved password belongs to.
  std::string loginDestination() const;

  // JSON object with the keys in field order; the two optionals only when present.
  std::string toJSON() const;
  // Throws plimsa::Error when a required key is missing, a type is wrong or the kind is not
  // "direct". Values are taken as stored (no clamping).
  static ServerConfig fromJSON(std::string_view json);

  bool operator==(const ServerConfig&) const = default;
};

namespace ServerWords {
std::string defaultName(const ServerConfig& server);
std::string named(const ServerConfig& server);
std::string theServer(const ServerConfig& server);
}  // namespace ServerWords

class ServerTraits {
 public:
  // What a server refused, kept across starts: a server is not asked again what it turned
  // away once. Every flag false is a server nothing is known of yet.
  struct Learnt {
    bool overRefused = false;      // OVER answered 500 to 503: XOVER is asked instead
    bool xzverRefused = false;     // XZVER answered 500 to 502
    bool dateRefused = false;      // DATE answered 500 to 503: idle connections are probed otherwise
    bool needsModeReader = false;  // the server asked for MODE READER
    bool operator==(const Learnt&) const = default;
  };
  using Changed = std::function<void(const Learnt&)>;

  ServerTraits() = default;
  // Begins with what an earlier start learned; `changed` is told every change of it, after
  // the lock is released, from whichever thread made it.
  ServerTraits(Learnt learnt, Changed changed);

  Learnt learnt() const;
  bool xover() const;
  void setXover();
  // XOVER was refused too: the server has changed, so OVER is asked again.
  void clearXover();
  // XZVER answered 500 to 502: off for good, not only until the next fetch tries again.
  void refuseXZVER(std::string_view reason);
  bool dateRefused() const;
  void setDateRefused();
  // What a capability list says the server offers now overrides an old refusal.
  void offered(bool over, bool xzver);
  bool loggedIn() const;
  void setLoggedIn();
  // The server asked for MODE READER once: every new connection sends it right after the
  // greeting, before the login, which then goes to the reader it switched to.
  bool needsModeReader() const;
  void setNeedsModeReader();
  bool xzverOff() const;
  // Sets xzverOff; the first time writes one line to the system log with the reason.
  // Returns whether this call switched it.
  bool turnXZVEROff(std::string_view reason);
  // Lets the clients ask for compressed overview again, unless the server refused it.
  void turnXZVEROn();
  // The clients' owner is shutting down: an answer cut short is not read to its end, its
  // connection is closed instead, and QUIT waits for no reply. For good.
  bool closing() const noexcept { return closing_.load(); }
  void setClosing() noexcept { closing_.store(true); }

 private:
  std::atomic<bool> closing_{false};
  mutable std::mutex lock_;
  bool xover_ = false;
  bool loggedIn_ = false;
  bool needsModeReader_ = false;
  bool xzverOff_ = false;
  bool xzverRefused_ = false;
  bool dateRefused_ = false;
  const Changed changed_;

  Learnt learntLocked() const;
  // Runs `f` under the lock, then tells `changed_` when the learnt part moved.
  template <class F>
  void change(F f);
};

}  // namespace plimsa
