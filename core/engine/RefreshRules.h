// The small rules of the engine's header refreshes, kept apart so that each can be checked
// on its own: the refresh settings an EngineConfig gives, which failures are worth waiting
// out, how long each network wait lasts, the tunables of a refresh into an archive, and the
// reserve a fetch leaves free on a disk.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "core/db/RefreshRecords.h"
#include "core/engine/EngineConfig.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/library/RefreshConfig.h"

namespace plimsa::RefreshRules {

// The header-fetch fields of the engine's configuration, as a refresh reads them.
// The run reads and keys its lines on `work`.
RefreshConfig settings(const EngineConfig& config, asio::any_io_executor work = {});

// True only for the failures of a connection that a later try may not meet again: a
// refusal with 400, 502 or 503, a timeout, a garbled answer, a failed TLS handshake, an
// unknown host, nothing listening, a close before or after the greeting. A refused login
// is never one.
bool isNetworkFailure(const std::exception_ptr& error) noexcept;

// The seconds of the network wait after `attempt` earlier waits: the list walked up and
// held on its last element; 60 for an empty list; never below 0.
double networkDelay(const std::vector<double>& delays, std::int64_t attempt) noexcept;

// What a refresh into an archive asks of its fetch: up to 20 connections, 12 at the start,
// both bounded by the main pool's size (at least 1), the first retry delay of the
// configuration (5 s without one), only the given ranges, and no update pass.
ArchiveFetchOptions archiveOptions(int poolConnections, const std::vector<double>& retryDelays,
                                   std::vector<ArchiveStore::Range> only);

// The article numbers of the plan's record spans, held at the largest count past it.
std::int64_t recordNumbers(const RefreshPlan& plan) noexcept;

// Bytes to leave free on a volume of `total` bytes: 2 % of a large one, else 5 GB.
std::int64_t reserveFor(std::int64_t total) noexcept;

}  // namespace plimsa::RefreshRules
