/*
 * Lends a server's connections to borrowers of four priorities, reusing idle ones first and
 * opening new ones within a limit, a pace and what the server's refusals have taught. Work runs as
 * coroutines on the actor's executor, so plain fields need no lock, but each co_await lets other
 * work change them and conditions are then checked again. A borrower queues with a ticket in
 * acquire, loops in acquireNow until it may go, and sleeps in pause until wake, a timer or
 * cancellation. Counts change before an await and are undone on failure, and releaseNow returns a
 * connection to the idle list or closes it.
 */
#include "core/net/pool/ConnectionPool.h"

#include <algorithm>
#include <cmath>

#include <asio/post.hpp>

#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

namespace {

using TimePoint = Clock::TimePoint;

// Seconds from `earlier` to `later`; unbounded when `earlier` is the distant past.
double secondsSince(TimePoint earlier, TimePoint later) {
  // Subtracting TimePoint::min() would overflow the clock's count, so this case must be caught
  // first.
  if (earlier == ConnectionMemory::distantPast()) return INFINITY;
  return std::chrono::duration<double>(later - earlier).count();
}

Clock::Duration toDuration(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowered(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

constexpr double probeSeconds = 10;

}  // namespace

// The state of one acquire call, kept across its retries: the ticket marks its place in the queue,
// paced whether it is counted in pacedWaiters_, and refusals limits how often it tries again.
struct ConnectionPool::Borrower {
  std::int64_t ticket = 0;
  std::optional<std::string> party;
  Priority priority = Priority::normal;
  std::optional<double> handBackAfter;
  TimePoint start;
  bool paced = false;
  int refusals = 0;
};

// Rethrows the stored exception to get its type back. The words only matter for a refusal
// containing "too many": "Too many connections" is tooMany, "Too many connections per minute" is
// tooFast, and a refusal without "too many" is refusedOther.
ConnectionPool::RefusalKind ConnectionPool::classify(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    if (e.kind() == DoorError::Kind::closedWithoutGreeting) return RefusalKind::refusedOther;
    if (e.kind() != DoorError::Kind::refused) return RefusalKind::other;
    const auto text = lowered(e.text());
    if (text.find("too many") == std::string::npos) return RefusalKind::refusedOther;
    for (const char* fast : {"minute", "new connection", "too fast"})
      if (text.find(fast) != std::string::npos) return RefusalKind::tooFast;
    return RefusalKind::tooMany;
  } catch (...) {
    // Anything but the door's own refusal is no refusal.
    return RefusalKind::other;
  }
}

// The pool must be owned by a shared_ptr, because its coroutines hold it through shared_from_this
// and weak_from_this.
std::shared_ptr<ConnectionPool> ConnectionPool::make(ServerConfig server, Settings settings) {
  return std::make_shared<ConnectionPool>(std::move(server), std::move(settings));
}

// Unless set, newPerWindow is 12 for fewer than 6 configured connections and otherwise twice the
// connection limit, never below 1. The slow-down lasts one window by default.
ConnectionPool::ConnectionPool(ServerConfig server, Settings s)
    : Actor(s.executor ? s.executor : Executors::current().network()),
      server_(std::move(server)),
      localOnly_(s.localOnly),
      options_(s.options),
      credentials_(s.credentials),
      activity_(s.activity),
      trustAnchors_(s.trustAnchors),
      traits_(s.traits ? s.traits : std::make_shared<ServerTraits>()),
      maxConnections_(server_.connectionLimit()),
      newPerWindow_(std::max<std::int64_t>(
          1, s.newPerWindow.value_or(server_.connections < 6 ? 12 : 2 * server_.connectionLimit()))),
      window_(s.window),
      idleSeconds_(s.idleSeconds),
      memory_(s.memory ? s.memory : std::make_shared<ConnectionMemory>()),
      memoryKey_(ConnectionMemory::key(server_)),
      idleCheckAfter_(s.idleCheckAfter),
      slowDown_(s.slowDown.value_or(s.window)),
      fullWait_(s.fullWait),
      backgroundQuiet_(s.backgroundQuiet),
      clock_(s.clock ? s.clock : Clock::system()),
      network_(s.executor ? s.executor : Executors::current().network()) {
  // Without a user name there is no login to prove, so openings may run side by side from the
  // start. Otherwise they go one at a time until one succeeds.
  authProven_ = server_.user.empty();
  headerKeep_ = server_.headerKeep();
  if (activity_) activity_->addServer(server_);
  // A rebuilt pool takes over what the memory knows of a full server. If fullUntil_ has already
  // passed, the pool starts by probing with single openings.
  const auto entry = memory_->entry(memoryKey_);
  if (entry.works) {
    serverFull_ = true;
    fullLimit_ = *entry.works;
    fullUntil_ = entry.fullUntil;
  }
}

// ---- derived values ----

std::int64_t ConnectionPool::fullCap() const { return std::clamp<std::int64_t>(fullLimit_, 1, maxConnections_); }

// While the server counts as full this is the learned limit, held between 1 and maxConnections_ by
// fullCap().
std::int64_t ConnectionPool::currentLimit() const { return serverFull_ ? fullCap() : maxConnections_; }

// Scales the header share with the current limit: 4 kept of 20 become 2 when only 10 work. At
// least one stays for headers and one for other work; with a limit of 1 nothing is kept.
std::int64_t ConnectionPool::keptForHeadersNow() const {
  if (headerKeep_ < 1) return 0;
  const auto limit = currentLimit();
  if (limit <= 1) return 0;
  const auto x = std::llround(static_cast<double>(headerKeep_) * static_cast<double>(limit) /
                              static_cast<double>(maxConnections_));
  return std::clamp<std::int64_t>(x, 1, limit - 1);
}

// The part of the header share not yet in use. It is held back only while headers are in use or
// wanted, so downloads can otherwise take the whole limit.
std::int64_t ConnectionPool::keptForHeadersFree() const {
  if (headersInUse_ <= 0 && !anyWaiter(Priority::headers)) return 0;
  return std::max<std::int64_t>(0, keptForHeadersNow() - headersInUse_);
}

// Those waiting for a place count only while downloads are below their own share; beyond it they
// give headers no reason to hold back.
bool ConnectionPool::downloadsWaiting() const {
  return placesHeld_ > 0 || anyWaiter(Priority::download) ||
         (!placeWaiters_.empty() && downloadInUse_ < currentLimit() - keptForHeadersNow());
}

// Once the full wait is over, one download may go beyond the learned limit. Its opening tests
// whether the server takes more, and none is allowed while another connection is being opened.
std::int64_t ConnectionPool::probeAllowance(TimePoint now) const {
  return serverFull_ && now >= fullUntil_ && connecting_ == 0 ? 1 : 0;
}

std::int64_t ConnectionPool::downloadRoom() const { return currentLimit() - keptForHeadersFree(); }

// Normal and background pass here; background has its own test in backgroundMayGo. Headers may
// exceed their share only when no download wants the room. With a limit of 10, 2 kept and 1 header
// in use, downloads may hold 9.
bool ConnectionPool::mayGo(Priority priority, TimePoint now) const {
  switch (priority) {
    case Priority::normal:
    case Priority::background:
      return true;
    case Priority::headers:
      if (downloading_ == 0 || headersInUse_ < keptForHeadersNow()) return true;
      return !downloadsWaiting();
    case Priority::download:
      return downloadInUse_ < downloadRoom() + probeAllowance(now);
  }
  return false;
}

// Takes the first in queue order that may go, not simply the first, so that a download held back
// by its share does not block a header request behind it.
std::optional<std::int64_t> ConnectionPool::nextWaiter(TimePoint now) const {
  for (const auto& w : waiters_)
    if (mayGo(w.priority, now)) return w.ticket;
  return std::nullopt;
}

// Three states: during the full wait, openings up to the learned limit; after it, a single probe
// at a time; with no full server, whatever is left of maxConnections_.
std::int64_t ConnectionPool::openable(TimePoint now) const {
  if (now < fullUntil_) return std::max<std::int64_t>(0, fullCap() - total_);
  if (serverFull_) return connecting_ == 0 && total_ < maxConnections_ ? 1 : 0;
  return std::max<std::int64_t>(0, maxConnections_ - total_);
}

// Background work needs no other connection in use, no other kind of borrower queued, and
// backgroundQuiet_ seconds since the last normal release. Before any release the gap counts as
// infinite.
bool ConnectionPool::backgroundMayGo(TimePoint now) const {
  if (normalInUse_ != 0) return false;
  for (const auto& w : waiters_)
    if (w.priority != Priority::background) return false;
  return secondsSince(lastNormalRelease_, now) >= backgroundQuiet_;
}

bool ConnectionPool::anyWaiter(Priority priority) const { return waitersOf(priority) > 0; }

std::int64_t ConnectionPool::waitersOf(Priority priority) const {
  return std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.priority == priority; });
}

