/*
 * Gathers reports about servers, connections and header jobs and turns them into a snapshot when
 * one is asked for. Servers and jobs are pushed in by id, while connection figures are pulled from
 * the slots handed out by addSlot. One mutex guards all of it, and reports notify changes_ so that
 * a resting follower wakes. snapshot() also feeds the rate meters, so taking one is a measurement
 * and not a plain read. follow() repeats snapshots on an executor and publishes them until it is
 * cancelled or the centre is gone.
 */
#include "core/net/activity/ActivityCenter.h"

#include <algorithm>
#include <cmath>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace plimsa {

namespace {

// Seconds from `earlier` to `later`; 0 when the later reading is the smaller.
double secondsOrZero(Clock::TimePoint earlier, Clock::TimePoint later) {
  if (later <= earlier) return 0;
  return std::chrono::duration<double>(later - earlier).count();
}

// Rounding also lets a fading speed reach exactly 0, which atRest tests for: 0.4 becomes 0.
double roundedRate(double rate) { return static_cast<double>(std::llround(rate)); }

}  // namespace

std::int64_t ActivitySnapshot::inUse() const {
  std::int64_t sum = 0;
  for (const auto& s : servers) sum += s.inUse;
  return sum;
}

bool ActivitySnapshot::waitsToOpen() const {
  return std::any_of(servers.begin(), servers.end(), [](const ServerActivity& s) { return s.opensIn.has_value(); });
}

bool ActivitySnapshot::waitsForKeyring() const {
  return std::any_of(connections.begin(), connections.end(),
                     [](const ConnectionActivity& c) { return c.doing.kind == ConnectionDoing::Kind::keyring; });
}

// A server waiting to open a connection is not idle even with nothing in use, because its
// countdown still moves.
bool ActivitySnapshot::isIdle() const { return inUse() == 0 && headerJobs.empty() && !waitsToOpen(); }

// True when nothing shown moves by the clock alone: no countdown, no event about to expire, no
// silence being counted and no speed fading out. follow() stops polling on the strength of this,
// so a new field that changes with time must be tested here too.
bool ActivitySnapshot::atRest() const {
  if (!isIdle() || event || silentFor || headersPerSecond != 0 || groupsPerSecond != 0 || bytesPerSecond != 0)
    return false;
  return std::none_of(connections.begin(), connections.end(), [](const ConnectionActivity& c) {
    return c.doing.isActive() || c.bytesPerSecond != 0 || c.linesPerSecond != 0;
  });
}

// NaN is tested first because std::max(NaN, 0.05) returns NaN, and every comparison with the
// threshold would then be false.
ActivityCenter::ActivityCenter(double stallAfter, std::shared_ptr<Clock> clock)
    : stallAfter_(std::isnan(stallAfter) ? 0.05 : std::max(stallAfter, 0.05)),
      clock_(clock ? std::move(clock) : Clock::system()) {}

// Adding a known id again replaces its whole state, counts and login problem included, but keeps
// its place in the display order.
void ActivityCenter::addServer(const ServerConfig& server) {
  std::lock_guard g(lock_);
  if (!servers_.count(server.id)) order_.push_back(server.id);
  ServerState fresh;
  fresh.config = server;
  servers_[server.id] = std::move(fresh);
  changes_->notify();
}

std::shared_ptr<ConnectionSlot> ActivityCenter::addSlot(const std::string& serverID) {
  std::lock_guard g(lock_);
  // Ids start at 1 and are not reused. The slot gets the same clock as the centre, so its times
  // compare with those in snapshot(), and shares the change signal.
  auto slot = std::make_shared<ConnectionSlot>(++nextSlot_, serverID, clock_, changes_);
  slots_[slot->id()] = SlotEntry{slot, {}};
  changes_->notify();
  return slot;
}

void ActivityCenter::dropSlot(const std::shared_ptr<ConnectionSlot>& slot) {
  if (!slot) return;
  std::lock_guard g(lock_);
  auto it = slots_.find(slot->id());
  // The pointer is compared as well as the id, so a slot from another centre with the same number
  // removes nothing here.
  if (it != slots_.end() && it->second.slot == slot) slots_.erase(it);
  changes_->notify();
}

// Turns the remaining seconds into a point in time, so the countdown runs on without further
// reports. Negative or NaN seconds mean now; an unknown server is ignored.
void ActivityCenter::setOpening(const std::string& serverID, std::optional<double> opensIn, std::int64_t newPerMinute) {
  const auto now = clock_->now();
  std::lock_guard g(lock_);
  auto it = servers_.find(serverID);
  if (it == servers_.end()) return;
  if (opensIn) {
    const double seconds = std::isnan(*opensIn) || *opensIn < 0 ? 0 : *opensIn;
    it->second.opensAt = now + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
  } else {
    it->second.opensAt.reset();
  }
  it->second.newPerMinute = newPerMinute;
  changes_->notify();
}

