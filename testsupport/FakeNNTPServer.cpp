// Lifecycle, admission, reading and closing of the built-in news server, and its scripting
// and counter interface. The answers to commands are in FakeNNTPServerAnswers.cpp.
#include "testsupport/FakeNNTPServerImpl.h"

#include "core/base/concurrency/Actor.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"

#include <openssl/ssl.h>

#include <pthread.h>
#include <time.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>

namespace plimsa::testsupport {

namespace {

// Each connection runs on its own strand, so these threads serve different connections in parallel
// while one connection's coroutines never run at the same time. State kept in Conn therefore needs
// no lock; what connections and callers share in Impl is guarded by `lock`.
constexpr int kThreads = 4;
// How long closeConn waits for the peer to close its side before the linger timer closes the
// socket anyway.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kReadSize = 65536;
// Rough memory a queued line costs besides its text, so empty lines cannot pile up for free.
constexpr std::size_t kPendingLineCost = 64;

// What admitConnection decided about a new socket. It is handed on to serveConnection as a plain
// int and compared with these names there.
enum Outcome { admitted = 0, full = 1, tooFastOutcome = 2 };

// Uncaught errors inside the server's coroutines are bugs: say so instead of losing them.
void reportFailure(std::exception_ptr error) {
  // co_spawn calls this handler when a coroutine ends, also when it ends normally; the pointer is
  // then null and there is nothing to report.
  if (error) reportDetachedFailure(error);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

// A TLS server context from the identity, or none when it cannot be used.
std::optional<asio::ssl::context> makeTlsContext(const FakeNNTPServer::TlsIdentity& identity) {
  try {
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.set_options(asio::ssl::context::default_workarounds |
                        asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                        asio::ssl::context::single_dh_use);
    // Raises the floor to TLS 1.2, beyond what the options above rule out. A context that cannot
    // hold to that is given up.
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
      return std::nullopt;
    }
    context.use_certificate_chain(asio::buffer(identity.certificatePem));
    context.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
    // The certificate and the key are loaded separately, so each can be valid on its own and still
    // not belong together. This finds the mismatch here instead of in every later handshake.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) return std::nullopt;
    return context;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- Conn --------------------------------------------------------------------------------

Conn::Conn(FakeNNTPServer::Impl& server, Strand strand, std::uint64_t id)
    : server(server),
      strand(strand),
      id(id),
      socket(strand),
      wake(strand),
      parking(strand),
      linger(strand) {}

// Hides from readLines whether the connection is TLS. Failures come back in `error` instead of
// being thrown, and a read can deliver bytes and an error together, so callers look at both.
Awaitable<std::size_t> Conn::readSome(asio::mutable_buffer into, std::error_code& error) {
  if (tls) {
    auto [ec, n] = co_await tls->async_read_some(into, useTuple);
    error = ec;
    co_return n;
  }
  auto [ec, n] = co_await socket.async_read_some(into, useTuple);
  error = ec;
  co_return n;
}

Awaitable<bool> Conn::write(asio::const_buffer bytes) {
  co_return co_await write(std::vector<asio::const_buffer>{bytes});
}

// Sends the buffers in order as one write and returns false once the connection is closed or the
// write fails. The buffers only point at the caller's bytes, which must live until the await ends.
// Writes on one connection must not overlap, as asio allows one composed write on a stream at a
// time.
Awaitable<bool> Conn::write(std::vector<asio::const_buffer> buffers) {
  if (closed) co_return false;
  std::error_code error;
  writing = true;
  if (tls) {
    auto [ec, n] = co_await asio::async_write(*tls, buffers, useTuple);
    error = ec;
  } else {
    auto [ec, n] = co_await asio::async_write(socket, buffers, useTuple);
    error = ec;
  }
  writing = false;
  lastActive = server.clock->now();
  // A failed write closes the connection here, so callers only have to stop when they get false.
  if (error) {
    server.closeConn(*this);
    co_return false;
  }
  {
    std::lock_guard guard(server.lock);
    // Counts bytes as handed to the stream, before any TLS overhead, and only after the whole
    // write succeeded. A write that fails partway adds nothing.
    for (const auto& buffer : buffers) server.written += static_cast<std::int64_t>(buffer.size());
  }
  co_return true;
}

// Waits on the server's clock until `when`, and returns false if the connection was closed before
// or during the wait, so the caller gives up its answer. The time stands in `heldUntil` for the
// length of the wait, which is how answersHeld sees it.
Awaitable<bool> Conn::sleepUntil(std::chrono::steady_clock::time_point when) {
  if (closed) co_return false;
  bool cancelled = false;
  std::multiset<std::chrono::steady_clock::time_point>::iterator held;
  {
    std::lock_guard guard(server.lock);
    // A multiset, because several connections may wait for the same instant. Erasing through the
    // iterator removes just this entry, where erasing by value would remove all equal ones.
    held = server.heldUntil.insert(when);
  }
  try {
    // closeConn cancels `closing`, which ends this wait early with Cancelled. It is caught here so
    // that the entry in `heldUntil` is taken out on that path too.
    co_await server.clock->sleepUntil(when, closing.token());
  } catch (const Cancelled&) {
    cancelled = true;
  }
  {
    std::lock_guard guard(server.lock);
    server.heldUntil.erase(held);
  }
  // Both are checked: the clock may reach `when` first and the connection still be closed before
  // this coroutine runs again.
  co_return !cancelled && !closed;
}

Awaitable<bool> Conn::sleep(Seconds seconds) {
  // Scripts give seconds as doubles; keep them within what a timer can hold.
  double value = seconds.count();
  // Written as a negated comparison so that NaN becomes 0 along with negative values.
  if (!(value > 0)) value = 0;
  // 1e7 seconds is about 115 days, or 1e16 nanoseconds, which fits a 64-bit count. Infinity ends
  // up here as well.
  value = std::min(value, 1e7);
  auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(value));
  co_return co_await sleepUntil(server.clock->now() + wait);
}

// ---- bounded records (under the lock) -----------------------------------------------------

void FakeNNTPServer::Impl::logLine(std::string line, std::uint64_t connection) {
  // Both logs drop their oldest entry before taking a new one, so neither grows past
  // `recordsKept`. The line is copied into the first log and moved into the second, and that order
  // matters. The caller must hold `lock`.
  if (log.size() == FakeNNTPServer::recordsKept) log.pop_front();
  if (connectionLog.size() == FakeNNTPServer::recordsKept) connectionLog.pop_front();
  connectionLog.push_back({static_cast<int>(connection), line});
  log.push_back(std::move(line));
}

// Counts one body answer, in total and per message ID, with `lock` held by the caller.
// `bodyCountOrder` lists each known ID once, in order of first request, so the ID first seen
// longest ago is dropped when there are too many. A dropped ID that is asked for again starts at
// 1, while `bodyTotal` keeps counting.
void FakeNNTPServer::Impl::countAnswer(const std::string& messageID) {
  ++bodyTotal;
  auto [entry, added] = bodyCounts.try_emplace(messageID, 0);
  ++entry->second;
  if (!added) return;
  bodyCountOrder.push_back(messageID);
  if (bodyCountOrder.size() > FakeNNTPServer::recordsKept) {
    bodyCounts.erase(bodyCountOrder.front());
    bodyCountOrder.pop_front();
  }
}

void FakeNNTPServer::Impl::noteConnection(std::chrono::system_clock::time_point at) {
  if (connectTimes.size() == FakeNNTPServer::recordsKept) connectTimes.pop_front();
  connectTimes.push_back(at);
}

// ---- Impl lifecycle ----------------------------------------------------------------------

FakeNNTPServer::Impl::Impl(std::shared_ptr<Clock> clock)
    : listenerStrand(asio::make_strand(io)), clock(clock ? std::move(clock) : Clock::system()) {
  // Keeps io.run() from returning while there is nothing to do, as before start() is called.
  // shutdown releases it.
  work.emplace(io.get_executor());
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this] {
      // Named, so that profiles and processor-time counts tell the server from its clients.
      pthread_setname_np(pthread_self(), "plimsa-server");
      for (;;) {
        // An exception that leaves a handler also leaves run(). It is reported and the thread goes
        // back into run(), so one failure does not cost the server a thread.
        try {
          io.run();
          return;
        } catch (...) {
          reportFailure(std::current_exception());
        }
      }
    });
  }
}