// normalInUse_ covers everything but background, so downloads and headers move two counters.
// Taking back must use the priority the connection was lent with, or the counts drift.
void ConnectionPool::countInUse(Priority priority, std::int64_t amount) {
  switch (priority) {
    case Priority::download:
      downloadInUse_ += amount;
      normalInUse_ += amount;
      break;
    case Priority::headers:
      headersInUse_ += amount;
      normalInUse_ += amount;
      break;
    case Priority::normal:
      normalInUse_ += amount;
      break;
    case Priority::background:
      break;
  }
}

// The memory is shared, so its pace may come from a pool with other settings; it applies here only
// when it is below this pool's own.
std::int64_t ConnectionPool::currentPace() const {
  const auto pace = memory_->entry(memoryKey_).pace;
  const auto p = pace && *pace < newPerWindow_ ? *pace : newPerWindow_;
  return std::max<std::int64_t>(p, 1);
}

// 12 openings in a 30 s window are shown as 24 a minute. A window under one second is taken as one
// second.
std::int64_t ConnectionPool::perMinute(std::int64_t n) const {
  return std::llround(static_cast<double>(n) * 60.0 / std::max(window_, 1.0));
}

ConnectionMemory::PoolSettings ConnectionPool::memorySettings() const {
  return {std::chrono::duration<double>(window_), newPerWindow_, std::chrono::duration<double>(slowDown_),
          std::chrono::duration<double>(fullWait_)};
}

bool ConnectionPool::hasDownloadPlaceNow(TimePoint now) const {
  // Promised places and queued downloads both claim room that the in-use count does not show yet.
  // With room for 9, 6 in use, 2 promised and 1 queued, the sum is 9 and there is no further
  // place.
  const auto b = placesHeld_ + waitersOf(Priority::download);
  if (b + downloadInUse_ >= downloadRoom() + probeAllowance(now)) return false;
  // The share alone is not enough: an idle or openable connection must also be left after the
  // claims of queued downloads and normal borrowers.
  return b + waitersOf(Priority::normal) < static_cast<std::int64_t>(idle_.size()) + openable(now);
}

