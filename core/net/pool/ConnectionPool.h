// ConnectionPool: hands out the NNTP connections of one news server. Borrowers queue in
// order and take their turn when their priority allows it; idle connections are reused
// (probed after a minute), new ones are opened within the server's limit and a pace the
// pool learns from the server's refusals. Idle connections are watched without a timer: one
// the server closes is closed and forgotten at once, and one is looked at again, without
// waiting, before it is handed out. A full server lowers the limit for a growing
// wait; a rejected login is remembered until the stored login changes.
//
// The pool is an actor: every operation runs on its strand. Times come from the injected
// monotonic clock, so a clock set back never freezes the pool and tests drive it at once.
//
//   auto pool = ConnectionPool::make(server, settings);
//   auto client = co_await pool->acquire("archive", ConnectionPool::Priority::headers);
//   ... use client ...
//   co_await pool->release(client);
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/Task.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionMemory.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

class ConnectionPool : public Actor, public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr int mostConnections = 60;

  enum class Priority { normal, download, headers, background };

  // Thrown to a download borrower whose patience ran out.
  class NoPlace final : public Error {
   public:
    NoPlace() : Error("No connection to the news server became free for this download in time.") {}
  };

  // How a failed opening is read.
  enum class RefusalKind { tooFast, tooMany, refusedOther, other };
  static RefusalKind classify(const std::exception_ptr& error);

  struct Settings {
    bool localOnly = false;
    NNTPOptions options;
    std::shared_ptr<CredentialStore> credentials;
    std::optional<std::int64_t> newPerWindow;  // 12 below 6 connections, else twice the limit
    double window = 60;
    double idleSeconds = 600;
    double fullWait = 30;
    std::shared_ptr<ActivityCenter> activity;
    std::shared_ptr<ConnectionMemory> memory;  // a fresh one when absent
    std::shared_ptr<ServerTraits> traits;      // what earlier pools learned; fresh when absent
    std::vector<std::vector<std::uint8_t>> trustAnchors;
    double idleCheckAfter = 60;
    std::optional<double> slowDown;  // the window when absent
    double backgroundQuiet = 0.75;
    std::shared_ptr<Clock> clock;         // the system clock when absent
    asio::any_io_executor executor;       // the shared network executor when absent
  };

  struct Stats {
    std::int64_t created = 0;
    std::int64_t peakInUse = 0;
    std::int64_t inUse = 0;
    std::int64_t idle = 0;
    std::int64_t turnedAway = 0;
    std::int64_t toldTooFast = 0;
    std::int64_t reused = 0;
    std::int64_t foundGone = 0;
    std::int64_t downloadInUse = 0;
    std::int64_t headersInUse = 0;
    std::int64_t keptForHeaders = 0;
    double longestDownloadWait = 0;
    std::int64_t placesLost = 0;
    bool operator==(const Stats&) const = default;
  };

  // What the pool knows about a full server and its counts, for the activity report and tests.
  struct State {
    std::int64_t total = 0;
    std::int64_t inUse = 0;
    std::int64_t idle = 0;
    std::int64_t connecting = 0;
    std::int64_t waiters = 0;
    std::int64_t sleepers = 0;
    std::int64_t openTogether = 0;
    bool serverFull = false;
    std::int64_t fullLimit = 0;
    std::optional<double> fullFor;  // seconds until the full wait ends, while it runs
    bool loginRefused = false;
    bool shut = false;
    std::int64_t keptForHeaders = 0;
  };

  struct DownloadMark {
    bool active = false;
    std::int64_t begun = 0;
    bool operator==(const DownloadMark&) const = default;
  };

  static std::shared_ptr<ConnectionPool> make(ServerConfig server, Settings settings);

  // Borrows a connection. Throws DoorError closed once shut, the remembered login refusal,
  // NoPlace, Cancelled, or an error of opening a connection that was not absorbed.
  Task<std::shared_ptr<NNTPClient>> acquire(std::optional<std::string> party, Priority priority, bool placed = false,
                                            std::optional<double> handBackAfter = std::nullopt, CancelToken token = {});
  // Gives back a client lent by this pool; it stays idle when usable, else it is closed.
  Task<void> release(std::shared_ptr<NNTPClient> client);
  // Reserves a download place within `seconds`; false when none came free. Never throws.
  Task<bool> downloadPlace(double seconds, CancelToken token = {});
  Task<void> downloadPlaceUnused();
  Task<bool> hasDownloadPlace();
  Task<bool> wouldGiveBack(std::optional<std::string> party, Priority priority);
  Task<bool> giveBackIfAsked(std::shared_ptr<NNTPClient> client, std::optional<std::string> party);
  Task<bool> hasWaiters(std::optional<std::string> otherThan = std::nullopt);
  Task<void> downloadBegan();
  Task<void> downloadEnded();
  Task<DownloadMark> downloadMark();
  Task<void> setHeaderKeep(std::int64_t count);
  // Closes the idle connections (with QUIT) and wakes every sleeper; `forGood` shuts first.
  Task<void> closeAll(bool forGood);
  Task<void> resetLogin();
  void retryCompressedHeaders();
  const std::shared_ptr<ServerTraits>& traits() const noexcept { return traits_; }
  // For the owner's shut-down, from any thread: from now on no connection of the pool reads
  // the rest of an answer cut short (it is closed instead) and QUIT waits for no reply.
  void closeWithoutDraining() noexcept;
  Task<Stats> currentStats();
  Task<State> state();

  const ServerConfig& server() const noexcept { return server_; }
  int maxConnections() const noexcept { return maxConnections_; }

  ConnectionPool(ServerConfig server, Settings settings);

 private:
  using TimePoint = Clock::TimePoint;
  struct Waiter {
    std::int64_t ticket;
    std::optional<std::string> party;
    Priority priority;
  };
  struct Borrower;
  struct Idle {
    std::shared_ptr<NNTPClient> client;
    std::shared_ptr<ConnectionSlot> slot;
    TimePoint since;
    bool heard = false;  // the server sent something while it sat idle (over TLS): probe it
  };
  struct Lent {
    std::shared_ptr<NNTPClient> client;
    std::shared_ptr<ConnectionSlot> slot;
    Priority priority;
  };
  struct Sleeper {
    std::uint64_t pauseID;
    OneShot<void> shot;
  };

  Task<std::shared_ptr<NNTPClient>> acquireNow(Borrower& b, CancelToken token);
  Task<std::shared_ptr<NNTPClient>> openNew(Borrower& b, TimePoint now, bool fullNow, CancelToken token, bool& retry);
  void leave(Borrower& b);
  Task<void> releaseNow(std::shared_ptr<NNTPClient> client);
  void heardWhileIdle(const NNTPClient* client, bool gone);
  Task<void> pause(std::int64_t ticket, double seconds, CancelToken token);
  Task<void> sleep(double seconds, CancelToken token);
  Task<std::optional<std::string>> loginStamp();
  void resume(std::int64_t ticket);
  void wake();

  void lend(const Idle& connection, Priority priority);
  void discard(const std::shared_ptr<NNTPClient>& client, const std::shared_ptr<ConnectionSlot>& slot);
  void putBackFront(const Borrower& b);
  void removeWaiter(std::int64_t ticket);
  bool anyWaiter(Priority priority) const;
  std::int64_t waitersOf(Priority priority) const;
  void countInUse(Priority priority, std::int64_t amount);
  void publishActivity();

  std::int64_t currentLimit() const;
  std::int64_t fullCap() const;
  std::int64_t keptForHeadersNow() const;
  std::int64_t keptForHeadersFree() const;
  bool downloadsWaiting() const;
  std::int64_t probeAllowance(TimePoint now) const;
  std::int64_t downloadRoom() const;
  bool mayGo(Priority priority, TimePoint now) const;
  std::optional<std::int64_t> nextWaiter(TimePoint now) const;
  std::int64_t openable(TimePoint now) const;
  bool backgroundMayGo(TimePoint now) const;
  bool hasDownloadPlaceNow(TimePoint now) const;
  bool wouldGiveBackNow(const std::optional<std::string>& party, Priority priority) const;
  std::int64_t currentPace() const;
  std::int64_t perMinute(std::int64_t n) const;
  ConnectionMemory::PoolSettings memorySettings() const;

  const ServerConfig server_;
  const bool localOnly_;
  const NNTPOptions options_;
  const std::shared_ptr<CredentialStore> credentials_;
  const std::shared_ptr<ActivityCenter> activity_;
  const std::vector<std::vector<std::uint8_t>> trustAnchors_;
  const std::shared_ptr<ServerTraits> traits_;
  const std::int64_t maxConnections_;
  const std::int64_t newPerWindow_;
  const double window_;
  const double idleSeconds_;
  const std::shared_ptr<ConnectionMemory> memory_;
  const std::string memoryKey_;
  const double idleCheckAfter_;
  const double slowDown_;
  const double fullWait_;
  const double backgroundQuiet_;
  const std::shared_ptr<Clock> clock_;
  const asio::any_io_executor network_;

  std::vector<Idle> idle_;
  std::int64_t total_ = 0;
  std::int64_t inUse_ = 0;
  std::int64_t openTogether_ = 2;
  Stats stats_;
  std::int64_t fullLimit_ = 0;
  TimePoint fullUntil_ = ConnectionMemory::distantPast();
  bool serverFull_ = false;
  std::int64_t connecting_ = 0;
  bool authProven_ = false;
  std::optional<DoorError> loginRefused_;
  std::optional<std::string> refusedStamp_;
  std::deque<Waiter> waiters_;
  std::int64_t normalInUse_ = 0;
  TimePoint lastNormalRelease_ = ConnectionMemory::distantPast();
  std::map<const NNTPClient*, Lent> handedOut_;
  std::int64_t downloadInUse_ = 0;
  std::int64_t headersInUse_ = 0;
  std::int64_t downloading_ = 0;
  std::int64_t downloadsBegun_ = 0;
  std::int64_t headerKeep_ = 0;
  std::set<std::int64_t> placeWaiters_;
  std::int64_t placesHeld_ = 0;
  std::int64_t nextTicket_ = 0;
  std::int64_t pacedWaiters_ = 0;
  bool shut_ = false;
  std::map<std::int64_t, Sleeper> sleepers_;
  std::uint64_t nextPause_ = 0;
};

}  // namespace plimsa