FakeNNTPServer::Impl::~Impl() { shutdown(); }

// Closes the acceptor, ends the connections, then joins the threads. The destructors of
// FakeNNTPServer and Impl both call it; the second call finds `threads` empty and returns. It must
// not run on one of the server's own threads, which cannot join itself.
void FakeNNTPServer::Impl::shutdown() {
  if (threads.empty()) return;
  // Every connection is closed on its strand and its coroutines run to their end before
  // the threads stop: a wait cut short by destroying the io_context could keep a
  // connection (and its socket) alive for good.
  asio::post(listenerStrand, [this] {
    std::error_code ignored;
    if (acceptor) acceptor->close(ignored);
  });
  // The loop looks at the same connections every few milliseconds; this set makes sure that each
  // gets its closing work posted once.
  std::set<std::uint64_t> told;
  // Taken from the real steady clock and not from `clock`, which a test may move by hand and so
  // might never reach the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<std::shared_ptr<Conn>> remaining;
    {
      std::lock_guard guard(lock);
      for (auto it = everyConn.begin(); it != everyConn.end();) {
        // `everyConn` holds weak pointers, so an entry that no longer locks belongs to a
        // connection whose coroutines and handlers have all let go of it. Refused and lingering
        // connections are found here too, which `live` would miss.
        if (auto conn = it->second.lock()) {
          remaining.push_back(std::move(conn));
          ++it;
        } else {
          it = everyConn.erase(it);
        }
      }
    }
    if (remaining.empty() || std::chrono::steady_clock::now() >= deadline) break;
    for (auto& conn : remaining) {
      if (!told.insert(conn->id).second) continue;
      asio::post(conn->strand, [conn] {
        // For a connection that is already closed this does nothing, but the steps after it still
        // cut its linger short and close the socket, so shutdown need not sit out `kLinger`.
        conn->server.closeConn(*conn);
        conn->closing.cancel();
        conn->linger.cancel();
        conn->wake.cancel();
        conn->parking.cancel();
        std::error_code ignored;
        conn->socket.close(ignored);
      });
    }
    // Gives up this thread's references before the pause, so that a connection can be destroyed
    // during it as soon as its own work is done.
    remaining.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  work.reset();
  io.stop();
  for (auto& thread : threads) thread.join();
  threads.clear();
  // Parked continuations and connection records go before the io_context they refer to.
  std::lock_guard guard(lock);
  parked.clear();
  bodiesParked.clear();
  live.clear();
  everyConn.clear();
  acceptor.reset();
}