// Collects the waiters that count as others. A waiter without a party, or a question asked without
// one, always counts as another party; background waiters never do.
bool ConnectionPool::wouldGiveBackNow(const std::optional<std::string>& party, Priority priority) const {
  std::vector<const Waiter*> others;
  for (const auto& w : waiters_)
    if (w.priority != Priority::background && (!party || !w.party || *w.party != *party)) others.push_back(&w);
  // With no download running, shares play no part and any other waiter is reason enough.
  if (downloading_ == 0) return !others.empty();
  const auto has = [&](Priority p) {
    return std::any_of(others.begin(), others.end(), [&](const Waiter* w) { return w->priority == p; });
  };
  if (has(Priority::normal)) return true;
  const auto k = keptForHeadersNow();
  switch (priority) {
    case Priority::download:
      // A download gives way only when headers are under their share and downloads over theirs.
      // With a limit of 10, 2 kept, 9 downloads, 1 header in use and a header request waiting, the
      // answer is yes.
      if (headersInUse_ >= k || currentLimit() - k >= downloadInUse_) return false;
      return anyWaiter(Priority::headers);
    case Priority::headers:
      // Above its share a header connection yields to waiting downloads; at its share or above, it
      // also yields to header requests of others, so that they take turns.
      if (k < headersInUse_ && downloadsWaiting()) return true;
      if (headersInUse_ >= k) return has(Priority::headers);
      return false;
    default:
      return false;
  }
}

// ---- bookkeeping ----

void ConnectionPool::removeWaiter(std::int64_t ticket) {
  // Does nothing when the ticket is no longer queued, so callers need not check first.
  std::erase_if(waiters_, [&](const Waiter& w) { return w.ticket == ticket; });
}

// A borrower whose attempt failed keeps its turn instead of starting again at the end. Removing it
// first prevents a double entry. Background borrowers are left out, as acquireNow queues them
// again itself.
void ConnectionPool::putBackFront(const Borrower& b) {
  if (b.priority == Priority::background) return;
  removeWaiter(b.ticket);
  waiters_.push_front(Waiter{b.ticket, b.party, b.priority});
}

void ConnectionPool::lend(const Idle& connection, Priority priority) {
  // The raw pointer is the key by which a release finds the loan; the shared_ptr in the value
  // keeps that address from being reused meanwhile.
  handedOut_[connection.client.get()] = Lent{connection.client, connection.slot, priority};
  countInUse(priority, +1);
  ++inUse_;
  stats_.peakInUse = std::max(stats_.peakInUse, inUse_);
  publishActivity();
}

// Lowers only total_. The caller must already have taken the connection out of idle_ or handedOut_
// and corrected the in-use counts.
void ConnectionPool::discard(const std::shared_ptr<NNTPClient>& client, const std::shared_ptr<ConnectionSlot>& slot) {
  client->close();
  if (activity_) activity_->dropSlot(slot);
  --total_;
}

void ConnectionPool::publishActivity() {
  const bool headersWaiting = anyWaiter(Priority::headers);
  // The split between downloads and headers is published only while a download runs and headers
  // are in use or wanted; otherwise those values are empty.
  const bool active = downloading_ >= 1 && (headersInUse_ > 0 || headersWaiting);
  if (!activity_) return;
  activity_->setServerCounts(server_.id, inUse_,
                             serverFull_ ? std::optional<std::int64_t>(std::max<std::int64_t>(fullLimit_, 1)) : std::nullopt,
                             active ? std::optional<std::int64_t>(downloadInUse_) : std::nullopt,
                             active ? std::optional<std::int64_t>(headersInUse_) : std::nullopt,
                             active && headersWaiting);
}

void ConnectionPool::resume(std::int64_t ticket) {
  auto it = sleepers_.find(ticket);
  if (it == sleepers_.end()) return;
  auto shot = it->second.shot;
  // Erased before it is settled, so that a second wake finds nothing left to settle.
  sleepers_.erase(it);
  shot.settle();
}

// Wakes at most one borrower, the next that may go; once it takes a connection it calls wake
// itself, which passes the turn along. Those waiting for a place are all woken and each checks
// again.
void ConnectionPool::wake() {
  if (auto ticket = nextWaiter(clock_->now())) resume(*ticket);
  for (auto ticket : placeWaiters_) resume(ticket);
}

