/*
 * Turns configuration, errors and disk sizes into the values a refresh works with; the functions
 * share no state and can be called in any order.
 */
#include "core/engine/RefreshRules.h"

#include "core/net/ArticleNumbers.h"

#include <algorithm>

#include "core/net/door/DoorError.h"
#include "core/platform/DiskSpace.h"

namespace plimsa::RefreshRules {

RefreshConfig settings(const EngineConfig& config, asio::any_io_executor work) {
  RefreshConfig r;
  r.work = std::move(work);
  // This assigns only the HeaderFetchTuning part of the result. A setting outside that part needs
  // a line of its own below, or it keeps its default.
  static_cast<HeaderFetchTuning&>(r) = config;
  r.readTimeout = config.nntp.readTimeout;
  r.dataDirectory = config.dataDirectory;
  r.freeSpace = config.freeSpace;
  r.clock = config.clock;
  return r;
}

bool isNetworkFailure(const std::exception_ptr& error) noexcept {
  // Rethrowing a null exception_ptr is undefined, so it is ruled out first.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    using K = DoorError::Kind;
    switch (e.kind()) {
      case K::refused:
        // A refusal is worth waiting out only with these three codes; with another code it counts
        // as final.
        return e.code() == 400 || e.code() == 502 || e.code() == 503;
      case K::timeout:
      case K::protocolError:
      case K::tlsFailed:
      case K::hostNotFound:
      case K::notRunning:
      case K::closedWithoutGreeting:
      case K::closed:
        return true;
      default:
        return false;
    }
  } catch (...) {
    // Anything but a door error is not the network's.
    return false;
  }
}

double networkDelay(const std::vector<double>& delays, std::int64_t attempt) noexcept {
  if (delays.empty()) return 60;
  const auto last = static_cast<std::int64_t>(delays.size()) - 1;
  // With delays 5, 15 and 60, attempt 0 gives 5 and attempt 7 gives 60; a negative attempt also
  // gives the first.
  const double delay = delays[static_cast<std::size_t>(std::clamp<std::int64_t>(attempt, 0, last))];
  return delay > 0 ? delay : 0;
}

ArchiveFetchOptions archiveOptions(int poolConnections, const std::vector<double>& retryDelays,
                                   std::vector<ArchiveStore::Range> only) {
  ArchiveFetchOptions options;
  // A pool of 30 gives at most 20 connections and 12 at the start, a pool of 8 gives 8 and 8, and
  // a pool of 0 gives 1 and 1.
  options.maxConnections = std::clamp(poolConnections, 1, 20);
  options.startConnections = std::clamp(poolConnections, 1, 12);
  options.retryDelay = retryDelays.empty() ? 5 : retryDelays.front();
  options.only = std::move(only);
  options.update = false;
  return options;
}

std::int64_t reserveFor(std::int64_t total) noexcept {
  // A disk of exactly largeDisk bytes already counts as large.
  return total > DiskSpace::largeDisk - 1 ? total / 50 : DiskSpace::fixedReserve;
}

std::int64_t recordNumbers(const RefreshPlan& plan) noexcept {
  std::int64_t n = 0;
  for (const auto& span : plan.spans)
    if (span.record) n = ArticleNumbers::add(n, ArticleNumbers::count(span.lo, span.hi));
  return n;
}

}  // namespace plimsa::RefreshRules
