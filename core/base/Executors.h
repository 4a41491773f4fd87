// Executors: where the core's work runs.
//   network(): an io_context run by a few threads; sockets and timers live here, and
//              nothing that blocks (SQLite, fsync, libsecret, compression) may run on it.
//   work():    a pool for CPU and disk work (decoding, hashing, compression, sealing).
//   offload(): a pool for blocking work handed over by Offload::run.
// Executors::shared() is the process-wide set, started on first use; tests may build their
// own. SerialThread is one dedicated thread, for an actor whose every call blocks (the
// library database owns one).
// Ending any of them is safe while other threads still wake coroutines on them: the
// context's CompletionGate makes its end wait for a wake-up under way and refuse later ones.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plimsa {

class Executors {
 public:
  struct Sizes {
    std::size_t network = 2, work = 2, offload = 2;
  };

  // Thread counts from the processors this process may run on; never fewer than 2 each.
  static Sizes defaultSizes();
  static std::size_t processorCount();

  explicit Executors(Sizes sizes = defaultSizes());
  ~Executors();
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;

  static Executors& shared();

  asio::any_io_executor network() { return network_.get_executor(); }
  asio::any_io_executor work() { return work_.get_executor(); }
  asio::any_io_executor offload() { return offload_.get_executor(); }

  // Stops every pool and joins its threads; pending work is dropped.
  void stop();

 private:
  asio::io_context network_;
  asio::executor_work_guard<asio::io_context::executor_type> networkGuard_;
  std::vector<std::thread> networkThreads_;
  asio::thread_pool work_;
  asio::thread_pool offload_;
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