// On the strand. Each pause is resumed once: by wake(), its timer, cancellation or closeAll.
Task<void> ConnectionPool::pause(std::int64_t ticket, double seconds, CancelToken token) {
  // One ticket may pause many times. The number tells a timer of an earlier pause that the sleeper
  // now stored is not its own.
  const auto pauseID = ++nextPause_;
  OneShot<void> shot;
  sleepers_[ticket] = Sleeper{pauseID, shot};
  CancelSource timer;
  // The deadline is fixed now, not when the timer task first runs.
  spawn([weak = weak_from_this(), ticket, pauseID, clock = clock_, stop = timer.token(),
         deadline = clock_->now() + toDuration(std::max(seconds, 0.001))]() -> Task<void> {
    try {
      co_await clock->sleepUntil(deadline, stop);
    } catch (const Cancelled&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    auto it = self->sleepers_.find(ticket);
    if (it != self->sleepers_.end() && it->second.pauseID == pauseID) self->resume(ticket);
  });
  std::exception_ptr error;
  try {
    co_await shot.wait(token);
  } catch (...) {
    error = std::current_exception();
  }
  // However the pause ended, its timer is stopped and its own entry removed. An entry with another
  // pauseID is left alone.
  timer.cancel();
  if (auto it = sleepers_.find(ticket); it != sleepers_.end() && it->second.pauseID == pauseID) sleepers_.erase(it);
  // Cancellation is reported even if a wake settled the pause first.
  token.throwIfCancelled();
  if (error) std::rethrow_exception(error);
}

Task<void> ConnectionPool::sleep(double seconds, CancelToken token) {
  co_await clock_->sleepFor(toDuration(seconds), token);
}

// The store may block (the desktop's secret store): never on the network threads.
Task<std::optional<std::string>> ConnectionPool::loginStamp() {
  if (!credentials_) co_return std::nullopt;
  co_return co_await Offload::run(
      [store = credentials_, account = options_.credentialAccount](const Offload::CancelCheck&) {
        return store->stamp(account);
      });
}

// ---- acquire ----

Task<std::shared_ptr<NNTPClient>> ConnectionPool::acquire(std::optional<std::string> party, Priority priority,
                                                          bool placed, std::optional<double> handBackAfter,
                                                          CancelToken token) {
  return run([self = shared_from_this(), party = std::move(party), priority, placed, handBackAfter,
              token]() -> Task<std::shared_ptr<NNTPClient>> {
    Borrower b;
    b.ticket = ++self->nextTicket_;
    b.party = party;
    b.priority = priority;
    b.handBackAfter = handBackAfter;
    // A background borrower is not queued yet: mayGo always lets that priority through, so at the
    // head of the queue it would block those behind it while it still waits for quiet.
    if (priority != Priority::background) self->waiters_.push_back(Waiter{b.ticket, party, priority});
    // The promised place turns into a queued borrower, so a download is not counted as both in
    // hasDownloadPlaceNow.
    if (placed && self->placesHeld_ > 0) --self->placesHeld_;
    if (priority == Priority::headers && self->downloading_ > 0) self->publishActivity();
    b.start = self->clock_->now();
    std::shared_ptr<NNTPClient> client;
    try {
      token.throwIfCancelled();
      client = co_await self->acquireNow(b, token);
    } catch (...) {
      // Both ways out go through leave, or a stale ticket would stay at the head of the queue and
      // hold everyone up.
      self->leave(b);
      throw;
    }
    self->leave(b);
    co_return client;
  });
}

// Clears what the borrower left behind and passes the turn on. The last paced borrower to leave
// also takes down the shown waiting time.
void ConnectionPool::leave(Borrower& b) {
  removeWaiter(b.ticket);
  const auto now = clock_->now();
  if (b.priority == Priority::download)
    stats_.longestDownloadWait = std::max(stats_.longestDownloadWait, std::max(0.0, secondsSince(b.start, now)));
  if (b.priority == Priority::headers && downloading_ > 0) publishActivity();
  wake();
  if (b.paced) {
    b.paced = false;
    if (--pacedWaiters_ == 0 && activity_) activity_->setOpening(server_.id, std::nullopt, perMinute(currentPace()));
  }
}

// Each pass starts from the top after a wait, since other work on the pool may have changed the
// login state, the queue or the counts in the meantime.
Task<std::shared_ptr<NNTPClient>> ConnectionPool::acquireNow(Borrower& b, CancelToken token) {
  const auto priority = b.priority;
  for (;;) {
    token.throwIfCancelled();
    // A refused login stands until the stored login changes.
    if (loginRefused_) {
      const auto refusal = *loginRefused_;
      if (!credentials_) throw refusal;
      const auto stamp = co_await loginStamp();
      // Checked again because reading the stamp suspends, and resetLogin or another borrower may
      // have cleared the refusal by then.
      if (loginRefused_) {
        // No stamp, or the one that was refused, means that nothing has changed, so the old
        // refusal is thrown without asking the server again.
        if (!stamp || stamp == refusedStamp_) throw refusal;
        loginRefused_.reset();
        if (activity_) activity_->setLoginProblem(server_.id, std::nullopt);
      }
    }
    if (shut_) throw DoorError::closed();
    auto now = clock_->now();

    if (b.handBackAfter && priority == Priority::download && secondsSince(b.start, now) >= *b.handBackAfter) {
      // A late download is sent back only if it could not go now: with a limit of 2 s and 2.1 s
      // waited it still proceeds when an idle connection is there and its share allows it.
      if (!mayGo(Priority::download, now) || (idle_.empty() && openable(now) == 0)) {
        ++stats_.placesLost;
        throw NoPlace();
      }
    }

    if (priority == Priority::background) {
      if (!backgroundMayGo(now)) {
        // It leaves the queue while it waits, for the same reason it was not queued at first, and
        // looks again every 50 ms.
        removeWaiter(b.ticket);
        co_await sleep(0.05, token);
        continue;
      }
      // It may still be queued from an earlier pass; a second entry would outlive the first turn.
      if (std::none_of(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.ticket == b.ticket; }))
        waiters_.push_back(Waiter{b.ticket, b.party, priority});
    }

    if (nextWaiter(now) != b.ticket) {
      // wake normally ends this pause early. The 0.2 s catches changes that come with time alone,
      // such as the end of a full wait, which wake nobody.
      co_await pause(b.ticket, 0.2, token);
      continue;
    }

    // Idle connections, the most recently given back first.
    bool probed = false;
    while (!idle_.empty()) {
      const Idle entry = idle_.back();
      idle_.pop_back();
      const double idleFor = secondsSince(entry.since, now);
      // Connections idle too long or no longer usable are closed on the way, and the loop goes on
      // to the next one.
      if (idleFor >= idleSeconds_ || !entry.client->isUsable()) {
        discard(entry.client, entry.slot);
        continue;
      }
      if ((priority == Priority::background && !backgroundMayGo(now)) || !mayGo(priority, now)) {
        idle_.push_back(entry);
        break;
      }
      // Lent before the awaits below, so the counts already hold it and no other borrower can take
      // it while it is being looked at.
      lend(entry, priority);
      removeWaiter(b.ticket);
      wake();
      // A server may have closed it since the watch last looked: the look costs no wait.
      const auto quiet = co_await entry.client->endIdleWatch();
      bool alive = quiet != DoorConnection::Quiet::gone;
      // The costlier probe runs only on a sign of trouble: the server sent something unasked, or
      // the connection was idle for at least idleCheckAfter_.
      if (alive && (quiet == DoorConnection::Quiet::spoke || entry.heard || idleFor >= idleCheckAfter_))
        alive = co_await entry.client->probe(probeSeconds);
      if (alive) {
        ++stats_.reused;
        co_return entry.client;
      }
      // Takes back the lending, then closes the connection. The borrower returns to the front and
      // the outer loop starts again with a fresh time, since the probe may have taken seconds.
      --inUse_;
      handedOut_.erase(entry.client.get());
      countInUse(priority, -1);
      ++stats_.foundGone;
      discard(entry.client, entry.slot);
      publishActivity();
      putBackFront(b);
      probed = true;
      break;
    }
    if (probed) continue;

    // Nothing idle to use: open a new connection if the limit, the openings under way and
    // the pace allow.
    const bool fullNow = now < fullUntil_;
    // After the full wait the limit returns to maxConnections_, but serverFull_ still holds
    // openings to one at a time below, which makes the next one a probe.
    const auto limit = fullNow ? fullCap() : maxConnections_;
    if (priority == Priority::background && !backgroundMayGo(now)) continue;
    if (!mayGo(priority, now)) {
      co_await pause(b.ticket, 0.2, token);
      continue;
    }
    // An unproven login also allows only one opening, so that a wrong password is refused once and
    // not on many connections at once.
    const auto together = serverFull_ || !authProven_ ? 1 : openTogether_;
    if (total_ >= limit || connecting_ >= together) {
      co_await pause(b.ticket, 0.1, token);
      continue;
    }

    const auto entry = memory_->prune(memoryKey_, now, memorySettings());
    const auto pace = std::min(entry.pace.value_or(newPerWindow_), newPerWindow_);
    const auto allowance = std::max<std::int64_t>(pace, 1);
    const auto opened = static_cast<std::int64_t>(entry.opened.size());
    if (priority == Priority::background) {
      // Background work leaves half the allowance to the others: with 24 it stops at 12 openings
      // in the window. At a pace of 1 it opens only if the window is empty, and it never waits out
      // a hold in the queue's place.
      if ((pace > 1 && opened >= allowance / 2) || (pace <= 1 && opened > 0) || now < entry.holdUntil) {
        co_await sleep(0.25, token);
        continue;
      }
    }
    std::optional<double> wait;
    // Time until the oldest opening leaves the window: 45 s old in a 60 s window leaves 15 s. It
    // is called only when opened is at least allowance, which is 1 or more, so front() exists.
    const auto windowLeft = [&] { return window_ - secondsSince(entry.opened.front(), now); };
    if (now < entry.holdUntil) {
      wait = secondsSince(now, entry.holdUntil);
      // Both conditions must end: with 10 s of hold and 15 s of window left, the wait is 15 s.
      if (opened >= allowance) wait = std::max(*wait, windowLeft());
    } else if (opened >= allowance) {
      wait = std::max(0.0, windowLeft());
    }
    if (wait) {
      // Counted once per borrower however many passes it waits; leave takes it back.
      if (!b.paced) {
        b.paced = true;
        ++pacedWaiters_;
      }
      if (activity_) activity_->setOpening(server_.id, *wait, perMinute(allowance));
      // Sleeps in slices of 0.01 to 0.25 s, so the shown time keeps moving and a connection given
      // back meanwhile is used without waiting out the pace.
      co_await pause(b.ticket, std::max(std::min(*wait, 0.25), 0.01), token);
      continue;
    }

    bool retry = false;
    auto client = co_await openNew(b, now, fullNow, token, retry);
    if (!retry) co_return client;
  }
}