Awaitable<void> FakeNNTPServer::Impl::acceptLoop() {
  for (;;) {
    // Every socket is accepted straight onto a strand of its own, which all coroutines and timers
    // of that connection then share.
    auto strand = asio::make_strand(io);
    auto [error, socket] = co_await acceptor->async_accept(strand, useTuple);
    // stop() and shutdown() close the acceptor on this loop's strand. The pending accept then ends
    // with operation_aborted; is_open() covers an accept that had already completed when the close
    // ran.
    if (!acceptor->is_open() || error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors and the like: wait a little rather than spin.
      asio::steady_timer pause(listenerStrand, std::chrono::milliseconds(20));
      co_await pause.async_wait(useTuple);
      continue;
    }
    admitConnection(asio::ip::tcp::socket(std::move(socket)), strand);
  }
}

// Decides whether a new connection is served or refused and updates the counters in one hold of
// `lock`, so readers never see a count without its reason. It runs on the listener strand, which
// is why `nextConnId` can be raised outside the lock.
void FakeNNTPServer::Impl::admitConnection(asio::ip::tcp::socket socket, Strand strand) {
  auto conn = std::make_shared<Conn>(*this, strand, nextConnId++);
  conn->socket = std::move(socket);
  Outcome outcome = admitted;
  {
    std::lock_guard guard(lock);
    ++connections;
    // Records of connections that have ended go, so a long run does not keep one per
    // connection ever made.
    std::erase_if(everyConn, [](const auto& entry) { return entry.second.expired(); });
    everyConn[conn->id] = conn;
    noteConnection(std::chrono::system_clock::now());
    const auto now = clock->now();
    // The limit on open connections is tested first. A connection refused here does not use up a
    // place in the window of new connections.
    if (maxConnections && open >= *maxConnections) {
      ++tooMany;
      outcome = full;
    } else if (newLimit) {
      const auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          Seconds(std::max(0.0, std::min(newWindow, 1e9))));
      // A sliding window over the times of admitted connections. With a limit of 2 in 60 seconds
      // and arrivals at 0 and 10, one at 30 is refused and not recorded; at 60 the entry for 0 is
      // exactly a window old and goes, so that arrival is admitted.
      while (!greetedTimes.empty() && now - greetedTimes.front() >= window) {
        greetedTimes.pop_front();
      }
      if (static_cast<int>(greetedTimes.size()) >= *newLimit) {
        ++tooFast;
        outcome = tooFastOutcome;
      } else {
        greetedTimes.push_back(now);
      }
    }
    if (outcome == admitted) {
      ++open;
      maxOpen = std::max(maxOpen, open);
      live[conn->id] = conn;
      // Marks that this connection was added to `open` and `live`, so closeConn takes back only
      // what was counted.
      conn->admitted = true;
    }
  }
  // Started after the lock is released, because serveConnection takes the same lock itself.
  asio::co_spawn(strand, serveConnection(conn, outcome), reportFailure);
}

// Takes one connection from handshake to its last answer: TLS if configured, then either a refusal
// or the greeting, then runPending. readLines runs beside it on the same strand, and dropWhenIdle
// too if a limit is set. All hold the shared pointer, which keeps the connection alive until the
// last has ended.
Awaitable<void> FakeNNTPServer::Impl::serveConnection(std::shared_ptr<Conn> conn, int outcome) {
  bool saysFull = false;
  double delay = 0;
  bool closeFirst = false;
  std::optional<double> idleLimit;
  {
    // These settings are copied before the handshake and the greeting delay, so changing them
    // later affects new connections only. The greeting's code and text are read after the delay
    // instead, and can still change while it runs.
    std::lock_guard guard(lock);
    saysFull = saysWhenFull;
    delay = greetingDelay;
    closeFirst = closeWithoutGreeting;
    idleLimit = idleDrop;
  }
  if (tlsContext) {
    conn->tls.emplace(conn->socket, *tlsContext);
    auto [error] = co_await conn->tls->async_handshake(asio::ssl::stream_base::server, useTuple);
    if (error) {
      // A refused connection was never counted as open, so it has nothing to give back and only
      // its socket is closed.
      if (conn->admitted) closeConn(*conn);
      std::error_code ignored;
      conn->socket.close(ignored);
      co_return;
    }
  }

  if (outcome != admitted) {
    // Refused connections never enter `live`; they get their line (or nothing) and go.
    std::string_view line;
    // A connection over the open limit gets a line only if `saysWhenFull` was set; otherwise
    // `line` stays empty and the socket closes without a word.
    if (outcome == tooFastOutcome) line = "400 too many new connections in one minute\r\n";
    else if (saysFull) line = "400 too many connections\r\n";
    if (!line.empty()) co_await conn->write(line);
    std::error_code ignored;
    conn->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    co_return;
  }

  // The reader starts before the greeting so that bytes a client sends too early are noticed
  // during the delay.
  asio::co_spawn(conn->strand, readLines(conn), reportFailure);
  {
    // The greeting is an answer being made until it is written, so a test that moves the
    // clock while answers wait on it never cuts a greeting short on a slow machine.
    AnswerUnderway greeting(*this);
    // The greeting is scheduled even without a delay, after the reader has started.
    co_await asio::post(conn->strand, asio::use_awaitable);
    if (!co_await conn->sleep(Seconds(delay))) co_return;
    if (closeFirst) {
      closeConn(*conn);
      co_return;
    }
    int code = 0;
    std::string text;
    {
      std::lock_guard guard(lock);
      code = greetingCode;
      text = greetingText;
    }
    // Set before the write, since a quick client may answer the greeting before this coroutine
    // resumes. Its command would otherwise count as sent too early and close the connection.
    conn->greeted = true;
    if (!co_await conn->write(decimal(code) + " " + text + "\r\n")) co_return;
    // 200 and 201 are the NNTP greetings that open a session. After any other code the line is
    // sent and the connection ends.
    if (code != 200 && code != 201) {
      closeConn(*conn);
      co_return;
    }
  }
  conn->lastActive = clock->now();
  if (idleLimit) asio::co_spawn(conn->strand, dropWhenIdle(conn, Seconds(std::clamp(*idleLimit, 0.0, 1e7))), reportFailure);
  co_await runPending(conn);
}