void ActivityCenter::setLoginProblem(const std::string& serverID, std::optional<std::string> sentence) {
  std::lock_guard g(lock_);
  auto it = servers_.find(serverID);
  if (it != servers_.end()) it->second.loginProblem = std::move(sentence);
  changes_->notify();
}

void ActivityCenter::setServerCounts(const std::string& serverID, std::int64_t inUse,
                                     std::optional<std::int64_t> sharedLimit, std::optional<std::int64_t> downloadsInUse,
                                     std::optional<std::int64_t> headersInUse, bool headersWaiting) {
  std::lock_guard g(lock_);
  auto it = servers_.find(serverID);
  if (it == servers_.end()) return;
  auto& s = it->second;
  s.inUse = inUse;
  s.sharedLimit = sharedLimit;
  s.downloadsInUse = downloadsInUse;
  s.headersInUse = headersInUse;
  s.headersWaiting = headersWaiting;
  changes_->notify();
}

std::int64_t ActivityCenter::beginJob(std::string group, std::int64_t total) {
  std::lock_guard g(lock_);
  const auto id = ++nextJob_;
  jobs_[id] = Job{std::move(group), 0, total, 0, std::nullopt, std::nullopt};
  changes_->notify();
  return id;
}

void ActivityCenter::updateJob(std::int64_t id, std::int64_t scanned, std::int64_t total, std::int64_t rows,
                               std::optional<std::pair<double, double>> left, std::optional<std::string> note) {
  std::lock_guard g(lock_);
  // Looks the job up instead of using [], so an update that arrives after endJob does not bring
  // the job back.
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  auto& job = it->second;
  job.scanned = scanned;
  job.total = total;
  job.rows = rows;
  job.left = left;
  job.note = std::move(note);
  changes_->notify();
}

void ActivityCenter::endJob(std::int64_t id) {
  std::lock_guard g(lock_);
  jobs_.erase(id);
  changes_->notify();
}

void ActivityCenter::post(std::string text) {
  const auto now = clock_->now();
  std::lock_guard g(lock_);
  eventText_ = std::move(text);
  eventAt_ = now;
  changes_->notify();
}

void ActivityCenter::clearEvent(const std::string& text) {
  std::lock_guard g(lock_);
  // A newer event may have replaced the one the caller posted; comparing the text keeps that one.
  if (eventText_ && *eventText_ == text) eventText_.reset();
  changes_->notify();
}