// Makes one attempt. A null result with retry set means the server turned it away and the borrower
// is queued again at the front; other failures are thrown.
Task<std::shared_ptr<NNTPClient>> ConnectionPool::openNew(Borrower& b, TimePoint now, bool fullNow, CancelToken token,
                                                         bool& retry) {
  const auto priority = b.priority;
  // Fixed before connecting, because another opening may change serverFull_ during the await, and
  // the result must be judged by the state this one began in.
  const bool wasFull = serverFull_;
  const bool wasInWait = fullNow;
  removeWaiter(b.ticket);
  wake();
  // Noted before connecting, so openings under way count toward the pace. The same now is the key
  // by which forgetOpening finds it again.
  memory_->noteOpening(memoryKey_, now);
  ++total_;
  ++inUse_;
  ++connecting_;
  ++stats_.created;
  countInUse(priority, +1);
  stats_.peakInUse = std::max(stats_.peakInUse, inUse_);
  publishActivity();

  std::shared_ptr<ConnectionSlot> slot = activity_ ? activity_->addSlot(server_.id) : nullptr;
  // A client that opens a fresh connection to resend a command counts it as an opening.
  auto reopened = [memory = memory_, key = memoryKey_, clock = clock_] { memory->noteOpening(key, clock->now()); };
  auto client = NNTPClient::make(network_, server_, localOnly_, options_, credentials_,
                                 NNTPClient::Shared{traits_, slot, trustAnchors_, clock_, std::move(reopened)});
  std::exception_ptr failure;
  try {
    co_await client->connect(token);
  } catch (...) {
    // Kept for later because C++ allows no co_await inside a catch handler, and the handling below
    // needs some.
    failure = std::current_exception();
  }

  if (!failure) {
    --connecting_;
    // Each success allows one more opening at the same time, up to mostConnections; a refusal for
    // speed sets it back to 1.
    openTogether_ = std::min<std::int64_t>(openTogether_ + 1, mostConnections);
    wake();
    authProven_ = true;
    handedOut_[client.get()] = Lent{client, slot, priority};
    // This opening began after the full wait with the server still marked full, so it was the
    // probe: its success ends the full state here and in the memory. One begun during the wait
    // shows only that the learned limit still works.
    if (wasFull && !wasInWait) {
      serverFull_ = false;
      fullUntil_ = ConnectionMemory::distantPast();
      memory_->forgetFull(memoryKey_);
      publishActivity();
    } else if (serverFull_) {
      // Connections still being opened prove nothing, so they are left out. If 6 stand while the
      // learned limit is 5, it rises to 6.
      const auto established = total_ - connecting_;
      if (fullLimit_ < established) {
        fullLimit_ = established;
        memory_->raiseWorks(memoryKey_, established);
        publishActivity();
      }
    }
    co_return client;
  }

  // Undo the opening.
  --total_;
  --inUse_;
  --connecting_;
  countInUse(priority, -1);
  // A failed attempt by a normal borrower also restarts the quiet time that background work must
  // wait for.
  if (priority != Priority::background) lastNormalRelease_ = clock_->now();
  client->close();
  if (activity_) activity_->dropSlot(slot);
  publishActivity();
  wake();

  std::optional<DoorError> door;
  try {
    std::rethrow_exception(failure);
  } catch (const DoorError& e) {
    door = e;
  } catch (...) {
    // Any other failure is not the door's: it is classified below.
  }
  if (door) {
    using K = DoorError::Kind;
    const auto k = door->kind();
    // Failures of these four kinds must not use up the pace, so the opening noted above is taken
    // back.
    if (k == K::notRunning || k == K::loginRequired || k == K::passwordNeededAgain || k == K::directNotAllowed)
      memory_->forgetOpening(memoryKey_, now);
    if (k == K::loginRejected) {
      // Read before the refusal is set: refusal and stamp then change together with no await
      // between, and no borrower compares against an older stamp.
      auto stamp = co_await loginStamp();
      loginRefused_ = *door;
      refusedStamp_ = std::move(stamp);
      if (activity_) activity_->setLoginProblem(server_.id, door->sentence(server_));
      std::rethrow_exception(failure);
    }
  }

  const auto kind = classify(failure);
  if (kind == RefusalKind::other) std::rethrow_exception(failure);

  // Let the other openings settle, so that the count of working connections is known. A
  // short real pause: it waits for the network, not for the pool's own time.
  for (int i = 0; i < 150 && connecting_ > 0 && total_ - connecting_ <= 0; ++i)
    co_await plimsa::sleepFor(std::chrono::milliseconds(20), token);
  const auto established = total_ - connecting_;
  const auto later = clock_->now();

  if (kind == RefusalKind::tooMany || kind == RefusalKind::refusedOther) {
    // With nothing established there is no working count to learn. An unexplained refusal is
    // passed on at once, while "too many" is tried again after a hold; the fourth refusal of the
    // same borrower is thrown.
    if (established < 1) {
      if (kind == RefusalKind::refusedOther || b.refusals == 3) std::rethrow_exception(failure);
      openTogether_ = 1;
      memory_->holdAtLeast(memoryKey_, later, memorySettings());
      ++b.refusals;
    } else {
      // A refusal during a running wait corrects the limit only. Counting it too would let a burst
      // of refused openings lengthen the wait several times.
      if (serverFull_ && later < fullUntil_) {
        fullLimit_ = established;
      } else {
        serverFull_ = true;
        fullLimit_ = established;
        const auto n = memory_->countFull(memoryKey_);
        // The wait doubles each time the server is found full again, up to 16 times: with
        // fullWait_ at 30 s it is 30, 60, 120, 240 and then 480 s. A successful probe resets the
        // count.
        const double factor = n >= 1 && n <= 5 ? static_cast<double>(std::int64_t{1} << (n - 1)) : 16.0;
        fullUntil_ = later + toDuration(fullWait_ * factor);
      }
      // Stored so that other pools for this server, and later ones, start from the same limit.
      memory_->setWorks(memoryKey_, established, fullUntil_);
      ++stats_.turnedAway;
      publishActivity();
    }
    putBackFront(b);
    retry = true;
    co_return nullptr;
  }

  // Too fast.
  openTogether_ = 1;
  // The memory answers only when the pace really changed, so several openings refused together
  // give one notice.
  if (auto pace = memory_->slowDown(memoryKey_, later, memorySettings())) {
    ++stats_.toldTooFast;
    if (activity_)
      activity_->post("The news server said Veldrian opened connections too fast. Veldrian waits " +
                      decimal(static_cast<std::int64_t>(std::ceil(slowDown_))) + " s and then opens at most " +
                      decimal(perMinute(*pace)) + " a minute.");
  }
  // Refusals count only while nothing is established; otherwise the borrower keeps trying, since a
  // working connection may be given back to it.
  if (established <= 0 && ++b.refusals > 3) std::rethrow_exception(failure);
  putBackFront(b);
  retry = true;
  co_return nullptr;
}

