#include "core/engine/Engine.h"

#include <pthread.h>

#include <mutex>
#include <set>
#include <thread>

#include "core/archive/read/ArchivePostOperations.h"
#include "core/article/ThumbnailStore.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/base/concurrency/Teardowns.h"
#include "core/base/concurrency/Timeout.h"
#include "core/db/DataFolder.h"
#include "core/db/Database.h"
#include "core/lists/ReadStore.h"
#include "core/download/DownloadEngine.h"
#include "core/net/credentials/ArchivePasswords.h"
#include "core/net/door/DoorError.h"
#include "core/net/door/DoorPolicy.h"
#include "core/net/PlimsaMessage.h"
#include "core/post/repair/RepairStep.h"
#include "core/post/PostProcessor.h"
#include "core/post/unpack/UnpackStep.h"

namespace plimsa {
namespace {

constexpr std::int64_t kRepairMemory = 536'870'912;
// How long the shut-down waits, after everything is closed, for the calls still under way.
constexpr std::chrono::seconds kCallsEndWait{5};

// The switched-on servers with a new id, in order; the first must be usable, later
// unusable ones are left out.
std::vector<ServerConfig> chooseServers(const std::vector<ServerConfig>& servers) {
  std::vector<ServerConfig> chosen;
  std::set<std::string> seen;
  for (const auto& server : servers) {
    if (!server.enabled) continue;
    if (!seen.insert(server.id).second) continue;
    std::optional<DoorError> problem;
    if (server.port < 1 || server.port > 65535) {
      problem = DoorError::portNotAllowed(server.port);
    } else if (!DoorPolicy::isUsableHostName(server.host)) {
      problem = DoorError::hostNameNotUsable(server.host);
    }
    if (problem) {
      if (chosen.empty()) throw *problem;
      continue;
    }
    chosen.push_back(server);
  }
  return chosen;
}

}  // namespace

namespace detail {

EngineThreads::EngineThreads(Executors::Sizes sizes)
    : executors_(std::make_unique<Executors>(sizes)),
      strandGuard_(strandContext_.get_executor()),
      strandThread_([this, set = executors_.get()] {
        pthread_setname_np(pthread_self(), "plimsa.engine");
        const Executors::Scope scope(set);
        strandContext_.run();
      }) {}

EngineThreads::~EngineThreads() {
  endStrandThread();
  executors_.reset();
}

void EngineThreads::endStrandThread() {
  if (!strandThread_.joinable()) return;
  strandGuard_.reset();
  strandContext_.stop();
  strandThread_.join();
}

}  // namespace detail

std::shared_ptr<Engine> Engine::make(EngineConfig config, std::shared_ptr<CredentialStore> credentials) {
  if (config.servers.empty()) throw PlimsaError::invalid(EngineWords::noServer);
  if (chooseServers(config.servers).empty()) throw PlimsaError::invalid(EngineWords::noServerOn);
  if (!credentials) credentials = std::make_shared<InMemoryCredentialStore>();
  // The last reference may go anywhere, also in a task on one of the engine's own threads
  // (a refresh's, a feed's): there the engine cannot end, since that joins the thread, and
  // it is handed to a thread that is none of its own.
  return std::shared_ptr<Engine>(new Engine(Private{}, std::move(config), std::move(credentials)), [](Engine* engine) {
    // The engine's pools, its strand's thread and the threads its parts started (its
    // library's among them, started inside the set's scope) all belong to its set.
    const Executors* set = Executors::ofThisThread();
    const bool own = (set && set == engine->executors_.get()) ||
                     std::this_thread::get_id() == engine->strandThread_.get_id();
    if (own) Teardowns::process().start([engine] { delete engine; });
    else delete engine;
  });
}

Engine::Engine(Private, EngineConfig config, std::shared_ptr<CredentialStore> credentials)
    : detail::EngineThreads(config.threads),
      Actor(strandContext_.get_executor()),
      config_(std::move(config)),
      activeServers_(chooseServers(config_.servers)),
      credentials_(std::move(credentials)),
      keepAwake_(config_.keepAwakeDuringFetch) {
  // Whatever the parts start without being handed an executor (the library's thread
  // among them) belongs to the engine's own set, which its shut-down ends.
  const Executors::Scope scope(executors_.get());
  try {
    if (!config_.clock) config_.clock = Clock::system();
    // The library's private folder and its "tmp", where SQLite puts its temporary files.
    DataFolder::prepare(config_.dataDirectory);
    db_ = std::make_shared<Database>((std::filesystem::path(config_.dataDirectory) / Database::kFileName).string());
    // Set before any work reaches the reader, whose thread reads them from then on.
    registries_ = std::make_shared<ArchiveRegistries>();
    db_->reader().sortRegistry = &registries_->sorts;
    db_->reader().titleRegistry = &registries_->titles;
    if (config_.prepareListWalks) {
      db_->reader().spawn([db = db_]() -> Task<void> {
        db->reader().prepareWalksAhead();
        co_return;
      });
    }
    activity_ = std::make_shared<ActivityCenter>(config_.stallAfter, config_.clock);
    traitsStore_ = ServerTraitsStore::open(config_.dataDirectory, executors_->offload());
    for (const auto& server : activeServers_) {
      auto settings = EngineSettings::pool(config_, server);
      settings.traits = traitsStore_->traitsFor(server);
      settings.credentials = credentials_;
      settings.activity = activity_;
      settings.clock = config_.clock;
      settings.executor = executors_->network();
      servers_.push_back({server, ConnectionPool::make(server, std::move(settings))});
    }
    pool_ = servers_.front().pool;
    postBox_ = std::make_shared<PostBox>();
    held_ = std::make_shared<HeldDownloads>();
    trash_ = EngineSettings::trash(config_);

    DownloadEngine::Settings download;
    download.tuning = EngineSettings::download(config_, pool_->maxConnections());
    download.activity = activity_;
    download.held = held_;
    download.onClosed = PostBox::closingCallback(postBox_);
    download.clock = config_.clock;
    download.network = executors_->network();
    download.work = executors_->work();
    download.blocking = executors_->offload();
    downloader_ = DownloadEngine::make(*db_, servers_, std::move(download));

    PostProcessor::Parts parts;
    parts.db = db_;
    parts.downloads = postDownloadsOf(downloader_);
    parts.activity = activity_;
    if (config_.testPostSteps) {
      parts.repair = config_.testPostSteps->repair;
      parts.unpack = config_.testPostSteps->unpack;
    } else {
      parts.repair = std::make_shared<RepairStep>(kRepairMemory, trash_);
      UnpackStep::Parts unpack;
      unpack.trash = trash_;
      // Read when a run plans, so a password saved meanwhile is tried too.
      unpack.savedPasswords = [credentials = credentials_] { return ArchivePasswords::list(*credentials); };
      parts.unpack = std::make_shared<UnpackStep>(std::move(unpack));
    }
    parts.held = held_;
    parts.clock = config_.clock;
    post_ = PostProcessor::make(executors_->work(), std::move(parts));
    postBox_->put(post_);

    DownloadUpkeep::Settings upkeep;
    upkeep.post.runTool = [weak = std::weak_ptr(post_)](PostOptions options, std::int64_t id) -> Task<bool> {
      auto post = weak.lock();
      if (!post) co_return false;
      co_return co_await post->runOnce(id, options);
    };
    upkeep.post.stop = [weak = std::weak_ptr(post_)](std::int64_t id) -> Task<void> {
      if (auto post = weak.lock()) co_await post->stop(id);
    };
    upkeep.trash = trash_;
    upkeep.pool = executors_->offload();
    upkeep.combineFault = config_.testCombineFault;
    upkeep_ = std::make_unique<DownloadUpkeep>(*db_, downloader_, std::move(upkeep));

    ThumbnailStore::Options thumbs;
    thumbs.clock = config_.clock;
    thumbs.executor = executors_->work();
    thumbs_ = ThumbnailStore::make(db_, servers_, (std::filesystem::path(config_.dataDirectory) / "card-pictures").string(),
                                   EngineSettings::cardPictures(config_), std::move(thumbs));
    // Stored-header removals and the archive side of list windows.
    removals_ = makeRemovals();
    archiveServices_ = makeArchiveServices();
    articles_ = makeArticles();
  } catch (...) {
    articles_.reset();
    thumbs_.reset();
    upkeep_.reset();
    post_.reset();
    downloader_.reset();
    servers_.clear();
    pool_.reset();
    executors_.reset();
    db_.reset();
    registries_.reset();
    throw;
  }
}

Engine::~Engine() {
  // An engine let go without its shut-down has it here, as shutdown(false) would: every call
  // has answered by now (each holds the engine until it does), and the tasks beside it (its
  // feeds among them, which close what their readers wait on) and the downloads' connections
  // end before the threads they use, where work dropped with its pool would never end and
  // keep what it holds. This runs on no thread of the engine's own (see make()), on a context
  // of its own.
  if (!closed_.exchange(true)) {
    asio::io_context own;
    std::exception_ptr failure;
    asio::co_spawn(own, shutDownOnce(false), [&failure](std::exception_ptr error) { failure = error; });
    own.run();
    if (failure) reportDetachedFailure(failure);
  }
  // Whatever a shut-down that failed left goes as before: the parts first, so that nothing
  // they hold runs on a stopped pool.
  life_.cancel();
  // The removals and the archive services share the card-picture store, which holds the
  // servers' pools: all of them go before the threads their connections belong to.
  removals_.reset();
  archiveServices_.reset();
  articles_.reset();
  thumbs_.reset();
  upkeep_.reset();
  post_.reset();
  if (postBox_) postBox_->put(nullptr);
  downloader_.reset();
  servers_.clear();
  pool_.reset();
  endStrandThread();
  // Nothing reads through the library's reader any more; its registries go before the
  // pools their builders may use.
  if (db_) {
    db_->reader().sortRegistry = nullptr;
    db_->reader().titleRegistry = nullptr;
  }
  registries_.reset();
  executors_.reset();
  db_.reset();
}

void Engine::throwIfClosed() const {
  if (closed_.load()) throw PlimsaError::invalid(EngineWords::shutDown);
}

std::string Engine::message(const std::exception& error) const { return plimsaMessage(error, &mainServer()); }
std::string Engine::message(const std::exception_ptr& error) const { return plimsaMessage(error, &mainServer()); }

ActivitySnapshot Engine::activityNow() const { return activity_->snapshot(); }

AsyncQueue<ActivitySnapshot> Engine::activity(CancelToken token) {
  AsyncQueue<ActivitySnapshot> queue(AsyncQueue<ActivitySnapshot>::Mode::latest);
  if (closed_.load()) {
    // A shut-down engine has no activity to follow: the stream ends at once.
    queue.close();
    return queue;
  }
  const auto source = linkedSource(token);
  detach([activity = activity_, clock = config_.clock, queue, source]() -> Task<void> {
    const auto token = source.token();
    std::optional<ActivitySnapshot> last;
    try {
      while (!token.cancelled()) {
        const auto reported = activity->changes().next();
        auto now = activity->snapshot();
        // A snapshot at rest that came twice cannot change until something is reported: the
        // feed waits for that instead of waking twice a second.
        const bool rest = last && now == *last && now.atRest();
        if (!last || now != *last) {
          queue.push(now);
          last = std::move(now);
        }
        if (rest) co_await reported.wait(token);
        else co_await clock->sleepFor(std::chrono::milliseconds(500), token);
      }
    } catch (const Cancelled&) {
    }
    queue.close();
  });
  return queue;
}

Task<CardPicture> Engine::cardPicture(std::int64_t set, bool allowFetch) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return CardPicture::later();
  auto thumbs = thumbs_;
  if (set < 0) {
    // A post that lives only in a header archive gets its picture as a library set: made
    // from the post when fetching is allowed, else only looked up.
    const auto unmade = allowFetch ? CardPicture::noPicture() : CardPicture::later();
    std::optional<std::int64_t> library;
    try {
      auto services = archiveServices_;
      const auto made = co_await ArchivePostOperations(*services).librarySetIDs({set}, allowFetch, false, false);
      if (const auto found = made.ids.find(set); found != made.ids.end()) library = found->second;
    } catch (const Cancelled&) {
      co_return CardPicture::later();
    } catch (...) {
      // A post the archive side cannot make into a set has no picture to show.
    }
    if (!library) co_return unmade;
    set = *library;
  }
  co_return co_await thumbs->picture(set, allowFetch);
}

