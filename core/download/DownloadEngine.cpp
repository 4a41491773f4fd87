/*
 * Wires the parts of the download engine together and runs one detached crew for each generation
 * the scheduler hands out. The constructor builds the assembler, scheduler, decode gate and backup
 * health into a context that each crew receives as a copy. start asks the scheduler to activate a
 * download and keeps a OneShot for the new crew; shutdown stops the downloads, waits for those
 * OneShots and closes the scheduler last.
 */
#include "core/download/DownloadEngine.h"

#include "core/db/GoneMarks.h"
#include "core/download/Assembler.h"
#include "core/download/BackupHealth.h"
#include "core/download/DecodeGate.h"

#include <algorithm>

namespace plimsa {

std::shared_ptr<DownloadEngine> DownloadEngine::make(Database& db, std::vector<ServerRuntime> servers,
                                                     Settings settings) {
  return std::make_shared<DownloadEngine>(db, std::move(servers), std::move(settings));
}

DownloadEngine::DownloadEngine(Database& db, std::vector<ServerRuntime> servers, Settings settings)
    : Actor(settings.network ? settings.network : Executors::current().network()),
      held_(settings.held ? settings.held : std::make_shared<HeldDownloads>()),
      network_(settings.network ? settings.network : Executors::current().network()) {
  const auto work = settings.work ? settings.work : Executors::current().work();
  const auto blocking = settings.blocking ? settings.blocking : Executors::current().offload();
  const auto clock = settings.clock ? settings.clock : Clock::system();

  auto assembler = std::make_shared<Assembler>(db, work, blocking);
  std::vector<std::int64_t> keys;
  // Keys are built in server order, so position i in serverKeys matches lane i, and before servers
  // is moved into the context below.
  for (const auto& server : servers) keys.push_back(GoneMarks::serverKey(server.config.id));
  SegmentScheduler::Settings scheduling;
  scheduling.tuning = settings.tuning;
  // Keeps one lane even for an empty server list.
  scheduling.laneCount = std::max<int>(1, static_cast<int>(servers.size()));
  scheduling.serverKeys = std::move(keys);
  scheduling.onClosed = std::move(settings.onClosed);
  scheduling.clock = clock;
  scheduling.blocking = blocking;
  auto scheduler = std::make_shared<SegmentScheduler>(network_, db, assembler, std::move(scheduling));

  context_.db = &db;
  context_.servers = std::move(servers);
  context_.assembler = std::move(assembler);
  context_.scheduler = std::move(scheduler);
  // The decoder count is read before the next line moves tuning away.
  context_.gate = std::make_shared<DecodeGate>(settings.tuning.decoders);
  context_.tuning = std::move(settings.tuning);
  // Shares its clock with the scheduler, so a clock given in the settings drives both.
  context_.health = std::make_shared<BackupHealth>(clock);
  context_.activity = std::move(settings.activity);
  context_.clock = clock;
  context_.work = work;
  context_.buffers = std::make_shared<DecodeBuffers>();
  context_.stats = std::make_shared<DownloadStats>();
}

// A held download is left alone before the scheduler hears of it. When activate gives no
// generation there is no new crew to start, so the call simply ends.
Task<void> DownloadEngine::start(std::int64_t download) {
  co_await run([self = shared_from_this(), download]() -> Task<void> {
    if (self->held_->contains(download)) co_return;
    const auto generation = co_await self->context_.scheduler->activate(download);
    if (!generation) co_return;
    OneShot<void> ended;
    self->crews_.push_back(ended);
    // start returns without waiting for the crew. The crew works on its own copies of the context
    // and executor and does not hold the engine itself.
    asio::co_spawn(
        self->network_,
        [generation = *generation, context = self->context_, network = self->network_,
         ended]() -> Task<void> {
          // A failure is reported and goes no further, so that ended settles either way; otherwise
          // shutdown would wait for this crew without end.
          try {
            co_await runCrew(generation, context, network);
          } catch (...) {
            reportDetachedFailure(std::current_exception());
          }
          ended.settle();
        },
        asio::detached);
  });
}

// Forwards straight to the scheduler, outside the engine's own actor, and does not wait for the
// crew to end.
Task<void> DownloadEngine::stop(std::int64_t download, DownloadState state, std::optional<std::string> message,
                                bool force, std::optional<double> drain) {
  co_await context_.scheduler->stop(download, state, std::move(message), force, drain);
}

Task<void> DownloadEngine::shutdown() {
  co_await run([self = shared_from_this()]() -> Task<void> {
    const auto ids = co_await self->context_.scheduler->order();
    // A drain of 0.0 leaves running parts no time to finish, and the state queued lets a later run
    // take the downloads up again.
    for (const auto id : ids) co_await self->context_.scheduler->stop(id, DownloadState::queued, std::nullopt, false, 0.0);
    // The list is taken after the stops, so it includes crews added while they were running.
    auto crews = std::move(self->crews_);
    self->crews_.clear();
    for (const auto& crew : crews) co_await crew.wait();
    // Comes last because crews go on using the scheduler until they end.
    self->context_.scheduler->close();
  });
}

}  // namespace plimsa