// ---- release and the rest ----

Task<void> ConnectionPool::release(std::shared_ptr<NNTPClient> client) {
  return run([self = shared_from_this(), client = std::move(client)]() -> Task<void> {
    co_await self->releaseNow(client);
  });
}

Task<void> ConnectionPool::releaseNow(std::shared_ptr<NNTPClient> client) {
  if (!client) co_return;
  auto it = handedOut_.find(client.get());
  // Not lent by this pool (or given back twice): the counts must not move.
  if (it == handedOut_.end()) co_return;
  const Lent lent = it->second;
  // Erased before the await below, so a second release of the same client finds nothing and leaves
  // the counts alone.
  handedOut_.erase(it);
  // Until it reaches idle_ the connection is counted in total_ alone, which still keeps a new
  // opening from taking its room.
  --inUse_;
  countInUse(lent.priority, -1);
  if (lent.priority != Priority::background) lastNormalRelease_ = clock_->now();
  if (!shut_) {
    // One hop asks whether the client is usable and starts its watch, before it is idle
    // here: a borrower's look at it then always comes after the watch has begun.
    const bool usable = co_await client->watchWhileIdle([weak = weak_from_this(), key = client.get()](bool gone) {
      // The watch may outlive the pool and report from elsewhere, so it holds a weak pointer and
      // posts to the pool's executor. The raw key is only compared, never followed.
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->executor(), [self, key, gone] { self->heardWhileIdle(key, gone); });
    });
    // The pool may have been shut while the client was asked.
    if (usable && !shut_) {
      if (lent.slot) lent.slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
      idle_.push_back(Idle{client, lent.slot, clock_->now()});
      publishActivity();
      wake();
      co_return;
    }
  }
  // Reached when the pool is shut or the client is no longer usable; waiters are woken because a
  // new connection may now be opened in its place.
  discard(client, lent.slot);
  publishActivity();
  wake();
}