Task<void> Engine::setCardPictureFetching(bool on) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  auto thumbs = thumbs_;
  co_await thumbs->setFetching(on);
}

Task<std::pair<std::int64_t, std::int64_t>> Engine::cardPictureCacheUse() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
  auto thumbs = thumbs_;
  const auto use = co_await thumbs->cacheUse();
  co_return std::pair{use.pictures, use.bytes};
}

Task<void> Engine::setListThresholds(std::optional<std::int64_t> keyed, std::optional<std::int64_t> posterWords) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  auto db = db_;
  co_await db->reader().setListThresholds(keyed, posterWords);
}

CancelSource Engine::linkedSource(CancelToken token) {
  CancelSource source(token);
  auto link = life_.token().onCancel([source] { source.cancel(); });
  std::lock_guard lock(detached_->lock);
  detached_->links.push_back(std::move(link));
  return source;
}

void Engine::detach(std::function<Task<void>()> body) {
  OneShot<void> ended;
  std::int64_t key = 0;
  {
    std::lock_guard lock(detached_->lock);
    key = detached_->next++;
    detached_->running.emplace(key, ended);
  }
  asio::co_spawn(
      executors_->work(), [body = std::move(body)]() mutable -> Task<void> { co_await body(); },
      [detached = detached_, ended, key](std::exception_ptr error) {
        {
          std::lock_guard lock(detached->lock);
          detached->running.erase(key);
        }
        ended.settle();
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const Cancelled&) {
          } catch (...) {
            reportDetachedFailure(std::current_exception());
          }
        }
      });
}

