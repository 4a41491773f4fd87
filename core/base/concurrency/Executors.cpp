#include "core/base/concurrency/Executors.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/prefer.hpp>
#include <asio/require.hpp>
#include <asio/execution.hpp>

#include <algorithm>
#include <atomic>

namespace plimsa {

Executors::Sizes Executors::defaultSizes() {
  const auto cpus = processorCount();
  Sizes sizes;
  sizes.network = std::max<std::size_t>(2, cpus / 4);
  sizes.work = std::max<std::size_t>(2, cpus);
  sizes.offload = std::max<std::size_t>(2, cpus / 2);
  sizes.landing = std::max<std::size_t>(2, cpus / 4);
  return sizes;
}

namespace {
// The set the calling thread belongs to.
thread_local Executors* threadSet = nullptr;
// How often current() answered the process-wide set for a thread of no set.
std::atomic<std::uint64_t> fallbacks{0};
}  // namespace

// Hands work over to a growing pool's context and tells the pool, so that a thread is added
// when none is free for it. Every property is the context executor's own; work that runs at
// once on the calling thread of the pool (dispatch from inside it) is not counted.
template <class Inner>
class Executors::Growing {
 public:
  Growing(Pool* pool, Inner inner) noexcept : pool_(pool), inner_(std::move(inner)) {}

  template <class Property, class = std::enable_if_t<asio::can_query<const Inner&, Property>::value>>
  decltype(auto) query(const Property& property) const noexcept {
    return asio::query(inner_, property);
  }
  template <class Property, class = std::enable_if_t<asio::can_require<const Inner&, Property>::value>>
  auto require(const Property& property) const {
    auto next = asio::require(inner_, property);
    return Growing<std::decay_t<decltype(next)>>(pool_, std::move(next));
  }
  template <class Property, class = std::enable_if_t<asio::can_prefer<const Inner&, Property>::value>>
  auto prefer(const Property& property) const {
    auto next = asio::prefer(inner_, property);
    return Growing<std::decay_t<decltype(next)>>(pool_, std::move(next));
  }

  template <class Function>
  void execute(Function f) const {
    if (asio::query(inner_, asio::execution::blocking) == asio::execution::blocking.possibly &&
        inner_.running_in_this_thread()) {
      asio::execution::execute(inner_, std::move(f));
      return;
    }
    Pool* pool = pool_;
    pool->handed();
    asio::execution::execute(inner_, [pool, f = std::move(f)]() mutable {
      struct Done {
        Pool* pool;
        ~Done() {
          // The last one wakes a rest() waiting for them all; with none waiting that is a load.
          if (pool->inFlight.fetch_sub(1) == 1) pool->inFlight.notify_all();
        }
      } done{pool};
      f();
    });
  }

  friend bool operator==(const Growing& a, const Growing& b) noexcept {
    return a.pool_ == b.pool_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const Growing& a, const Growing& b) noexcept { return !(a == b); }

