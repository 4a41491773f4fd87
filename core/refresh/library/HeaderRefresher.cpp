/*
 * Turns a refresh request into spans of article numbers and hands them to a RefreshRun. Planning
 * borrows one pooled connection, asks the server for the group's lowest and highest number, saves
 * them in the library and loads the ranges already held, from a ready archive or else from the
 * database. Each mode then picks its bounds, with probes on the same connection turning dates into
 * numbers, and mostly adds just the parts not yet stored. The connection goes back to the pool
 * before the plan is returned, so a run starts without it. Arithmetic on numbers and dates that
 * come from outside goes mostly through ArticleNumbers.
 */
#include "core/base/Clock.h"
#include "core/refresh/library/HeaderRefresher.h"

#include <algorithm>
#include <chrono>

#include "core/base/PlimsaError.h"
#include "core/net/door/DoorError.h"
#include "core/refresh/ArticleProbes.h"
#include "core/db/Coverage.h"
#include "core/refresh/library/RefreshRun.h"

namespace plimsa {
namespace {

namespace N = ArticleNumbers;

constexpr std::int64_t kDay = 86400;

// n days (at least one) in seconds.
std::int64_t daysOf(std::int64_t n) { return N::multiply(std::max<std::int64_t>(n, 1), kDay); }

// What the planner knows while it works out the spans of one mode.
struct Planning {
  std::int64_t group = 0;
  std::int64_t L = 0;  // the lowest number the server offers (at least 1)
  std::int64_t H = 0;  // the highest
  std::int64_t F = 0;  // the lowest stored number, L when nothing is stored
  // Must be ascending by lo, because F is taken from the front range.
  std::vector<ArticleRange> stored;
  // Unix seconds, read once, so that all dates of one plan count from the same moment.
  std::int64_t now = 0;
  std::vector<RefreshSpan> spans;