// Reads for as long as the connection has a socket: it splits the input into lines, queues them in
// `pending` and wakes runPending. After closeConn it keeps reading and throws the bytes away until
// the peer closes or the linger timer closes the socket.
Awaitable<void> FakeNNTPServer::Impl::readLines(std::shared_ptr<Conn> conn) {
  std::vector<char> chunk(kReadSize);
  for (;;) {
    std::error_code error;
    const std::size_t n = co_await conn->readSome(asio::buffer(chunk), error);
    if (n > 0 && !conn->closed) {
      if (!conn->greeted) {
        {
          std::lock_guard guard(lock);
          early += static_cast<int>(n);
        }
        closeConn(*conn);
      } else {
        conn->buffer.append(chunk.data(), n);
        std::size_t start = 0;
        bool tooLong = false;
        // Handles every complete line in the buffer. `start` moves past each one and the consumed
        // part is erased once after the loop, as `raw` points into the buffer until then. An
        // unfinished last line stays for the next read.
        for (std::size_t end; (end = conn->buffer.find('\n', start)) != std::string::npos;) {
          std::string_view raw(conn->buffer.data() + start, end - start);
          start = end + 1;
          // The 1 stands for the newline, and the carriage return is still part of `raw`, so the
          // limit applies to the line with its ending.
          if (raw.size() + 1 > FakeNNTPServer::maxCommandLine) {
            tooLong = true;
            break;
          }
          if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
          // A line is sent ahead if an earlier one is still waiting or being answered. Three
          // commands arriving in one read on a quiet connection count 2: the first finds the queue
          // empty, and the answerer cannot take it out before this loop ends, as both run on the
          // same strand.
          if (conn->busy || !conn->pending.empty()) {
            std::lock_guard guard(lock);
            if (allowPipelining) ++ahead;
            else ++violations;
          }
          conn->lastActive = clock->now();
          conn->pending.push_back({repairUtf8(raw), clock->now()});
          conn->pendingBytes += raw.size() + kPendingLineCost;
          if (conn->pendingBytes > FakeNNTPServer::maxPendingInput) {
            tooLong = true;
            break;
          }
        }
        conn->buffer.erase(0, start);
        // The second test catches a line that has grown too long without its newline, which the
        // loop above never gets to see.
        if (tooLong || conn->buffer.size() > FakeNNTPServer::maxCommandLine) {
          // A command line longer than NNTP allows, or a flood of queued ones.
          {
            std::lock_guard guard(lock);
            ++overlong;
          }
          conn->pending.clear();
          closeConn(*conn);
        } else {
          wakeAnswerer(*conn);
        }
      }
    }
    if (error) {
      // A peer that ends its side after its last commands ("GROUP ..., BODY ..." then
      // SHUT_WR) still gets every answer: the answerer closes once the queue is empty.
      if (error == asio::error::eof && conn->greeted && !conn->closed) {
        conn->peerEnded = true;
        wakeAnswerer(*conn);
        co_return;
      }
      break;
    }
  }
  // Reached when the read failed, or at the end of a connection that was already closed or not yet
  // greeted. There is nothing left to drain, so the linger timer is stopped and the socket closed
  // at once.
  closeConn(*conn);
  conn->linger.cancel();
  std::error_code ignored;
  conn->socket.close(ignored);
}

// `wake` is a timer that never expires by itself; cancelling it serves as the signal to
// runPending. With nobody waiting the call has no effect, and runPending checks its state before
// it waits.
void FakeNNTPServer::Impl::wakeAnswerer(Conn& conn) { conn.wake.cancel(); }

