// ActivityWords: the texts the status bar and the activity panel show about what the news
// connections do: connection counts and how they are shared, rates, a silent server, a
// connection held back, time left, and per connection what it does, its rate and when data
// last came. Pure functions of the engine's activity records; safe on any thread, and
// sound for any figure a snapshot may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace plimsa {
struct ActivitySnapshot;
struct ConnectionActivity;
struct ConnectionDoing;
struct HeaderJobActivity;
struct ServerActivity;
}  // namespace plimsa

namespace plimsa::ui::ActivityWords {

// "0 connections"; "2 of 8 connections (the server is full)"; "20 of 20 connections ·
// Downloads 18, headers 2"; with several servers one part per server, by name.
std::string connections(const ActivitySnapshot& snapshot);
// How the server's connections are split between downloads and header fetches, while they compete.
std::optional<std::string> share(const ServerActivity& server);
// "3 of 12 connections": in use of all servers' limits.
std::string connectionsShort(const ActivitySnapshot& snapshot);
// The first server's share when it has one, else connectionsShort.
std::string connectionsNarrow(const ActivitySnapshot& snapshot);
// Header, group and byte rates joined by " · "; none while idle or when all are below 1.
std::optional<std::string> rate(const ActivitySnapshot& snapshot);
// "No answer for 20 s, still waiting" while the server is silent.
std::optional<std::string> stall(const ActivitySnapshot& snapshot);
// While a connection waits for the desktop's keyring to hand out its login: that, from the
// first moment, rather than a silence of the news server.
inline constexpr const char* waitingForKeyring = "Waiting for the desktop's keyring\u2026";
std::optional<std::string> keyring(const ActivitySnapshot& snapshot);
// "Waiting 3 s before opening another connection", while a server holds connections back.
std::optional<std::string> opening(const ActivitySnapshot& snapshot);

struct Warning {
  std::string text;
  // The name of the symbol shown beside it.
  std::string symbol;
  bool operator==(const Warning&) const = default;
};
// The wait for the keyring first (nothing else moves before it ends), then the stall, then a
// held-back connection, then the last event.
std::optional<Warning> warning(const ActivitySnapshot& snapshot);

// The time left of the header job of `group` (or of the only job), else of the download.
std::optional<std::string> timeLeft(const ActivitySnapshot& snapshot, const std::optional<std::string>& group,
                                    std::int64_t downloadBytesLeft);
std::optional<std::string> headerTimeLeft(const HeaderJobActivity& job);

// What one connection is doing: "Headers of alt.test, 1,000 to 2,000", "Idle", ...
std::string doing(const ConnectionDoing& doing);
// The connection's own rate, or "—" when it has none worth showing.
std::string rate(const ConnectionActivity& connection);
// "—", "now" or "12 s ago".
std::string lastData(const ConnectionActivity& connection);

}  // namespace plimsa::ui::ActivityWords