 private:
  Pool* pool_;
  Inner inner_;
};

Executors::Pool::Pool(Executors* set, std::size_t count, const char* poolName, std::size_t floor,
                      std::chrono::steady_clock::duration rest, std::function<void()> back)
    : context(static_cast<int>(count)),
      guard(context.get_executor()),
      owner(set),
      name(poolName),
      most(count),
      least(floor == 0 ? count : std::clamp<std::size_t>(floor, 1, count)),
      restAfter(rest),
      handBack(std::move(back)) {
  std::lock_guard hold(lock);
  while (live < least) spawn();
}

std::list<std::thread> Executors::Pool::takeEnded() {
  std::list<std::thread> ended;
  for (auto it = threads.begin(); it != threads.end();) {
    const auto next = std::next(it);
    if (std::find(gone.begin(), gone.end(), it->get_id()) != gone.end()) ended.splice(ended.end(), threads, it);
    it = next;
  }
  gone.clear();
  return ended;
}

void Executors::Pool::spawn() {
  // Threads that ended at rest have returned, or are returning, from their loop.
  for (auto& thread : takeEnded()) thread.join();
  ++live;
  threads.emplace_back([this] {
    pthread_setname_np(pthread_self(), name);
    threadSet = owner;
    loop();
  });
}

namespace {
// Set by the rest() of a growing pool on the thread it asks to end.
thread_local bool restAsked = false;
}  // namespace

void Executors::Pool::loop() {
  if (least == most) {
    context.run();
    return;
  }
  for (;;) {
    const std::size_t ran = context.run_one_for(restAfter);
    if (context.stopped()) return;
    if (ran != 0 && !restAsked) continue;
    restAsked = false;
    {
      std::lock_guard hold(lock);
      if (stopping) return;
      // A thread ends only while the others are enough for every task handed over: one handed
      // just as this thread stopped waiting would otherwise wait for a thread of its own.
      if (!keeping && live > least && inFlight.load() < live) {
        --live;
        gone.push_back(std::this_thread::get_id());
        // The last thread above the floor: the work that grew the pool is over, and what it
        // freed stays with the allocator unless it is handed back. That is done once this
        // thread has exited, by a thread that stays: its thread-local buffers (encoders'
        // contexts among them) are freed only after its loop has returned.
        if (live == least && handBack) asio::post(context, [this] { settle(); });
        ended.notify_all();
        break;
      }
    }
  }
}

void Executors::Pool::settle() {
  std::list<std::thread> ended;
  {
    std::lock_guard hold(lock);
    ended = takeEnded();
  }
  for (auto& thread : ended) thread.join();
  handBack();
}

void Executors::Pool::keepThreads() {
  std::list<std::thread> ended;
  {
    std::lock_guard hold(lock);
    keeping = true;
    ended = takeEnded();
  }
  for (auto& thread : ended) thread.join();
}

void Executors::Pool::handed() {
  const std::size_t tasks = inFlight.fetch_add(1) + 1;
  if (least == most) return;
  // A thread is free for the new task when the threads outnumber the other tasks handed
  // over and not ended. A task ending meanwhile can only leave one thread more than needed.
  const auto freeFor = [&] {
    const std::size_t threads = live.load();
    return threads >= most || threads >= tasks;
  };
  if (freeFor()) return;
  std::lock_guard hold(lock);
  if (stopping || freeFor()) return;
  spawn();
}

void Executors::Pool::rest() {
  // Tasks that ran count until they have returned: a later count of threads then sees no
  // thread added for them.
  for (std::size_t left = inFlight.load(); left != 0; left = inFlight.load()) inFlight.wait(left);
  std::unique_lock hold(lock);
  if (least == most || stopping || keeping) return;
  for (std::size_t i = least; i < live; ++i) asio::post(context, [] { restAsked = true; });
  ended.wait(hold, [&] { return stopping || live <= least; });
}

std::size_t Executors::Pool::threadCount() {
  std::lock_guard hold(lock);
  return live;
}

void Executors::Pool::stop() {
  std::list<std::thread> all;
  {
    std::lock_guard hold(lock);
    stopping = true;
    all.swap(threads);
    ended.notify_all();
  }
  guard.reset();
  context.stop();
  for (auto& thread : all) thread.join();
}

Executors::Executors(Sizes sizes)
    : network_(this, std::max<std::size_t>(2, sizes.network), "plimsa-net"),
      work_(this, std::max<std::size_t>(2, sizes.work), "plimsa-work", sizes.floor, sizes.restAfter, sizes.handBack),
      offload_(this, std::max<std::size_t>(2, sizes.offload), "plimsa-offload", sizes.floor, sizes.restAfter,
               sizes.handBack) {
  for (std::size_t i = 0; i < std::max<std::size_t>(2, sizes.landing); ++i) {
    landings_.push_back(std::make_unique<Pool>(this, 1, "plimsa-landing"));
  }
}

asio::any_io_executor Executors::landing() {
  const std::size_t next = nextLanding_.fetch_add(1, std::memory_order_relaxed);
  return landings_[next % landings_.size()]->context.get_executor();
}

Executors::~Executors() { stop(); }

asio::any_io_executor Executors::work() {
  return Growing<asio::io_context::executor_type>(&work_, work_.context.get_executor());
}

asio::any_io_executor Executors::offload() {
  return Growing<asio::io_context::executor_type>(&offload_, offload_.context.get_executor());
}

std::size_t Executors::workThreads() { return work_.threadCount(); }
std::size_t Executors::offloadThreads() { return offload_.threadCount(); }

void Executors::rest() {
  work_.rest();
  offload_.rest();
}

void Executors::keepThreads() {
  work_.keepThreads();
  offload_.keepThreads();
}

void Executors::stop() {
  if (stopped_) return;
  stopped_ = true;
  network_.stop();
  work_.stop();
  offload_.stop();
  for (auto& landing : landings_) landing->stop();
}

Executors& Executors::shared() {
  // Never destroyed: detached tasks may still hold its executors while the process exits.
  static auto* executors = new Executors();
  // But a thread of it that has just ended at rest may still be running its thread-locals'
  // destructors (encoders' contexts among them), and the process ending under them leaves
  // their records half freed: the exit waits for those threads, and no other ends meanwhile.
  static const struct KeptAtExit {
    ~KeptAtExit() { executors->keepThreads(); }
  } keptAtExit;
  return *executors;
}

Executors* Executors::ofThisThread() noexcept { return threadSet; }

Executors& Executors::current() {
  if (threadSet) return *threadSet;
  fallbacks.fetch_add(1, std::memory_order_relaxed);
  return shared();
}

std::uint64_t Executors::sharedFallbacks() noexcept { return fallbacks.load(std::memory_order_relaxed); }

Executors::Scope::Scope(Executors* executors) noexcept : previous_(threadSet) { threadSet = executors; }

Executors::Scope::~Scope() { threadSet = previous_; }

SerialThread::SerialThread(std::string name)
    : context_(1), guard_(context_.get_executor()), thread_([this, name = std::move(name), set = threadSet] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Work it hands on without a given executor goes to its creator's set.
        threadSet = set;
        context_.run();
      }) {}

SerialThread::~SerialThread() {
  guard_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace plimsa
