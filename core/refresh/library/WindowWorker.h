// windowWorker: one header connection's loop in a running library refresh. It asks the
// window board for its next step, fetches the window it is given on its own connection and
// reports the outcome back. It decides what an error means: a silent window is asked again
// elsewhere, a lost or timed-out connection is retried after the board's delay, anything
// else ends the whole refresh. It stands aside without a connection while its number is at
// or above the connection target, and gives its connection back when the pool wants it for
// a more important party. It posts the short sentences the activity panel shows.
#pragma once

#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Task.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/library/WindowBoard.h"

namespace plimsa {

struct WindowWorkerSetup {
  std::shared_ptr<WindowBoard> board;
  std::string group;
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<ActivityCenter> activity;  // none: nothing is posted
  std::string serverName;                    // named in one sentence
  double readTimeout = 60;                   // named in one sentence
  std::string party;                         // the run's party at the pool
  double drainSeconds = 8;
  std::shared_ptr<Clock> clock;
  asio::any_io_executor work;  // where the window's lines are read and keyed
};

// Returns when the board says done, the worker's ask was given up, acquiring failed, a
// fatal error ended the refresh, or the token was cancelled. Never throws: its errors end
// up on the board, and every way out tells the board once that the worker ended.
Task<void> windowWorker(WindowWorkerSetup setup, int number, CancelToken token);

// Whether a failed ask is worth asking again on another connection.
bool isRetryableFetchError(const std::exception_ptr& error) noexcept;

}  // namespace plimsa