// Answers queued commands one at a time and in order, so replies never mix even if the client
// sends ahead. The queue is looked at before `peerEnded`, so that a client which has closed its
// side still gets all its answers.
Awaitable<void> FakeNNTPServer::Impl::runPending(std::shared_ptr<Conn> conn) {
  while (!conn->closed) {
    if (conn->pending.empty()) {
      if (conn->peerEnded) {
        closeConn(*conn);
        co_return;
      }
      // No wake-up is lost between the check above and this wait, because the reader shares the
      // strand and cannot run in between. New lines, the end of the peer's input and closeConn all
      // cancel the timer, so the loop looks at everything again.
      conn->wake.expires_at(std::chrono::steady_clock::time_point::max());
      co_await conn->wake.async_wait(useTuple);
      continue;
    }
    Conn::Pending next = std::move(conn->pending.front());
    conn->pending.pop_front();
    // The queued text went through repairUtf8 while the cost was added for the raw bytes, so the
    // two sizes may differ. The minimum keeps the unsigned count from wrapping below zero.
    conn->pendingBytes -= std::min(conn->pendingBytes, next.line.size() + kPendingLineCost);
    conn->busy = true;
    {
      AnswerUnderway answer(*this);
      co_await answerCommand(conn, std::move(next.line), next.at);
    }
    conn->busy = false;
    conn->lastActive = clock->now();
  }
}

// Not counted among the answers held on the clock: a test that waits for every answer to be
// held before it moves the clock must not wait for idle connections too.
Awaitable<void> FakeNNTPServer::Impl::dropWhenIdle(std::shared_ptr<Conn> conn, Seconds seconds) {
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
  while (!conn->closed) {
    // A connection at work is not idle, and its time starts again when its answer ends. While
    // an answer is held on the clock and the clock moves past the deadline, sleeping until
    // that deadline would return at once, over and over, and hold the connection's strand,
    // so the held answer would never go: the watch looks again a whole limit later instead.
    const bool working = conn->atWork();
    try {
      co_await clock->sleepUntil((working ? clock->now() : conn->lastActive) + limit, conn->closing.token());
    } catch (const Cancelled&) {
      co_return;
    }
    if (conn->closed) co_return;
    {
      std::lock_guard guard(lock);
      ++idleWatchWakes;
    }
    // The connection may have been active during the sleep. With a limit of 30 and activity at 0
    // and 20, the watch wakes at 30, sees that 50 is not reached and sleeps again until 50.
    if (conn->atWork() || clock->now() < conn->lastActive + limit) continue;
    std::optional<std::string> farewell;
    {
      std::lock_guard guard(lock);
      ++idleDropped;
      farewell = idleFarewell;
    }
    if (farewell) co_await conn->write(*farewell + "\r\n");
    closeConn(*conn);
  }
}

// Ends a connection once; later calls return at the flag. It must run on the connection's strand
// and without `lock`, which it takes itself. The waits cancelled at the end resume their
// coroutines, which then see `closed` and finish.
void FakeNNTPServer::Impl::closeConn(Conn& conn) {
  if (conn.closed) return;
  conn.closed = true;
  // End our side at once; the reader drains until the peer closes (so the peer reads what
  // was sent instead of a reset), and the linger timer ends a peer that never does. A peer
  // that has ended its side already has nothing left to drain. The end is sent before the
  // connection stops counting as open, so a test that sees the count fall knows it is on
  // its way to the client.
  std::error_code ignored;
  conn.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  {
    std::lock_guard guard(lock);
    // Drops the stored continuations of a held answer, so that a later resumeOverview or
    // releaseBodies does not resume a connection that is gone.
    parked.erase(conn.id);
    bodiesParked.erase(conn.id);
    if (conn.admitted) {
      --open;
      live.erase(conn.id);
    }
  }
  conn.wake.cancel();
  conn.closing.cancel();
  conn.parking.cancel();
  if (conn.peerEnded) {
    conn.socket.close(ignored);
    return;
  }
  conn.linger.expires_after(kLinger);
  // The handler's shared pointer keeps the connection alive until the timer fires or is cancelled.
  // readLines cancels it when the peer closes first, and the error check then skips the close.
  conn.linger.async_wait([self = conn.shared_from_this()](std::error_code error) {
    if (error) return;
    std::error_code ignore;
    self->socket.close(ignore);
  });
}

// ---- public interface --------------------------------------------------------------------

std::optional<FakeNNTPServer::TlsIdentity> FakeNNTPServer::TlsIdentity::fromFiles(
    const std::filesystem::path& certificate, const std::filesystem::path& privateKey) {
  auto cert = readFile(certificate);
  auto key = readFile(privateKey);
  if (!cert || !key) return std::nullopt;
  return TlsIdentity{std::move(*cert), std::move(*key)};
}

FakeNNTPServer::FakeNNTPServer(std::shared_ptr<Clock> clock)
    : impl_(std::make_shared<Impl>(std::move(clock))) {}

FakeNNTPServer::~FakeNNTPServer() { impl_->shutdown(); }

void FakeNNTPServer::start(const std::optional<TlsIdentity>& tls, std::uint16_t port) {
  listen(false, tls, port);
}

void FakeNNTPServer::startOnIPv6(const std::optional<TlsIdentity>& tls, std::uint16_t port) {
  listen(true, tls, port);
}