std::shared_ptr<Database> Engine::libraryIfOpen() const {
  if (closed_.load()) return nullptr;
  std::lock_guard lock(libraryLock_);
  return db_;
}

Task<void> Engine::shutdown(bool forGood) {
  const auto self = holdUntilAnswered();
  if (closed_.exchange(true)) {
    // Another call is shutting the engine down: this one returns when that one has.
    co_await shutDown_.wait();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await shutDownOnce(forGood);
  } catch (...) {
    failure = std::current_exception();
  }
  shutDown_.settle();
  // The shut-down reports nothing to its caller.
  if (failure) reportDetachedFailure(failure);
}

void Engine::beginShutdown() noexcept {
  std::lock_guard lock(closingLock_);
  if (life_.cancelled()) return;
  // The pools first: the cancellations below make cut-short answers end, and those must
  // find their connections closing rather than drained.
  for (const auto& server : servers_) server.pool->closeWithoutDraining();
  life_.cancel();
}

Task<void> Engine::shutDownOnce(bool forGood) {
  beginShutdown();
  // Removals stop first and keep their rows for the next start.
  co_await stopRemovals();
  // Tasks beside the engine (group lists, the downloads list, activity feeds) end first.
  std::vector<OneShot<void>> running;
  {
    std::lock_guard lock(detached_->lock);
    for (auto& [key, ended] : detached_->running) running.push_back(ended);
  }
  for (auto& ended : running) co_await ended.wait();

  co_await run([this, forGood]() -> Task<void> {
    co_await post_->close();
    co_await downloader_->shutdown();
    for (auto& server : servers_) co_await server.pool->closeAll(forGood);
    // What the servers taught last is written before the pools that would write it end.
    co_await Offload::run([store = traitsStore_](const Offload::CancelCheck&) { store->flush(); }, {},
                          executors_->offload());
    if (forGood) co_await db_->perform([](Database& db) { db.foldBeforeShutdown(); });
  });
  // Calls still under way were cut short above, and answer through the strand: its thread
  // ends only once they have, or a caller would never hear back. One that ignores all of
  // that does not hold the shut-down for long. The wait's timer runs on the engine's own
  // executor, so that nothing of it stays with the caller's.
  if (const auto drained = calls_.close(); !drained.settled()) {
    co_await runOn(executors_->work(), [drained, clock = config_.clock]() -> Task<void> {
      co_await endsWithin(kCallsEndWait, [drained](CancelToken token) { return drained.wait(token); }, clock);
    });
  }
  // The list windows are done with the engine's registries of archive order files; their
  // builders end before the pools they may use.
  co_await db_->reader().inspect([](ReadStore& reader) {
    reader.sortRegistry = nullptr;
    reader.titleRegistry = nullptr;
  });
  registries_.reset();

  // Off the engine's threads now: end the strand's thread, release the parts, destroy the
  // pools with the work they still held, then close the library (its thread ends with its
  // last owner).
  endStrandThread();
  removals_.reset();
  articles_.reset();
  thumbs_.reset();
  upkeep_.reset();
  postBox_->put(nullptr);
  post_.reset();
  downloader_.reset();
  servers_.clear();
  pool_.reset();
  executors_.reset();
  std::shared_ptr<Database> library;
  {
    std::lock_guard lock(libraryLock_);
    library = std::move(db_);
  }
  library.reset();
}

}  // namespace plimsa
