/*
 * Keeps one entry per server key and lets pools read or change it from different threads. Readers
 * get copies, while changes go through one template that holds the lock from lookup to storing
 * back, so two pools never lose each other's update. A pool prunes old openings before it counts
 * them, notes each new one, and reports refusals as a halved pace, a hold or a count of working
 * connections.
 */
#include "core/net/pool/ConnectionMemory.h"

#include <algorithm>

#include "core/base/text/Decimal.h"

namespace plimsa {

std::string ConnectionMemory::key(const ServerConfig& server) {
  return server.id + "|" + server.host + "|" + decimal(server.port);
}

// The lock is not recursive, so f must not call back into this memory. f works on a copy; if it
// throws, the stored entry stays as it was.
template <class F>
auto ConnectionMemory::change(const std::string& key, F f) {
  std::lock_guard g(lock_);
  auto it = entries_.find(key);
  Entry e = it == entries_.end() ? Entry{} : it->second;
  if constexpr (std::is_void_v<decltype(f(e))>) {
    f(e);
    entries_[key] = std::move(e);
  } else {
    // The result is taken before e is moved away. An unknown key gains a stored entry here, even
    // from prune.
    auto result = f(e);
    entries_[key] = std::move(e);
    return result;
  }
}

ConnectionMemory::Entry ConnectionMemory::entry(const std::string& key) const {
  std::lock_guard g(lock_);
  auto it = entries_.find(key);
  return it == entries_.end() ? Entry{} : it->second;
}

bool ConnectionMemory::knows(const std::string& key) const {
  std::lock_guard g(lock_);
  return entries_.count(key) > 0;
}

std::optional<std::int64_t> ConnectionMemory::workingConnections(const ServerConfig& server) const {
  return entry(key(server)).works;
}

std::optional<std::int64_t> ConnectionMemory::slowerPace(const ServerConfig& server) const {
  return entry(key(server)).pace;
}

ConnectionMemory::Entry ConnectionMemory::prune(const std::string& key, TimePoint now, const PoolSettings& pool) {
  return change(key, [&](Entry& e) {
    // An opening exactly one window old is dropped: with 60 s, one of 59.9 s still counts.
    std::erase_if(e.opened, [&](TimePoint t) { return now - t >= pool.window; });
    return e;
  });
}

void ConnectionMemory::noteOpening(const std::string& key, TimePoint at) {
  change(key, [&](Entry& e) { e.opened.push_back(at); });
}

void ConnectionMemory::forgetOpening(const std::string& key, TimePoint at) {
  change(key, [&](Entry& e) {
    // Takes out a single match, the newest. std::next(it).base() turns the reverse iterator into a
    // forward one on the same element.
    auto it = std::find(e.opened.rbegin(), e.opened.rend(), at);
    if (it != e.opened.rend()) e.opened.erase(std::next(it).base());
  });
}

std::optional<std::int64_t> ConnectionMemory::slowDown(const std::string& key, TimePoint now, const PoolSettings& pool) {
  return change(key, [&](Entry& e) -> std::optional<std::int64_t> {
    // Several openings refused in one burst halve the pace only once.
    if (now < e.holdUntil) return std::nullopt;
    std::int64_t p = std::min(e.pace.value_or(pool.newPerWindow), pool.newPerWindow);
    // From 24 the pace goes 12, 6, 3, 2 and stays at 2; with newPerWindow 1 the min below makes it
    // 1.
    p = p < 4 ? 2 : p / 2;
    e.pace = std::min(p, pool.newPerWindow);
    e.holdUntil = now + std::chrono::duration_cast<Clock::Duration>(pool.slowDown);
    return e.pace;
  });
}

void ConnectionMemory::holdAtLeast(const std::string& key, TimePoint now, const PoolSettings& pool) {
  change(key, [&](Entry& e) {
    // The max keeps a longer hold already running.
    e.holdUntil = std::max(e.holdUntil, now + std::chrono::duration_cast<Clock::Duration>(pool.fullWait));
  });
}

std::int64_t ConnectionMemory::countFull(const std::string& key) {
  return change(key, [](Entry& e) { return ++e.fullTimes; });
}

void ConnectionMemory::setWorks(const std::string& key, std::int64_t works, TimePoint fullUntil) {
  change(key, [&](Entry& e) {
    e.works = works;
    e.fullUntil = fullUntil;
  });
}

void ConnectionMemory::raiseWorks(const std::string& key, std::int64_t works) {
  change(key, [&](Entry& e) { e.works = works; });
}

void ConnectionMemory::forgetFull(const std::string& key) {
  change(key, [](Entry& e) {
    e.works.reset();
    // Pace and holdUntil stay, since they concern speed and not the number of connections.
    e.fullUntil = distantPast();
    e.fullTimes = 0;
  });
}

}  // namespace plimsa