// Binds to the loopback address only. Port 0 lets the system choose, and the port really bound is
// stored for port(). A second start is refused even after stop(), because the closed acceptor
// stays in place.
void FakeNNTPServer::listen(bool ipv6, const std::optional<TlsIdentity>& tls, std::uint16_t port) {
  if (impl_->acceptor) throw StartError("it has already been started");
  std::optional<asio::ssl::context> context;
  if (tls) context = makeTlsContext(*tls);
  try {
    // Set up as a local and moved into `impl_` only after every step worked, so a failed bind
    // leaves no acceptor behind and start can be tried again.
    asio::ip::tcp::acceptor acceptor(impl_->listenerStrand);
    const asio::ip::tcp::endpoint endpoint =
        ipv6 ? asio::ip::tcp::endpoint(asio::ip::address_v6::loopback(), port)
             : asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    const auto bound = acceptor.local_endpoint().port();
    if (bound == 0) throw StartError("no port was assigned");
    // Set before the accept loop is spawned and not changed afterwards, so connections read it
    // without the lock.
    impl_->tlsContext = std::move(context);
    impl_->acceptor.emplace(std::move(acceptor));
    impl_->port = bound;
  } catch (const asio::system_error& e) {
    throw StartError(e.code().message());
  }
  asio::co_spawn(impl_->listenerStrand, impl_->acceptLoop(), reportFailure);
}

// Stops accepting but leaves open connections alone. The close runs on the listener strand, where
// the accept loop uses the acceptor, and the caller waits for it; that wait also keeps `done`
// valid for the handler.
void FakeNNTPServer::stop() {
  if (!impl_->acceptor) return;
  std::promise<void> done;
  asio::post(impl_->listenerStrand, [this, &done] {
    std::error_code ignored;
    impl_->acceptor->close(ignored);
    done.set_value();
  });
  done.get_future().wait();
}

void FakeNNTPServer::stopRefusing() {
  stop();
  // A server that was never started has no port to hold, and a second call keeps the socket from
  // the first.
  if (impl_->port == 0 || impl_->heldPort) return;
  // Bound without SO_REUSEADDR and never listening: every other bind of the port fails.
  asio::ip::tcp::socket held(impl_->io);
  std::error_code ec;
  held.open(asio::ip::tcp::v4(), ec);
  if (!ec) held.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), impl_->port), ec);
  if (!ec) impl_->heldPort.emplace(std::move(held));
}

std::uint16_t FakeNNTPServer::port() const { return impl_->port; }

bool FakeNNTPServer::usesTls() const { return impl_->tlsContext.has_value(); }

void FakeNNTPServer::dropOpenConnections() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    // Strong references are gathered under the lock and the closing is posted to each strand,
    // since closeConn belongs there. The call returns before the connections are closed, so a test
    // should wait for openConnections to fall.
    std::lock_guard guard(impl_->lock);
    for (auto& [id, weak] : impl_->live) {
      if (auto conn = weak.lock()) conns.push_back(std::move(conn));
    }
  }
  for (auto& conn : conns) {
    asio::post(conn->strand, [conn] { conn->server.closeConn(*conn); });
  }
}

namespace {
template <class F>
auto withLock(FakeNNTPServer::Impl& impl, F&& f) {
  // The plain `auto` return type gives the caller a copy made under the lock, not a reference into
  // the shared state.
  std::lock_guard guard(impl.lock);
  return f(impl);
}
}  // namespace

// Runs a piece of code under the lock with the state as `s`; a `return` in it becomes the value of
// the whole expression. A comma outside parentheses, even one inside braces, would split the
// macro's argument, so declarations that need one stay outside.
#define PLIMSA_LOCKED(body) withLock(*impl_, [&](Impl& s) { body; })

