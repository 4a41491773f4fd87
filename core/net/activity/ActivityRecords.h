// The activity records: what the activity centre hands out about the news connections (an
// ActivitySnapshot of servers, connections, rates and header jobs). Plain values with no
// machinery, so that whoever only shows them (the interface's models and words) includes
// them without the centre's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/net/ServerConfig.h"

namespace plimsa {

// What one connection is doing. `keyring`: waiting for the desktop's secret store to hand
// out the login, which a locked or missing keyring can hold back for many seconds.
struct ConnectionDoing {
  enum class Kind { headers, headersAgain, article, cardPicture, connecting, idle, groupList, waitingTurn, asking, finishing, keyring };
  Kind kind = Kind::connecting;
  std::string text;  // group (headers, headersAgain) or label (article, cardPicture)
  std::int64_t lo = 0, hi = 0;

  static ConnectionDoing headers(std::string group, std::int64_t lo, std::int64_t hi) { return {Kind::headers, std::move(group), lo, hi}; }
  static ConnectionDoing headersAgain(std::string group, std::int64_t lo, std::int64_t hi) { return {Kind::headersAgain, std::move(group), lo, hi}; }
  static ConnectionDoing article(std::string label) { return {Kind::article, std::move(label), 0, 0}; }
  static ConnectionDoing cardPicture(std::string label) { return {Kind::cardPicture, std::move(label), 0, 0}; }
  static ConnectionDoing of(Kind k) { return {k, {}, 0, 0}; }

  // Every case but idle and waitingTurn.
  bool isActive() const noexcept { return kind != Kind::idle && kind != Kind::waitingTurn; }
  // Active and waiting for the news server: what the server leaves unanswered counts as its
  // silence. A wait for the keyring is not the server's.
  bool awaitsServer() const noexcept { return isActive() && kind != Kind::keyring; }
  bool operator==(const ConnectionDoing&) const = default;
};

struct ServerActivity {
  std::string id;
  std::string name;
  ServerKind kind = ServerKind::direct;
  std::int64_t inUse = 0;
  std::int64_t limit = 1;
  std::optional<std::int64_t> sharedLimit;
  std::optional<std::string> loginProblem;
  std::optional<std::int64_t> opensIn;
  std::int64_t newPerMinute = 0;
  std::optional<std::int64_t> downloadsInUse;
  std::optional<std::int64_t> headersInUse;
  bool headersWaiting = false;
  bool operator==(const ServerActivity&) const = default;
};

struct ConnectionActivity {
  std::int64_t id = 0;
  std::string serverID;
  std::string serverName;
  ConnectionDoing doing;
  double bytesPerSecond = 0;
  double linesPerSecond = 0;
  std::optional<std::int64_t> secondsSinceData;
  bool stalled = false;
  bool operator==(const ConnectionActivity&) const = default;
};

struct HeaderJobActivity {
  std::int64_t id = 0;
  std::string group;
  std::int64_t scanned = 0;
  std::int64_t total = 0;
  std::optional<std::int64_t> secondsLeft;
  std::int64_t rows = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> leftRange;  // half-open
  std::optional<std::string> note;
  bool operator==(const HeaderJobActivity&) const = default;
};

struct ActivitySnapshot {
  std::vector<ServerActivity> servers;
  std::vector<ConnectionActivity> connections;
  double headersPerSecond = 0;
  double groupsPerSecond = 0;
  double bytesPerSecond = 0;
  std::vector<HeaderJobActivity> headerJobs;
  std::optional<std::int64_t> silentFor;
  std::optional<std::string> event;

  std::int64_t inUse() const;
  bool waitsToOpen() const;
  // A connection waits for the desktop's keyring to hand out its login.
  bool waitsForKeyring() const;
  bool isIdle() const;
  // Nothing in it moves with time alone: no connection at work, no speed, no job, no event
  // line, no opening counted down. Only a report can change such a snapshot.
  bool atRest() const;
  bool operator==(const ActivitySnapshot&) const = default;
};

}  // namespace plimsa