ActivitySnapshot ActivityCenter::snapshot() {
  const auto now = clock_->now();
  std::lock_guard g(lock_);
  ActivitySnapshot snap;

  // Follows order_, since the map would list the servers sorted by id.
  for (const auto& id : order_) {
    auto it = servers_.find(id);
    if (it == servers_.end()) continue;
    const auto& s = it->second;
    ServerActivity a;
    a.id = id;
    a.name = s.config.name;
    a.kind = s.config.kind;
    a.inUse = s.inUse;
    a.limit = std::clamp(s.config.connections, 1, ServerConfig::mostConnections);
    a.sharedLimit = s.sharedLimit;
    a.loginProblem = s.loginProblem;
    // Rounded up, so 0.2 seconds left shows as 1 and 0 appears once the time is reached. The value
    // stays present at 0 until setOpening clears it, so waitsToOpen() remains true until then.
    if (s.opensAt) a.opensIn = static_cast<std::int64_t>(std::ceil(secondsOrZero(now, *s.opensAt)));
    a.newPerMinute = s.newPerMinute;
    a.downloadsInUse = s.downloadsInUse;
    a.headersInUse = s.headersInUse;
    a.headersWaiting = s.headersWaiting;
    snap.servers.push_back(std::move(a));
  }

  double headerLines = 0, groupLines = 0, articleBytes = 0;
  std::optional<double> quietest;
  for (auto& [id, entry] : slots_) {
    const auto& slot = *entry.slot;
    const auto doing = slot.doing();
    const auto counts = slot.counts();
    // Data may arrive after `now` was read; the difference would be negative and counts as 0.
    const double sinceData = secondsOrZero(slot.lastData(), now);

    // Each count through the one rate measure the program has, so that the totals here
    // and the speeds of the download rows agree; a rest between two snapshots is a stall
    // to it, not part of the first speed after it.
    const std::int64_t readings[5] = {counts.bytes, counts.articleBytes, counts.lines, counts.headerLines,
                                      counts.groupLines};
    double rates[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 5; ++i) {
      // The order of readings must match the meters in SlotEntry, as both are addressed by the
      // same index. Meters live in the entry and carry over from one snapshot to the next.
      entry.meters[i].add(now, readings[i]);
      rates[i] = entry.meters[i].rate(now);
    }

    ConnectionActivity c;
    c.id = id;
    c.serverID = slot.serverID();
    // The name stays empty when the slot's server was not added.
    if (auto s = servers_.find(slot.serverID()); s != servers_.end()) c.serverName = s->second.config.name;
    c.doing = doing;
    // A connection shows all its bytes, while the total below adds up article bytes, so the rows
    // need not sum to the total.
    c.bytesPerSecond = roundedRate(rates[0]);
    c.linesPerSecond = roundedRate(rates[2]);
    // A connection waiting for the keyring has asked the server nothing yet: no time since
    // data, and no part in the server's silence.
    if (doing.awaitsServer()) {
      c.secondsSinceData = static_cast<std::int64_t>(sinceData);
      c.stalled = sinceData >= stallAfter_;
      // Keeps the shortest wait, so one lively connection is enough to break the silence. With a
      // threshold of 15, waits of 20 and 3 seconds mark the first connection as stalled but leave
      // silentFor empty.
      quietest = quietest ? std::min(*quietest, sinceData) : sinceData;
    }
    articleBytes += rates[1];
    headerLines += rates[3];
    groupLines += rates[4];
    snap.connections.push_back(std::move(c));
  }
  // Sums are rounded after adding, so small speeds are not lost: three connections at 0.4 give 1.2
  // and show 1, though each alone would round to 0.
  snap.headersPerSecond = roundedRate(headerLines);
  snap.groupsPerSecond = roundedRate(groupLines);
  snap.bytesPerSecond = roundedRate(articleBytes);
  if (quietest && *quietest >= stallAfter_) snap.silentFor = static_cast<std::int64_t>(*quietest);

  for (const auto& [id, job] : jobs_) {
    HeaderJobActivity h;
    h.id = id;
    h.group = job.group;
    h.scanned = job.scanned;
    h.total = job.total;
    h.rows = job.rows;
    h.note = job.note;
    if (job.left) {
      const auto [lo, hi] = *job.left;
      // The middle of the estimate is rounded up and the range outwards, so the range covers the
      // estimate. From 10.2 to 15.5 seconds gives 13 left and a range of 10 to 16.
      h.secondsLeft = static_cast<std::int64_t>(std::ceil((lo + hi) / 2));
      h.leftRange = std::pair{static_cast<std::int64_t>(std::floor(lo)), static_cast<std::int64_t>(std::ceil(hi))};
    }
    snap.headerJobs.push_back(std::move(h));
  }

  // An expired event is hidden, not erased: at 19.9 seconds it is still shown, at 20 it is gone.
  // It stays stored until another text replaces it or clearEvent removes it.
  if (eventText_ && eventAt_ && secondsOrZero(*eventAt_, now) < eventShownSeconds) snap.event = eventText_;
  return snap;
}

Broadcast<ActivitySnapshot>::Subscription ActivityCenter::follow(asio::any_io_executor executor, CancelToken token,
                                                                 double interval) {
  auto feed = std::make_shared<Broadcast<ActivitySnapshot>>();
  // Subscribed before the loop is started, so the reader is in place for the first snapshot.
  auto subscription = feed->subscribe(Broadcast<ActivitySnapshot>::Mode::latest);
  // The lower bound keeps an interval of 0 or less from turning the loop into a busy one; it then
  // pauses 10 milliseconds.
  const auto pause = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(interval, 0.01)));
  asio::co_spawn(
      executor,
      [weak = weak_from_this(), feed, token, pause, clock = clock_]() -> Task<void> {
        std::optional<ActivitySnapshot> last;
        try {
          while (!token.cancelled()) {
            // The centre is held just for the snapshot and released before the coroutine suspends,
            // so a running feed does not keep it alive.
            auto self = weak.lock();
            if (!self) break;
            // Taken before the snapshot: a report that lands while the snapshot is computed then
            // still ends the wait below, where taking it afterwards would miss that report.
            const auto reported = self->changes_->next();
            auto snap = self->snapshot();
            self.reset();
            // Rest needs two equal snapshots in a row. The first one at rest is still published,
            // so the reader sees the final state; the second is skipped and the loop waits for a
            // report.
            const bool rest = snap.atRest() && last && snap == *last;
            if (!rest) feed->publish(snap);
            last = std::move(snap);
            if (rest) co_await reported.wait(token);
            else co_await clock->sleepFor(pause, token);
          }
        } catch (const Cancelled&) {
        }
        // Reached after a cancelled wait too, since Cancelled is caught above, so the reader
        // learns that the feed has ended.
        feed->finish();
      },
      asio::detached);
  return subscription;
}

}  // namespace plimsa