// On the strand. The client may have been handed out (or discarded) since it spoke: only an
// entry still idle is touched, and a handed-out client is looked at again by its borrower.
void ConnectionPool::heardWhileIdle(const NNTPClient* client, bool gone) {
  const auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& e) { return e.client.get() == client; });
  if (it == idle_.end()) return;
  if (!gone) {
    // Something unasked may be a harmless notice or a goodbye. The connection stays idle, and the
    // mark makes the next borrower probe it.
    it->heard = true;
    return;
  }
  // Copied first, since erasing destroys the entry the iterator points to.
  const Idle entry = *it;
  idle_.erase(it);
  ++stats_.foundGone;
  discard(entry.client, entry.slot);
  publishActivity();
  wake();
}

// Promises a place without lending anything. The caller must use it up through acquire with placed
// set or return it with downloadPlaceUnused, or the room stays reserved.
Task<bool> ConnectionPool::downloadPlace(double seconds, CancelToken token) {
  return run([self = shared_from_this(), seconds, token]() -> Task<bool> {
    auto now = self->clock_->now();
    if (self->hasDownloadPlaceNow(now)) {
      ++self->placesHeld_;
      co_return true;
    }
    const auto ticket = ++self->nextTicket_;
    // Kept apart from waiters_, so asking for a place takes no turn in the queue; wake reaches
    // these tickets separately.
    self->placeWaiters_.insert(ticket);
    const auto deadline = now + toDuration(seconds);
    for (;;) {
      now = self->clock_->now();
      if (self->hasDownloadPlaceNow(now)) {
        self->placeWaiters_.erase(ticket);
        ++self->placesHeld_;
        self->wake();
        co_return true;
      }
      const double left = std::chrono::duration<double>(deadline - now).count();
      // With zero seconds the place is checked but never waited for.
      if (left <= 0) break;
      bool cancelled = false;
      try {
        co_await self->pause(ticket, std::min(left, 0.1), token);
      } catch (...) {
        // Cancellation here means no place, not an error: the ticket is removed below and the
        // answer is false.
        cancelled = true;
      }
      if (cancelled) break;
    }
    self->placeWaiters_.erase(ticket);
    self->wake();
    co_return false;
  });
}

Task<void> ConnectionPool::downloadPlaceUnused() {
  return run([self = shared_from_this()]() -> Task<void> {
    // Held at zero, so returning a place twice does not create room that is not there.
    self->placesHeld_ = std::max<std::int64_t>(0, self->placesHeld_ - 1);
    self->wake();
    co_return;
  });
}

Task<bool> ConnectionPool::hasDownloadPlace() {
  // Only a look at this moment: nothing is reserved, and the answer may be out of date when the
  // caller gets it.
  return run([self = shared_from_this()]() -> Task<bool> { co_return self->hasDownloadPlaceNow(self->clock_->now()); });
}

