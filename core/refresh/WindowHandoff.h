// One window ask on a connection that a window worker holds, brought back as exactly one
// outcome. The worker makes a WindowHandoff and runs two tasks beside each other: the
// reader, which selects the group, asks the window's overview and reads the answer in
// batches, and the silence watch, which ends the ask when no byte has arrived for the
// window's silence deadline. Cancelling the worker settles the handoff too. Whoever
// settles first decides the outcome; the others only clean up: a reader that lost (or
// stopped for a cancelled ask) drains the rest of the answer and gives the connection back
// to the pool itself.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/concurrency/OneShot.h"
#include "core/net/nntp/ByteTally.h"
#include "core/net/nntp/OverviewTally.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/refresh/FetchedWindow.h"

namespace plimsa {

// The window stayed silent past its deadline.
class WindowSilence final : public Error {
 public:
  WindowSilence() : Error("The news server sent nothing on one connection for too long.") {}
};

struct WindowResult {
  enum class Kind { fetched, failed, abandoned };
  Kind kind = Kind::abandoned;
  std::optional<FetchedWindow> fetched;
  std::exception_ptr error;

  static WindowResult ofFetched(FetchedWindow result) { return {Kind::fetched, std::move(result), nullptr}; }
  static WindowResult ofFailure(std::exception_ptr error) { return {Kind::failed, std::nullopt, std::move(error)}; }
  static WindowResult ofAbandoned() { return {}; }
};

class WindowHandoff {
 public:
  // True for the first settlement, false for every later one. Any thread.
  bool settle(WindowResult result, bool abandoned);
  // Waits for the outcome and takes it (once).
  Task<WindowResult> outcome();

  bool settled() const;
  bool abandoned() const;
  bool readerLeft() const;
  void markReaderLeft();

 private:
  mutable std::mutex lock_;
  bool settled_ = false;
  bool abandoned_ = false;
  bool readerLeft_ = false;
  std::optional<WindowResult> pending_;
  OneShot<void> ready_;
};

struct WindowRead {
  static constexpr std::size_t kBatchBytes = 524288;

  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool plain = false;   // ask uncompressed overview
  bool again = false;   // shown as a repeated ask
  std::string group;
  std::shared_ptr<NNTPClient> client;
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<WindowHandoff> handoff;
  double drainSeconds = 8;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<OverviewTally> tally;  // hears the answer's lines as they come, when given
};

// The reader: never throws and is never cancelled; it ends by itself. When its own outcome
// was taken the worker keeps the connection; otherwise the reader drains and releases it.
Task<void> readWindow(WindowRead read);

// The silence watch both header fetchers run beside a window ask: it looks at a
// connection's received-byte count on the injected clock and returns true once the count has
// not moved for `deadline` seconds, so the deadline counts from the last byte received, not
// from the ask, and a slow but steady trickle never counts as silence. False when the token
// was cancelled first. Never throws.
Task<bool> watchSilence(std::shared_ptr<ByteTally> received, double deadline, std::shared_ptr<Clock> clock,
                        CancelToken token);

// The same watch for a window worker's handoff: settles it with a WindowSilence once the
// connection fell silent, and then closes the connection. Ends when the token is cancelled.
Task<void> watchSilence(std::shared_ptr<WindowHandoff> handoff, std::shared_ptr<ByteTally> received,
                        std::shared_ptr<NNTPClient> client, double deadline, std::shared_ptr<Clock> clock,
                        CancelToken token);

// How long the watch sleeps between two looks for a deadline.
double silenceCheckInterval(double deadline);

}  // namespace plimsa