  // The parts of a...b that nothing stored covers, as new spans.
  void uncovered(std::int64_t a, std::int64_t b) {
    // Callers clamp their bounds without checking the order, so a reversed pair means there is
    // nothing to fetch. With 40 to 60 stored, 30 to 80 gives 30 to 39 and 61 to 80.
    if (a > b) return;
    for (const auto& range : uncoveredSpans(a, b, stored)) spans.push_back({range.lo, range.hi, true});
  }
};

}  // namespace

void checkGroupName(const std::string& name) {
  // The length is given because a view built from the bare literal would end at the NUL and leave
  // it out of the search.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) throw DoorError::lineNotAllowed();
}

HeaderRefresher::HeaderRefresher(std::shared_ptr<Database> db, std::shared_ptr<ConnectionPool> pool,
                                 RefreshConfig config, std::shared_ptr<ActivityCenter> activity,
                                 ArchiveRanges archiveRanges)
    : db_(std::move(db)),
      pool_(std::move(pool)),
      config_(std::move(config)),
      activity_(std::move(activity)),
      archiveRanges_(std::move(archiveRanges)) {}

Task<RefreshPlan> HeaderRefresher::plan(std::int64_t group, RefreshMode mode, CancelToken token) const {
  return planTask(*this, group, mode, std::move(token));
}

Task<HeaderProgress> HeaderRefresher::refresh(std::int64_t group, RefreshMode mode, Progress progress,
                                              CancelToken token) const {
  return refreshTask(*this, group, mode, std::move(progress), std::move(token));
}

Task<HeaderProgress> HeaderRefresher::run(GroupRow group, RefreshPlan plan, Progress progress, CancelToken token) const {
  return runTask(*this, std::move(group), std::move(plan), std::move(progress), std::move(token));
}

// Static with `self` by value, so the coroutine's frame owns the refresher; a member coroutine
// would keep just a pointer to an object that may be gone when it resumes.
Task<RefreshPlan> HeaderRefresher::planTask(HeaderRefresher self, std::int64_t group, RefreshMode mode,
                                            CancelToken token) {
  auto& db_ = self.db_;
  auto& pool_ = self.pool_;
  auto row = co_await db_->perform([group](Database& db) { return db.group(group); });
  if (!row) throw PlimsaError::notFound("group");
  // Checked before a connection is taken, so a refused name costs no pool slot.
  checkGroupName(row->name);

  bool retried = false;
  for (;;) {
    auto client = co_await pool_->acquire(std::nullopt, ConnectionPool::Priority::normal, false, std::nullopt, token);
    const auto traits = client->traits();
    // Read before planning, because the failed attempt itself may switch compression off; the
    // change from on to off is what allows a second try.
    const bool compressedWasOn = !NNTPClient::compressedOverviewSwitchedOff() && !traits->xzverOff();
    // The error is carried out of the handler because a catch block cannot co_await, and the
    // connection has to be released whether planning worked or not.
    std::exception_ptr error;
    std::optional<RefreshPlan> plan;
    try {
      plan = co_await self.planOn(client, *row, mode, token);
    } catch (...) {
      error = std::current_exception();
    }
    co_await pool_->release(client);
    if (!error) co_return std::move(*plan);
    // A server that garbled its compressed answer is planned once more, uncompressed.
    const bool protocol = DoorError::kindOf(error) == DoorError::Kind::protocolError;
    const bool compressedOffNow = NNTPClient::compressedOverviewSwitchedOff() || traits->xzverOff();
    // The second try needs all four: the first attempt, a protocol error, compression on before it
    // and off after it. Otherwise the same request would go out under the same conditions.
    // `retried` limits the loop to two rounds.
    if (retried || !protocol || !compressedWasOn || !compressedOffNow) std::rethrow_exception(error);
    retried = true;
  }
}

Task<RefreshPlan> HeaderRefresher::planOn(std::shared_ptr<NNTPClient> client, GroupRow group, RefreshMode mode,
                                          CancelToken token) const {
  const std::string server = pool_->server().id;
  // Article numbers have meaning on one server alone, so the library is told whose numbering
  // applies before any ranges are read.
  co_await db_->perform([server](Database& db) { db.useNumberingServer(server); });
  // A connection that selected the group a moment ago (the group was just added) has the
  // answer; one an earlier refresh planned from is asked again. The archive fetch of this
  // refresh takes over the answer planned from here.
  std::optional<GroupInfo> fresh = client->groupJustAnswered(group.name, NNTPClient::groupAnswerFresh, true);
  if (!fresh) fresh = co_await client->group(group.name, token);
  client->groupAnswerPlanned();
  // However the plan ends, its probes leave the answer planned from as the connection's last.
  struct ProbesDone {
    std::shared_ptr<NNTPClient> client;
    // The connection's command count before the first probe. The destructor passes it on after an
    // early return or an exception as well.
    std::int64_t since;
    ~ProbesDone() { client->probesKeptGroupAnswer(since); }
  } probesDone{client, client->commandsSent()};
  const GroupInfo info = *fresh;
  const std::int64_t id = group.id;
  co_await db_->perform([info, id](Database& db) {
    // Saved before any probing, so the new bounds stay in the library even when the plan fails
    // later or turns out empty.
    Statement& s = db.prepared("UPDATE groups SET low=?, high=?, count_est=? WHERE id=?");
    s.bind({info.low, info.high, info.count, id});
    s.run();
  });

  Planning p;
  p.group = id;
  // An empty group may answer 0 for both bounds. That gives L = 1 and H = 0, which ends the
  // planning below with no spans.
  p.L = std::max<std::int64_t>(info.low, 1);
  p.H = info.high;
  p.now = unixSeconds();
  // No value means there is no ready archive and the database's ranges count. A present but empty
  // list is an archive that holds nothing, so all numbers count as missing.
  std::optional<std::vector<ArticleRange>> archived;
  if (archiveRanges_) archived = co_await archiveRanges_(id);
  if (archived) {
    p.stored = std::move(*archived);
    std::sort(p.stored.begin(), p.stored.end(), [](const ArticleRange& a, const ArticleRange& b) { return a.lo < b.lo; });
  } else {
    for (const auto& [lo, hi] : co_await db_->perform([id](Database& db) { return db.fetchedRanges(id); }))
      p.stored.push_back({lo, hi});
  }

  RefreshPlan plan;
  plan.groupID = id;
  plan.mode = mode;
  if (p.H < p.L) co_return plan;
  p.F = p.stored.empty() ? p.L : p.stored.front().lo;

  ArticleProbes probes(client, token);
  // This and the helpers below are coroutines that capture planOn's locals by reference, so each
  // must be awaited before planOn ends.
  const auto liveLow = [&](std::int64_t lo, std::int64_t hi) -> Task<std::int64_t> {
    co_return co_await probes.liveLow(lo, hi);
  };
  // The date before the numbers from `from` on: the first dated line there, else the
  // group's oldest set, else now.
  const auto dateAt = [&](std::int64_t from, std::int64_t to) -> Task<std::int64_t> {
    if (auto date = co_await probes.firstDate(from, to)) co_return *date;
    if (auto oldest = co_await db_->perform([id](Database& db) { return db.oldestDate(id); })) co_return *oldest;
    co_return p.now;
  };
  // The amount sets a window of numbers, not a count of missing headers: with H = 1000, the newest
  // 100 means 901 to 1000, and what is already stored there is taken out. Amounts below 1 count as
  // 1.
  const auto fetchAmount = [&](const FetchAmount& amount) -> Task<void> {
    switch (amount.kind) {
      case FetchAmount::Kind::newest:
        p.uncovered(std::max(p.L, N::add(N::subtract(p.H, std::max<std::int64_t>(amount.count, 1)), 1)), p.H);
        break;
      case FetchAmount::Kind::everything:
        p.uncovered(std::max(co_await liveLow(p.L, p.H), p.L), p.H);
        break;
      case FetchAmount::Kind::days: {
        const auto since = N::subtract(p.now, daysOf(amount.count));
        p.uncovered(std::max(co_await probes.numberNear(since, p.L, p.H, false), p.L), p.H);
        break;
      }
    }
  };
  // The numbers below `below` (exclusive) by an amount: older headers.
  const auto olderAmount = [&](const FetchAmount& amount, std::int64_t below) -> Task<void> {
    // `below` itself stays out: with below = 500, 100 older numbers are 400 to 499.
    const std::int64_t top = below - 1;
    switch (amount.kind) {
      case FetchAmount::Kind::newest:
        p.uncovered(std::max(p.L, N::subtract(below, std::max<std::int64_t>(amount.count, 1))), top);
        break;
      case FetchAmount::Kind::everything:
        p.uncovered(std::max(co_await liveLow(p.L, top), p.L), top);
        break;
      case FetchAmount::Kind::days: {
        // Older days count back from the date at the boundary, not from now, so repeated requests
        // keep moving back. The date is looked for in at most 200 numbers, from `below` upwards.
        const auto date = co_await dateAt(below, std::min(N::add(below, 199), p.H));
        const auto s = co_await probes.numberNear(N::subtract(date, daysOf(amount.count)), p.L, top, false);
        p.uncovered(std::max(s, p.L), top);
        break;
      }
    }
  };

  using Kind = RefreshMode::Kind;
  switch (mode.kind) {
    case Kind::days: {
      std::int64_t s = std::max(p.L, co_await probes.numberNear(N::subtract(p.now, daysOf(mode.first)), p.L, p.H, false));
      // The cap can move the start up but never down: with H = 5000 and a cap of 1000, the span
      // starts at 4001 or later, however many days were asked for.
      if (config_.daysArticleCap)
        s = std::max(s, N::add(N::subtract(p.H, std::max<std::int64_t>(*config_.daysArticleCap, 1)), 1));
      p.uncovered(s, p.H);
      break;
    }
    case Kind::fetch:
      co_await fetchAmount(mode.amount);
      break;
    case Kind::olderBy:
      // With nothing stored there is no lowest header to go back from, so the amount is fetched as
      // a plain request. When F has already reached L, the plan stays empty.
      if (p.stored.empty()) {
        co_await fetchAmount(mode.amount);
      } else if (p.L < p.F) {
        co_await olderAmount(mode.amount, p.F);
      }
      break;
    case Kind::dateRange: {
      const std::int64_t from = mode.first, to = mode.second;
      if (to < from) break;
      const auto a = co_await probes.numberNear(from, p.L, p.H, false);
      // Searches for the second after `to`, so that headers dated exactly `to` still fall inside
      // the range.
      const auto b = co_await probes.numberNear(N::add(to, 1), p.L, p.H, true);
      // b is the first number past the range, so the span ends one before it, though never before
      // a. A b at H counts as no later header: with a = 100 and H = 500, b = 180 gives 100 to 179,
      // and b = 500 gives 100 to 500.
      const std::int64_t e = b < p.H ? std::max(b - 1, a) : p.H;
      p.uncovered(std::max(a, p.L), e);
      break;
    }
    // Clamped to what the server offers. A range wholly outside ends up reversed and adds nothing.
    case Kind::articleRange:
    case Kind::fillGap:
      p.uncovered(std::max(p.L, mode.first), std::min(mode.second, p.H));
      break;
    case Kind::olderFrom: {
      // The upper limit is H + 1 because the boundary is exclusive: from 9999 with H = 1000, B is
      // 1001 and the span can still reach 1000. At B = L there is nothing older.
      const std::int64_t B = std::min(std::max(mode.first, p.L), N::add(p.H, 1));
      if (p.L < B) co_await olderAmount(mode.amount, B);
      break;
    }
    case Kind::goToDate: {
      const auto s = std::max(co_await probes.firstNumber(mode.first, p.L, p.H), p.L);
      p.uncovered(s, std::min(N::add(s, std::max<std::int64_t>(config_.goToDateCount, 1) - 1), p.H));
      // Set even when the whole span is already stored, so a plan without spans still says where
      // the date was found.
      plan.landedAt = s;
      break;
    }
    case Kind::newerFrom: {
      // The given number itself is taken as known, so the span starts one after it. When that lies
      // past H there is nothing newer.
      const std::int64_t M = std::max(p.L, N::add(mode.first, 1));
      if (p.H < M) break;
      switch (mode.amount.kind) {
        case FetchAmount::Kind::newest:
          p.uncovered(M, std::min(N::add(M, std::max<std::int64_t>(mode.amount.count, 1) - 1), p.H));
          break;
        case FetchAmount::Kind::everything:
          p.uncovered(M, p.H);
          break;
        case FetchAmount::Kind::days: {
          const std::int64_t x = mode.first;
          // The days count from the date of the starting number: first looked for in the 200
          // numbers ending at x, then in the library, and as a last resort taken as now.
          std::optional<std::int64_t> date = co_await probes.firstDate(std::max(p.L, N::subtract(x, 199)), x);
          if (!date) date = co_await db_->perform([id, x](Database& db) { return db.rangeHiDate(id, x); });
          const std::int64_t d = date.value_or(p.now);
          const auto b = co_await probes.numberNear(N::add(N::add(d, daysOf(mode.amount.count)), 1), M, p.H, true);
          // The same end rule as for a date range: stop one before b, but take H as well when b
          // reached it.
          const std::int64_t e = b < p.H ? std::max(b - 1, M) : p.H;
          p.uncovered(M, e);
          break;
        }
      }
      break;
    }
    case Kind::newest:
      p.uncovered(std::max(p.L, N::add(N::subtract(p.H, std::max<std::int64_t>(config_.newestCount, 1)), 1)), p.H);
      break;
    case Kind::older:
      // Nothing below F is stored, so the span needs no comparison with the stored ranges. With F
      // = 5000 and a count of 1000 it is 4000 to 4999. Without stored ranges F equals L and
      // nothing is added.
      if (p.L < p.F)
        p.spans.push_back({std::max(p.L, N::subtract(p.F, std::max<std::int64_t>(config_.newestCount, 1))), p.F - 1, true});
      break;
    case Kind::update: {
      std::optional<std::int64_t> X;
      // The highest stored number, or none when nothing is stored. All ranges are compared because
      // the list is ordered by lo, not by hi.
      for (const auto& range : p.stored) X = X ? std::max(*X, range.hi) : range.hi;
      // Starts at the lowest stored number, so an update does not reach back to older headers; the
      // older modes do that.
      const auto candidates = uncoveredSpans(std::max(p.L, p.F), p.H, p.stored);
      for (const auto& c : candidates) {
        // A negative limit turns the filling of small gaps off.
        const bool small =
            config_.smallGapLimit >= 0 && ArticleNumbers::count(c.lo, c.hi) <= config_.smallGapLimit;
        // Missing numbers above X are new and always taken; gaps below it just when small. With
        // 100 to 200 and 210 to 300 stored and H = 350, 301 to 350 is taken, and the nine numbers
        // 201 to 209 only if the limit is 9 or more. With nothing stored, every candidate is
        // taken.
        if (!X || c.lo > *X || small) p.spans.push_back({c.lo, c.hi, true});
      }
      // Numbers that once answered empty are asked again, unless stored since.
      std::vector<ArticleRange> kept = p.stored;
      // The spans just chosen count as covered too, so an empty range inside one of them is not
      // fetched twice.
      for (const auto& span : p.spans) kept.push_back({span.lo, span.hi});
      std::sort(kept.begin(), kept.end(), [](const ArticleRange& a, const ArticleRange& b) { return a.lo < b.lo; });
      const auto empties = co_await db_->perform([id](Database& db) { return db.emptyRanges(id); });
      for (const auto& [e1, e2] : empties) {
        for (const auto& part : uncoveredSpans(std::max(e1, p.L), std::min(e2, p.H), kept))
          p.spans.push_back({part.lo, part.hi, true});
      }
      // Counts the gaps that no single chosen span holds completely. It runs before the cap trims
      // the spans, so what the cap drops shows up in leftForLater and not here.
      for (const auto& c : candidates) {
        const bool inside = std::any_of(p.spans.begin(), p.spans.end(),
                                        [&](const RefreshSpan& s) { return s.lo <= c.lo && c.hi <= s.hi; });
        if (!inside) ++plan.gapsLeft;
      }
      if (config_.daysArticleCap) {
        auto trimmed = trimSpans(p.spans, std::max<std::int64_t>(*config_.daysArticleCap, 1));
        p.spans = std::move(trimmed.kept);
        plan.leftForLater = trimmed.dropped;
      }
      // Tells whether the dropped numbers are few enough for the small-gap rule of a later update:
      // 500 dropped with a limit of 1000 is reachable. With that rule off, it is true just when
      // nothing was dropped.
      plan.leftReachable = config_.smallGapLimit >= 0 ? plan.leftForLater <= config_.smallGapLimit
                                                      : plan.leftForLater == 0;
      // Reads the last stored numbers again: with X = 1000 and a count of 50, 951 to 1000. The
      // false flag keeps them out of the fetch job, and adding them after the trimming keeps them
      // from using up the cap. When the server's range ends below that window, nothing is added.
      if (config_.rescanCount > 0 && X) {
        const std::int64_t lo = std::max(N::add(N::subtract(*X, config_.rescanCount), 1), p.L);
        const std::int64_t hi = std::min(*X, p.H);
        if (lo <= hi) p.spans.push_back({lo, hi, false});
      }
      break;
    }
  }
  plan.spans = newestFirst(p.spans);
  // Includes the rescan span, so this total can be larger than the one stored with the fetch job.
  for (const auto& span : plan.spans) plan.total = N::add(plan.total, N::count(span.lo, span.hi));
  co_return plan;
}

Task<HeaderProgress> HeaderRefresher::refreshTask(HeaderRefresher self, std::int64_t group, RefreshMode mode,
                                                  Progress progress, CancelToken token) {
  auto row = co_await self.db_->perform([group](Database& db) { return db.group(group); });
  if (!row) throw PlimsaError::notFound("group");
  // Planning has given its connection back by the time this returns, so the run can have it for
  // its workers.
  auto plan = co_await planTask(self, group, mode, token);
  co_return co_await runTask(self, std::move(*row), std::move(plan), std::move(progress), token);
}

Task<HeaderProgress> HeaderRefresher::runTask(HeaderRefresher self, GroupRow group, RefreshPlan plan, Progress progress,
                                              CancelToken token) {
  // Checked again because run() takes a group row straight from its caller, without passing
  // through planTask.
  checkGroupName(group.name);
  // Lives in this coroutine's frame, so it outlasts the awaited run and is destroyed on every way
  // out, including an exception.
  RefreshRun run(self, std::move(group), std::move(plan), std::move(progress), std::move(token));
  co_return co_await run.run();
}

}  // namespace plimsa
