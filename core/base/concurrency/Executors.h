// Executors: where the core's work runs.
//   network(): an io_context run by a few threads; sockets and timers live here, and
//              nothing that blocks (SQLite, fsync, libsecret, compression) may run on it.
//   work():    a pool for CPU and disk work (decoding, hashing, compression, sealing).
//   offload(): a pool for blocking work handed over by Offload::run.
//   landing(): a few threads for the strands of header fetches, which take in every answer
//              in turn. They are the archives' writer threads: a fetch's landing stages into
//              its archive's index.sqlite and fdatasyncs its packs there, the one strand that
//              may block (so never on network(), and nothing else runs on them). Kept apart from
//              work(), where each step would wait behind the reading and packing that the
//              fetch itself hands out there, and the fetch would go at that waiting's pace.
//              Each thread runs a context of its own, and each call hands out the next one:
//              a fetch's steps then stay on one thread, where on a context shared by two
//              every step handed on woke the other thread (a futex wake and wait each: on a
//              virtual machine, a fifth of a short fetch's processor time went to such
//              wake-ups).
// Each set owns its threads and ends them when it is stopped or destroyed: an engine builds
// its own set and ends it with its shut-down. Executors::current() is the set of the calling
// thread: a thread of one of the set's pools, or one started while a Scope of the set was
// open (an engine's strand, its library's thread). Code that is not handed an executor uses
// the current set, so work an engine's parts start stays on the engine's threads. A thread
// of no set gets Executors::shared(), the process-wide set for code outside any engine,
// started on first use and never stopped; an engine never asks for it, and
// sharedFallbacks() counts the asks, so that a test can tell. SerialThread is one dedicated
// thread, for an
// actor whose every call blocks (the library database owns one).
// Ending any of them is safe while other threads still wake coroutines on them: the
// context's CompletionGate makes its end wait for a wake-up under way and refuse later ones.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/base/IdleMemory.h"
#include "core/base/Processors.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plimsa {

class Executors {
 public:
  struct Sizes {
    std::size_t network = 2, work = 2, offload = 2, landing = 2;
    // The work and offload pools run this many threads at rest (fewer when they are smaller)
    // and grow to their size while work waits for a thread; a thread above the floor that
    // has waited restAfter for work ends.
    std::size_t floor = 2;
    std::chrono::steady_clock::duration restAfter = std::chrono::seconds(5);
    // Run on a thread of the pool once a pool that grew is back at its floor and the threads
    // that ended have exited, their thread-local memory freed: the work that grew it is over,
    // and what it freed goes back to the system (tests count the calls).
    std::function<void()> handBack = IdleMemory::trimFree;
  };

  // Thread counts from the processors this process may run on; never fewer than 2 each.
  static Sizes defaultSizes();
  // The processors this process may run on (Processors.h), for code that holds the executors.
  static std::size_t processorCount() { return plimsa::processorCount(); }

  explicit Executors(Sizes sizes = defaultSizes());
  ~Executors();
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  static Executors& shared();
  // The set of the calling thread; the process-wide set for a thread of none.
  static Executors& current();
  // The set of the calling thread, or none.
  static Executors* ofThisThread() noexcept;
  // How often current() has answered the process-wide set, for a thread of no set.
  static std::uint64_t sharedFallbacks() noexcept;

  // Makes a set the calling thread's own until the scope ends, so that the threads started
  // meanwhile (a SerialThread, an engine's strand) belong to it too.
  class Scope {
   public:
    explicit Scope(Executors* executors) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Executors* previous_;
  };

  asio::any_io_executor network() { return network_.context.get_executor(); }
  asio::any_io_executor work();
  asio::any_io_executor offload();
  asio::any_io_executor landing();

  // Stops every pool and joins its threads; pending work is dropped.
  void stop();

  // The threads of the work and offload pools now.
  std::size_t workThreads();
  std::size_t offloadThreads();
  // Ends the threads of the work and offload pools above their floor now, as waiting
  // restAfter does, and waits for them: each ends once the work it runs is done (tests).
  void rest();
  // For the process's end while the pools stay (the shared set): from now on no thread of
  // the work and offload pools ends at rest (rest() returns at once), and those that have
  // ended are joined, their thread-locals' destructors run.
  void keepThreads();

 private:
  // The executor of a growing pool: hands work over to the pool's context, telling the pool.
  template <class Inner>
  class Growing;
  // One pool: a context run by threads that know their set. A growing pool starts with its
  // floor of threads and adds one, up to its size, whenever work is handed to it while no
  // thread is free for it.
  struct Pool {
    Pool(Executors* owner, std::size_t threads, const char* name, std::size_t floor = 0,
         std::chrono::steady_clock::duration restAfter = {}, std::function<void()> handBack = {});
    void stop();
    void rest();
    std::size_t threadCount();
    // Work handed over: a thread is added when none is free for it.
    void handed();
    void spawn();  // under lock
    void loop();
    // The threads that ended at rest, taken out of `threads`; under lock.
    std::list<std::thread> takeEnded();
    // Joins the threads that ended at rest, then hands memory back; on a thread of the pool.
    void settle();
    // For the process's end while the pool stays: no thread ends at rest any more, and those
    // that have are joined.
    void keepThreads();
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    Executors* owner;
    const char* name;
    std::size_t most;
    std::size_t least;  // the floor; equal to most for a pool of fixed size
    std::chrono::steady_clock::duration restAfter;
    std::function<void()> handBack;
    std::mutex lock;
    std::condition_variable ended;
    std::list<std::thread> threads;
    std::vector<std::thread::id> gone;  // threads that ended at rest, not joined yet
    std::atomic<std::size_t> live{0};  // changed under lock
    bool stopping = false;
    bool keeping = false;  // no thread ends at rest
    // Handed over and not ended, waiting or running: one count, so that no task is ever
    // between two counts when a thread is sought for the next one.
    std::atomic<std::size_t> inFlight{0};
  };
  Pool network_;
  Pool work_;
  Pool offload_;
  // One single-threaded pool each, handed out in turn.
  std::vector<std::unique_ptr<Pool>> landings_;
  std::atomic<std::size_t> nextLanding_{0};
  bool stopped_ = false;
};

class SerialThread {
 public:
  explicit SerialThread(std::string name);
  ~SerialThread();
  SerialThread(const SerialThread&) = delete;
  SerialThread& operator=(const SerialThread&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  bool runningInThisThread() { return context_.get_executor().running_in_this_thread(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace plimsa
