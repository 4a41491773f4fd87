// Executors: where the core's work runs.
//   network(): an io_context run by a few threads; sockets and timers live here, and
//              nothing that blocks (SQLite, fsync, libsecret, compression) may run on it.
//   work():    a pool for CPU and disk work (decoding, hashing, compression, sealing).
//   offload(): a pool for blocking work handed over by Offload::run.
//   landing(): a few threads for the strands of header fetches, which take in every answer
//              in turn (they write the archive, so never on network()): kept apart from
//              work(), where each step would wait behind the reading and packing that the
//              fetch itself hands out there, and the fetch would go at that waiting's pace.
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

#include "core/base/Processors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plimsa {

class Executors {
 public:
  struct Sizes {
    std::size_t network = 2, work = 2, offload = 2, landing = 2;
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
  asio::any_io_executor work() { return work_.context.get_executor(); }
  asio::any_io_executor offload() { return offload_.context.get_executor(); }
  asio::any_io_executor landing() { return landing_.context.get_executor(); }

  // Stops every pool and joins its threads; pending work is dropped.
  void stop();

 private:
  // One pool: a context run by threads that know their set.
  struct Pool {
    Pool(Executors* owner, std::size_t threads, const char* name);
    void stop();
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::vector<std::thread> threads;
  };
  Pool network_;
  Pool work_;
  Pool offload_;
  Pool landing_;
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