void FakeNNTPServer::addGroup(Group group) {
  // A group added again under the same name replaces the old one but keeps its place in
  // `groupOrder`. The name is copied first because the group is moved in the same call.
  PLIMSA_LOCKED({
    if (!s.groups.contains(group.name)) s.groupOrder.push_back(group.name);
    auto name = group.name;
    s.groups.insert_or_assign(std::move(name), std::move(group));
  });
}
void FakeNNTPServer::addArticle(const std::string& messageID, Bytes body) {
  auto shared = std::make_shared<const Bytes>(std::move(body));
  PLIMSA_LOCKED(s.articles.insert_or_assign(messageID, std::move(shared)));
}
void FakeNNTPServer::addArticleSource(const std::string& messageID, Bytes source,
                                      std::optional<std::string> group,
                                      std::optional<std::int64_t> number) {
  // One shared buffer serves both lookups, by number and by message ID. The entry by number is
  // made only if both group and number are given, and before the pointer is moved into `sources`.
  auto shared = std::make_shared<const Bytes>(std::move(source));
  PLIMSA_LOCKED({
    if (group && number) s.numbered[*group].insert_or_assign(*number, std::pair{messageID, shared});
    s.sources.insert_or_assign(messageID, std::move(shared));
  });
}
void FakeNNTPServer::addArticleData(const std::string& messageID, Bytes wire) {
  auto shared = std::make_shared<const Bytes>(std::move(wire));
  PLIMSA_LOCKED(s.wires.insert_or_assign(messageID, std::move(shared)));
}
void FakeNNTPServer::setArticleProvider(ArticleProvider provider) {
  PLIMSA_LOCKED(s.provider = std::move(provider));
}
void FakeNNTPServer::setWireProvider(WireProvider provider) {
  PLIMSA_LOCKED(s.wireProvider = std::move(provider));
}
void FakeNNTPServer::setGreeting(int code, const std::string& text, double delay) {
  PLIMSA_LOCKED({
    s.greetingCode = code;
    s.greetingText = text;
    s.greetingDelay = delay;
  });
}
void FakeNNTPServer::setGreetingDelay(double seconds) {
  PLIMSA_LOCKED(s.greetingDelay = seconds);
}
void FakeNNTPServer::setCloseWithoutGreeting(bool close) {
  PLIMSA_LOCKED(s.closeWithoutGreeting = close);
}
// Read once when a connection arrives, so it applies to connections made afterwards. The farewell
// is read only at the moment of the drop.
void FakeNNTPServer::setIdleDrop(std::optional<double> seconds) { PLIMSA_LOCKED(s.idleDrop = seconds); }
void FakeNNTPServer::setIdleFarewell(std::optional<std::string> line) {
  PLIMSA_LOCKED(s.idleFarewell = std::move(line));
}
void FakeNNTPServer::setRefused(std::set<std::string> commands) {
  std::set<std::string> upper;
  for (auto word : commands) {
    // Changes ASCII letters only, for example 'a' (97) to 'A' (65), whatever the locale. Words
    // that differ only in case become one entry.
    for (auto& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    upper.insert(std::move(word));
  }
  PLIMSA_LOCKED(s.refused = std::move(upper));
}
void FakeNNTPServer::setModeReaderRequired(bool required) { PLIMSA_LOCKED(s.modeReaderRequired = required); }
void FakeNNTPServer::setOverUnsupported(bool unsupported) {
  PLIMSA_LOCKED(s.overUnsupported = unsupported);
}
void FakeNNTPServer::setAuth(const std::string& user, const std::string& password) {
  PLIMSA_LOCKED(s.auth = std::pair(user, password));
}
void FakeNNTPServer::setAuthFailure(const std::string& line) {
  PLIMSA_LOCKED(s.authFailure = line);
}
void FakeNNTPServer::setAuthRefusal(std::optional<std::string> line) {
  PLIMSA_LOCKED(s.authRefusal = std::move(line));
}
void FakeNNTPServer::setGroupDelay(double seconds) { PLIMSA_LOCKED(s.groupDelay = seconds); }
void FakeNNTPServer::setMaxConnections(std::optional<int> limit) {
  // Leaves the choice between a refusal line and a silent close as it was; the overload below sets
  // both.
  PLIMSA_LOCKED(s.maxConnections = limit);
}
void FakeNNTPServer::setMaxConnections(std::optional<int> limit, bool sayingSo) {
  PLIMSA_LOCKED({
    s.maxConnections = limit;
    s.saysWhenFull = sayingSo;
  });
}
void FakeNNTPServer::setNewConnectionLimit(std::optional<int> limit, double windowSeconds) {
  // The recorded times are forgotten too, so earlier connections do not count against the new
  // limit.
  PLIMSA_LOCKED({
    s.newLimit = limit;
    s.newWindow = windowSeconds;
    s.greetedTimes.clear();
  });
}
void FakeNNTPServer::setXZVER(XZVERReply reply) { PLIMSA_LOCKED(s.xzverReply = std::move(reply)); }
void FakeNNTPServer::setBodyDelay(double seconds) { PLIMSA_LOCKED(s.bodyDelay = seconds); }
void FakeNNTPServer::setBodyRate(std::optional<double> bytesPerSecond) {
  PLIMSA_LOCKED({
    // NaN would reach the pacing timer's arithmetic; it means as slow as allowed.
    if (bytesPerSecond) s.bodyRate = std::isnan(*bytesPerSecond) ? 1.0 : std::max(*bytesPerSecond, 1.0);
    else s.bodyRate.reset();
  });
}
void FakeNNTPServer::setBodyLatency(double seconds) {
  // The comparison is false for NaN, so NaN becomes 0 like a negative value.
  PLIMSA_LOCKED(s.bodyLatency = seconds >= 0 ? seconds : 0);
}
void FakeNNTPServer::setAllowPipelining(bool allow) { PLIMSA_LOCKED(s.allowPipelining = allow); }
void FakeNNTPServer::setOverviewRate(std::optional<double> linesPerSecond) {
  PLIMSA_LOCKED(s.overviewRate = linesPerSecond);
}
void FakeNNTPServer::setOverviewDelay(OverviewDelay delay) {
  PLIMSA_LOCKED(s.overviewDelay = std::move(delay));
}
void FakeNNTPServer::setOverviewReply(OverviewReply reply) {
  PLIMSA_LOCKED(s.overviewReply = std::move(reply));
}
void FakeNNTPServer::pauseOverview(int afterLines) {
  PLIMSA_LOCKED(s.pauseAfter = std::max(afterLines, 0));
}
void FakeNNTPServer::cutOverview(int times, int afterLines) {
  PLIMSA_LOCKED({
    s.overviewCuts = std::max(times, 0);
    s.overviewCutAfter = std::max(afterLines, 0);
  });
}
void FakeNNTPServer::resumeOverview() {
  std::map<std::uint64_t, std::function<void()>> taken;
  // The pause is lifted and the held answers are taken in one hold of the lock. They are resumed
  // after it is released, so a continuation can take the lock itself.
  PLIMSA_LOCKED({
    s.pauseAfter.reset();
    taken.swap(s.parked);
  });
  for (auto& [id, resume] : taken) resume();
}
void FakeNNTPServer::holdBodies(int letThrough) {
  // Sets how many bodies may still go out before answers are held. Bodies already held stay so
  // until releaseBodies.
  PLIMSA_LOCKED(s.bodiesLetThrough = std::max(letThrough, 0));
}
void FakeNNTPServer::releaseBodies() {
  std::map<std::uint64_t, std::function<void()>> taken;
  PLIMSA_LOCKED({
    s.bodiesLetThrough.reset();
    taken.swap(s.bodiesParked);
  });
  for (auto& [id, resume] : taken) resume();
}
int FakeNNTPServer::bodiesHeld() const { return PLIMSA_LOCKED(return static_cast<int>(s.bodiesParked.size())); }
void FakeNNTPServer::setFault(std::optional<Fault> fault, const std::string& messageID) {
  PLIMSA_LOCKED({
    if (fault) s.faults.insert_or_assign(messageID, *fault);
    else s.faults.erase(messageID);
  });
}

int FakeNNTPServer::connectionCount() const { return PLIMSA_LOCKED(return s.connections); }
int FakeNNTPServer::openConnections() const { return PLIMSA_LOCKED(return s.open); }
int FakeNNTPServer::maxOpenConnections() const { return PLIMSA_LOCKED(return s.maxOpen); }
std::vector<std::chrono::system_clock::time_point> FakeNNTPServer::connectionTimes() const {
  return PLIMSA_LOCKED(return std::vector(s.connectTimes.begin(), s.connectTimes.end()));
}
int FakeNNTPServer::refusedTooFast() const { return PLIMSA_LOCKED(return s.tooFast); }
int FakeNNTPServer::refusedTooMany() const { return PLIMSA_LOCKED(return s.tooMany); }
int FakeNNTPServer::bytesBeforeGreeting() const { return PLIMSA_LOCKED(return s.early); }
int FakeNNTPServer::pipelineViolations() const { return PLIMSA_LOCKED(return s.violations); }
int FakeNNTPServer::commandsSentAhead() const { return PLIMSA_LOCKED(return s.ahead); }
std::vector<std::string> FakeNNTPServer::commandLog() const {
  return PLIMSA_LOCKED(return std::vector(s.log.begin(), s.log.end()));
}
int FakeNNTPServer::authAttempts() const { return PLIMSA_LOCKED(return s.authTries); }
int FakeNNTPServer::spokenConnections() const { return PLIMSA_LOCKED(return s.spokenConnections); }
int FakeNNTPServer::overviewAnswerCount() const {
  return PLIMSA_LOCKED(return s.overviewAnswers);
}
int FakeNNTPServer::bodyRequestsArrived() const { return PLIMSA_LOCKED(return s.bodyArrivals); }
int FakeNNTPServer::bodyRequests(const std::string& messageID) const {
  // Gives 0 for an ID that was never asked for, and also for one that countAnswer has dropped to
  // stay within `recordsKept`.
  return PLIMSA_LOCKED({
    auto found = s.bodyCounts.find(messageID);
    return found == s.bodyCounts.end() ? 0 : found->second;
  });
}
int FakeNNTPServer::totalBodyRequests() const {
  // The total is kept in 64 bits and capped at INT_MAX, so the conversion cannot turn it negative.
  return PLIMSA_LOCKED(return static_cast<int>(std::min<std::int64_t>(s.bodyTotal, INT_MAX)));
}
std::int64_t FakeNNTPServer::wireBytesSent() const { return PLIMSA_LOCKED(return s.wireBytes); }

// Adds up the processor time each server thread has used since it started; a thread whose clock
// cannot be read adds nothing. For the cost of one stretch of work, take the difference of two
// readings.
double FakeNNTPServer::cpuSeconds() const {
  double total = 0;
  for (auto& thread : impl_->threads) {
    clockid_t id{};
    timespec used{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread).native_handle(), &id) == 0 &&
        clock_gettime(id, &used) == 0)
      total += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }
  return total;
}
std::int64_t FakeNNTPServer::bytesWritten() const { return PLIMSA_LOCKED(return s.written); }
int FakeNNTPServer::answersUnderway() const { return PLIMSA_LOCKED(return s.underway); }
int FakeNNTPServer::answersHeld() const {
  // Counts waits that end strictly after now. At time 100, waits until 90, 100 and 130 count as 1,
  // because the first two are due and about to go on. Answers parked by pauseOverview or
  // holdBodies have no time set and are added in full.
  const auto now = impl_->clock->now();
  return PLIMSA_LOCKED({
    const auto waiting = std::distance(s.heldUntil.upper_bound(now), s.heldUntil.end());
    return static_cast<int>(s.parked.size() + s.bodiesParked.size() + static_cast<std::size_t>(waiting));
  });
}
int FakeNNTPServer::idleDrops() const { return PLIMSA_LOCKED(return s.idleDropped); }
int FakeNNTPServer::idleWatchWakes() const { return PLIMSA_LOCKED(return s.idleWatchWakes); }
int FakeNNTPServer::overlongInputs() const { return PLIMSA_LOCKED(return s.overlong); }
std::vector<FakeNNTPServer::LoggedCommand> FakeNNTPServer::connectionLog() const {
  return PLIMSA_LOCKED(return std::vector(s.connectionLog.begin(), s.connectionLog.end()));
}
void FakeNNTPServer::resetLog() {
  // Clears the two command logs only; the counters and connection times keep their values.
  PLIMSA_LOCKED({
    s.log.clear();
    s.connectionLog.clear();
  });
}

#undef PLIMSA_LOCKED

}  // namespace plimsa::testsupport