Task<bool> ConnectionPool::wouldGiveBack(std::optional<std::string> party, Priority priority) {
  return run([self = shared_from_this(), party = std::move(party), priority]() -> Task<bool> {
    co_return self->wouldGiveBackNow(party, priority);
  });
}

Task<bool> ConnectionPool::giveBackIfAsked(std::shared_ptr<NNTPClient> client, std::optional<std::string> party) {
  return run([self = shared_from_this(), client = std::move(client), party = std::move(party)]() -> Task<bool> {
    auto it = self->handedOut_.find(client.get());
    // Judged by the priority the connection was lent with. False also covers a client this pool
    // has not lent; after true the caller no longer holds the connection.
    if (it == self->handedOut_.end() || !self->wouldGiveBackNow(party, it->second.priority)) co_return false;
    co_await self->releaseNow(client);
    co_return true;
  });
}

Task<bool> ConnectionPool::hasWaiters(std::optional<std::string> otherThan) {
  return run([self = shared_from_this(), otherThan = std::move(otherThan)]() -> Task<bool> {
    for (const auto& w : self->waiters_)
      if (w.priority != Priority::background && (!otherThan || !w.party || *w.party != *otherThan)) co_return true;
    co_return false;
  });
}

Task<void> ConnectionPool::downloadBegan() {
  return run([self = shared_from_this()]() -> Task<void> {
    ++self->downloading_;
    // This count never goes down, so two marks with different values show that a download began
    // between them, even if it has ended since.
    ++self->downloadsBegun_;
    self->publishActivity();
    self->wake();
    co_return;
  });
}

Task<void> ConnectionPool::downloadEnded() {
  return run([self = shared_from_this()]() -> Task<void> {
    self->downloading_ = std::max<std::int64_t>(0, self->downloading_ - 1);
    self->publishActivity();
    self->wake();
    co_return;
  });
}

Task<ConnectionPool::DownloadMark> ConnectionPool::downloadMark() {
  return run([self = shared_from_this()]() -> Task<DownloadMark> {
    co_return DownloadMark{self->downloading_ > 0, self->downloadsBegun_};
  });
}

Task<void> ConnectionPool::setHeaderKeep(std::int64_t count) {
  return run([self = shared_from_this(), count]() -> Task<void> {
    // At most one less than the maximum, so other work always has a connection: 9 of 10.
    self->headerKeep_ = std::clamp<std::int64_t>(count, 0, self->maxConnections_ - 1);
    self->publishActivity();
    self->wake();
    co_return;
  });
}

Task<void> ConnectionPool::closeAll(bool forGood) {
  return run([self = shared_from_this(), forGood]() -> Task<void> {
    if (forGood) self->shut_ = true;
    // The whole list is taken before the first await, so no borrower can be given a connection
    // that is being closed. Lent ones are not touched; after a closing for good, releaseNow closes
    // them.
    auto taken = std::exchange(self->idle_, {});
    for (auto& entry : taken) {
      co_await entry.client->quit();
      if (self->activity_) self->activity_->dropSlot(entry.slot);
      --self->total_;
    }
    self->publishActivity();
    auto sleepers = std::exchange(self->sleepers_, {});
    // Woken borrowers run their checks again: after a closing for good they throw, otherwise they
    // carry on waiting or open anew.
    for (auto& [ticket, sleeper] : sleepers) sleeper.shot.settle();
  });
}

Task<void> ConnectionPool::resetLogin() {
  return run([self = shared_from_this()]() -> Task<void> {
    // The next borrower then tries the login again, even if the stored login has not changed.
    self->loginRefused_.reset();
    if (self->activity_) self->activity_->setLoginProblem(self->server_.id, std::nullopt);
    co_return;
  });
}

void ConnectionPool::retryCompressedHeaders() { traits_->turnXZVEROn(); }

// Sets the mark on the shared traits directly, without waiting for a turn on the pool's executor.
void ConnectionPool::closeWithoutDraining() noexcept { traits_->setClosing(); }

Task<ConnectionPool::Stats> ConnectionPool::currentStats() {
  return run([self = shared_from_this()]() -> Task<Stats> {
    // The running totals are copied and the momentary counts filled in during the same turn, so
    // the figures fit together.
    Stats s = self->stats_;
    s.inUse = self->inUse_;
    s.idle = static_cast<std::int64_t>(self->idle_.size());
    s.downloadInUse = self->downloadInUse_;
    s.headersInUse = self->headersInUse_;
    s.keptForHeaders = self->keptForHeadersNow();
    co_return s;
  });
}

Task<ConnectionPool::State> ConnectionPool::state() {
  return run([self = shared_from_this()]() -> Task<State> {
    const auto now = self->clock_->now();
    State s;
    s.total = self->total_;
    s.inUse = self->inUse_;
    s.idle = static_cast<std::int64_t>(self->idle_.size());
    s.connecting = self->connecting_;
    s.waiters = static_cast<std::int64_t>(self->waiters_.size());
    s.sleepers = static_cast<std::int64_t>(self->sleepers_.size());
    s.openTogether = self->openTogether_;
    s.serverFull = self->serverFull_;
    s.fullLimit = self->fullLimit_;
    // Set only while the full wait runs; serverFull without it means that the pool is ready to
    // probe.
    if (now < self->fullUntil_) s.fullFor = secondsSince(now, self->fullUntil_);
    s.loginRefused = self->loginRefused_.has_value();
    s.shut = self->shut_;
    s.keptForHeaders = self->keptForHeadersNow();
    co_return s;
  });
}

}  // namespace plimsa
