/*
 * Drives one news server connection on a strand: connects, logs in, sends one command at a time
 * and reads its status line. Public calls wrap a coroutine in onStrand, and the methods ending in
 * Now expect to be there already. A command passes through commandNow, sendLineNow, sendRaw and
 * readLine, which calls fill until the line buffer holds a line. broken_ is the shared verdict:
 * once it is set no further command is sent until connect clears it. close may come from another
 * thread, and the time limits sit behind limitsLock_.
 */
#include "core/net/NNTPClient.h"

#include <algorithm>
#include <cstdlib>

#include "core/base/Offload.h"
#include "core/net/DoorError.h"
#include "core/net/DoorPolicy.h"

namespace plimsa {
namespace {

// The longest QUIT may take to be written while its owner shuts down.
constexpr double kQuitSaidSeconds = 0.2;

Clock::Duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<NNTPClient> NNTPClient::make(asio::any_io_executor executor, ServerConfig server, bool localOnly,
                                             NNTPOptions options, std::shared_ptr<CredentialStore> credentials,
                                             Shared shared) {
  return std::make_shared<NNTPClient>(std::move(executor), std::move(server), localOnly, std::move(options),
                                      std::move(credentials), std::move(shared));
}

NNTPClient::NNTPClient(asio::any_io_executor executor, ServerConfig server, bool localOnly, NNTPOptions options,
                       std::shared_ptr<CredentialStore> credentials, Shared shared)
    : Actor(std::move(executor)),
      server_(std::move(server)),
      localOnly_(localOnly),
      options_(std::move(options)),
      credentials_(std::move(credentials)),
      traits_(shared.traits ? std::move(shared.traits) : std::make_shared<ServerTraits>()),
      slot_(std::move(shared.slot)),
      trustAnchors_(std::move(shared.trustAnchors)),
      clock_(shared.clock ? std::move(shared.clock) : Clock::system()),
      chunk_(DoorConnection::mostPerReceive) {}

bool NNTPClient::compressedOverviewOffBy(const char* value) { return value && std::string_view(value) == "1"; }

bool NNTPClient::compressedOverviewSwitchedOff() {
  static const bool off = compressedOverviewOffBy(std::getenv("PLIMSA_NO_XZVER"));
  return off;
}

bool NNTPClient::usesXZVER() const { return !compressedOverviewSwitchedOff() && !traits_->xzverOff(); }

// True only between answers: an open multi-line answer, awaited ones or a live inflater would
// leave bytes that the next command could take for its own answer.
bool NNTPClient::isUsable() const noexcept {
  // `broken_` first: a close from another thread sets it before the strand clears the rest.
  return !broken_ && std::atomic_load(&conn_) && !inMultiline_ && awaited_ == 0 && !inflater_;
}

void NNTPClient::report(ConnectionDoing doing) {
  if (slot_) slot_->setDoing(std::move(doing));
}

// Callable from any thread. The flag and the connection go first, so that a pending receive need
// not wait for the strand; the captured self keeps the client alive until closeNow has run.
void NNTPClient::close() {
  broken_ = true;
  if (auto conn = std::atomic_load(&conn_)) conn->close();
  asio::dispatch(executor(), [self = shared_from_this()] { self->closeNow(); });
}

// On the strand.
void NNTPClient::closeNow() {
  broken_ = true;
  // The exchange leaves null behind, so a second closeNow, such as the one close() dispatches,
  // does not close the connection again.
  if (auto conn = std::atomic_exchange(&conn_, std::shared_ptr<DoorConnection>())) conn->close();
  inflater_.reset();
  inflating_ = false;
  afterStream_.clear();
}

// Does not return. A cancelled token takes precedence over the error that a cut connection
// produced, so the caller sees Cancelled instead of a network failure.
void NNTPClient::failIO(std::exception_ptr error) {
  broken_ = true;
  if (token_.cancelled()) throw Cancelled();
  std::rethrow_exception(error);
}

// Limits the rest of the current answer: waitFor applies the stored limit to later receives, and
// sendLineNow or probe removes it before the next command.
void NNTPClient::setDeadline(double seconds) {
  auto conn = std::atomic_load(&conn_);
  if (!conn || broken_) return;
  {
    std::lock_guard g(limitsLock_);
    answerLimit_ = later(seconds);
  }
  conn->shortenDeadline(seconds);
}

// Does nothing when readerLeft says true. Otherwise it sets the limit that drain later takes as
// its deadline, in place of its own seconds.
void NNTPClient::finishing(const std::function<bool()>& readerLeft, double seconds) {
  if (readerLeft && readerLeft()) return;
  auto conn = std::atomic_load(&conn_);
  if (!conn || broken_) return;
  if (traits_->closing()) {
    // Shutting down: the rest of the answer is not worth the wait.
    close();
    return;
  }
  {
    std::lock_guard g(limitsLock_);
    readLimit_ = later(seconds);
  }
  report(ConnectionDoing::of(ConnectionDoing::Kind::finishing));
  conn->shortenDeadline(seconds);
}

void NNTPClient::clearReadLimit() {
  std::lock_guard g(limitsLock_);
  readLimit_.reset();
}

Clock::TimePoint NNTPClient::later(double seconds) const { return clock_->now() + secondsOf(seconds); }

double NNTPClient::waitFor(double seconds) const {
  std::lock_guard g(limitsLock_);
  const auto now = clock_->now();
  auto left = [&](Clock::TimePoint limit) {
    // Not below 0.05: with 60 seconds asked and a limit 3 seconds away the wait is 3, and with a
    // limit already passed it is 0.05, not zero or negative.
    return std::max(0.05, std::chrono::duration<double>(limit - now).count());
  };
  if (readLimit_) seconds = std::min(seconds, left(*readLimit_));
  if (answerLimit_) seconds = std::min(seconds, left(*answerLimit_));
  return seconds;
}

Task<std::size_t> NNTPClient::readSome(std::span<std::uint8_t> into, double seconds) {
  // The local pointer keeps the connection alive across the wait, since closeNow may drop conn_
  // meanwhile.
  auto conn = conn_;
  if (!conn) throw DoorError::closed();
  std::size_t n = 0;
  try {
    n = co_await conn->receive(into, waitFor(seconds));
  } catch (...) {
    failIO(std::current_exception());
  }
  if (conn->ended()) broken_ = true;
  if (slot_) slot_->addBytes(static_cast<std::int64_t>(n));
  bytesReceived_ += static_cast<std::int64_t>(n);
  received_->add(static_cast<std::int64_t>(n));
  co_return n;
}

Task<void> NNTPClient::readChunk(double seconds, std::size_t window) {
  const std::size_t n = co_await readSome(std::span(chunk_.data(), std::min(window, chunk_.size())), seconds);
  feed(ByteView(chunk_.data(), n));
}

// More lines for the line buffer: inflate queued compressed bytes first, else read.
Task<void> NNTPClient::fill(double seconds, std::size_t window) {
  // Queued input may already hold the missing lines. Reading first could wait for bytes the server
  // has no reason to send.
  if (inflater_ && inflater_->hasQueuedInput()) {
    pumpInflater();
    co_return;
  }
  co_await readChunk(seconds, window);
}

// A status line is read in small steps: what follows it (a body, often) is then received
// straight where it belongs rather than through the line buffer.
Task<std::vector<std::uint8_t>> NNTPClient::readLine(double seconds) {
  constexpr std::size_t kStatusWindow = 4096;
  for (;;) {
    if (auto line = lines_.nextLine()) co_return std::vector<std::uint8_t>(line->begin(), line->end());
    co_await fill(seconds, kStatusWindow);
  }
}

Task<void> NNTPClient::sendRaw(const std::string& line, double seconds) {
  auto conn = conn_;
  if (!conn) throw DoorError::closed();
  std::string wire = line;
  wire += "\r\n";
  try {
    co_await conn->send(asBytes(wire), seconds);
  } catch (...) {
    failIO(std::current_exception());
  }
  if (conn->ended()) broken_ = true;
  ++commandsSent_;
}

Task<NNTPResponse> NNTPClient::sendLineNow(const std::string& line) {
  if (!conn_ || broken_) throw DoorError::closed();
  // An unread answer would be taken for the reply to this command, and later replies would be
  // shifted too. The connection is given up rather than brought back into step.
  if (inMultiline_ || awaited_ > 0 || inflater_) {
    broken_ = true;
    throw DoorError::protocolError("a command was sent before the last answer had ended");
  }
  checkCommandLine(line);
  {
    std::lock_guard g(limitsLock_);
    answerLimit_.reset();
  }
  co_await sendRaw(line, options_.readTimeout);
  std::optional<ConnectionDoing> previous;
  if (slot_) {
    auto now = slot_->doing();
    // Only a resting slot is shown as asking and put back after the status line. Other kinds,
    // which command may have reported, stay as they are.
    if (now.kind == ConnectionDoing::Kind::idle || now.kind == ConnectionDoing::Kind::waitingTurn) {
      previous = now;
      slot_->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::asking));
    }
  }
  const auto bytes = co_await readLine(options_.readTimeout);
  if (previous) slot_->setDoing(*previous);
  try {
    co_return NNTPResponse::parse(bytes);
  } catch (...) {
    broken_ = true;
    throw;
  }
}

Task<NNTPResponse> NNTPClient::commandNow(const std::string& line) {
  auto r = co_await sendLineNow(line);
  // 480 asks for a login: the client logs in and repeats the line once. A second 480 goes back to
  // the caller, so there is no loop.
  if (r.code != 480) co_return r;
  co_await loginWhenAskedNow();
  co_return co_await sendLineNow(line);
}

Task<NNTPResponse> NNTPClient::sendLine(std::string line, CancelToken token) {
  return onStrand(token, [this, line = std::move(line)]() -> Task<NNTPResponse> { co_return co_await sendLineNow(line); });
}

Task<NNTPResponse> NNTPClient::command(std::string line, CancelToken token) {
  return onStrand(token, [this, line = std::move(line)]() -> Task<NNTPResponse> { co_return co_await commandNow(line); });
}

Task<NNTPResponse> NNTPClient::command(std::string line, ConnectionDoing doing, CancelToken token) {
  return onStrand(token, [this, line = std::move(line), doing = std::move(doing)]() -> Task<NNTPResponse> {
    report(doing);
    co_return co_await commandNow(line);
  });
}

Task<void> NNTPClient::loginWhenAsked(CancelToken token) {
  return onStrand(token, [this]() -> Task<void> { co_await loginWhenAskedNow(); });
}

// The store may block (a keyring over D-Bus): ask it off the network threads.
Task<DoorLogin> NNTPClient::storedLogin() {
  if (!credentials_) throw DoorError::loginRequired();
  auto login = co_await Offload::run(
      [store = credentials_, account = options_.credentialAccount](const Offload::CancelCheck&) {
        return store->login(account);
      },
      token_);
  if (!login) throw DoorError::loginRequired();
  // A login saved without a destination, or for a different one, is refused, so that a password is
  // not sent to a server it was not saved for.
  if (!login->destination || *login->destination != server_.loginDestination()) throw DoorError::passwordNeededAgain();
  co_return *login;
}

Task<void> NNTPClient::login(const std::string& user, const std::string& password) {
  const std::string userLine = "AUTHINFO USER " + user;
  auto r = co_await sendLineNow(userLine);
  // A server may accept the user name alone: 281 here ends the login with no password sent.
  if (r.code == 281) {
    traits_->setLoggedIn();
    co_return;
  }
  if (r.code == 381) {
    const std::string passLine = "AUTHINFO PASS " + password;
    r = co_await sendLineNow(passLine);
    if (r.code == 281) {
      traits_->setLoggedIn();
      co_return;
    }
  }
  // Once the traits record an accepted login, 400 or 502 is reported as a refusal by the server;
  // before that the same codes count as a rejected login.
  if ((r.code == 400 || r.code == 502) && traits_->loggedIn()) throw DoorError::refused(r.code, r.text);
  throw DoorError::loginRejected(r.code);
}

Task<void> NNTPClient::loginWhenAskedNow() {
  if (options_.loginMode != LoginMode::clientLogsIn) throw DoorError::loginRequired();
  const DoorLogin stored = co_await storedLogin();
  const std::string user = server_.user.empty() ? stored.user : server_.user;
  co_await login(user, stored.password);
}

Task<NNTPResponse> NNTPClient::connect(CancelToken token) {
  return onStrand(token, [this]() -> Task<NNTPResponse> {
    const ConnectionTicket ticket = DoorPolicy::admit(server_, localOnly_);
    std::optional<DoorLogin> stored;
    if (!server_.user.empty()) {
      // Fetched before the connection is opened, so a missing password fails without contacting
      // the server.
      auto login = co_await storedLogin();
      stored = std::move(login);
    }
    auto conn = DoorConnection::make(executor(), ticket, trustAnchors_, clock_);
    report(ConnectionDoing::of(ConnectionDoing::Kind::connecting));
    selectedGroup_.reset();
    // A client is connected once; start from a clean reading state all the same.
    lines_.takeRest();
    inflater_.reset();
    inflating_ = false;
    afterStream_.clear();
    inMultiline_ = false;
    awaited_ = 0;
    // Published before start, so that close() from another thread can reach a connection still
    // being opened.
    std::atomic_store(&conn_, conn);
    try {
      co_await conn->start(options_.connectTimeout);
    } catch (...) {
      closeNow();
      failIO(std::current_exception());
    }
    broken_ = false;
    try {
      std::vector<std::uint8_t> line;
      try {
        line = co_await readLine(options_.greetingTimeout);
      } catch (const DoorError& e) {
        if (e.kind() == DoorError::Kind::closed) throw DoorError::closedWithoutGreeting();
        throw;
      }
      auto r = NNTPResponse::parse(line);
      if (r.code == 400 || r.code == 502) throw DoorError::refused(r.code, r.text);
      if (r.code != 200 && r.code != 201) throw DoorError::unexpected(r.code, r.text);
      greeting_ = r;
      if (stored) co_await login(server_.user, stored->password);
      if (options_.sendModeReader) {
        const std::string modeReader = "MODE READER";
        // Going through commandNow means that a server answering 480 here gets the login and then
        // the line again.
        auto m = co_await commandNow(modeReader);
        if (m.code != 200 && m.code != 201) throw DoorError::unexpected(m.code, m.text);
      }
    } catch (...) {
      closeNow();
      throw;
    }
    report(ConnectionDoing::of(ConnectionDoing::Kind::idle));
    co_return *greeting_;
  });
}

Task<void> NNTPClient::quit() {
  return onStrand(CancelToken(), [this]() -> Task<void> {
    if (isUsable()) {
      // Shutting down, QUIT is only said: a server that has stopped answering must not hold
      // the end of the program for the wait.
      const bool closing = traits_->closing();
      try {
        const std::string quitLine = "QUIT";
        co_await sendRaw(quitLine, closing ? kQuitSaidSeconds : 2);
        // Outside a shutdown up to 2 seconds are spent on the reply, whose content is ignored.
        // Failures are swallowed because the connection is closed either way.
        if (!closing) co_await readLine(2);
      } catch (...) {
      }
    }
    closeNow();
  });
}

Task<bool> NNTPClient::probe(double seconds) {
  return onStrand(CancelToken(), [this, seconds]() -> Task<bool> {
    if (!isUsable()) co_return false;
    {
      std::lock_guard g(limitsLock_);
      answerLimit_.reset();
    }
    try {
      const std::string dateLine = "DATE";
      co_await sendRaw(dateLine, seconds);
      const auto line = co_await readLine(seconds);
      // Any reply that parses will do, whatever its code. The final !broken_ catches a server that
      // answered and then ended the connection.
      NNTPResponse::parse(line);
    } catch (...) {
      broken_ = true;
      co_return false;
    }
    co_return !broken_;
  });
}

// Reads and discards the rest of an open multi-line answer so that the connection can take another
// command; false means it is closed or broken.
Task<bool> NNTPClient::drain(double seconds) {
  return onStrand(CancelToken(), [this, seconds]() -> Task<bool> {
    Clock::TimePoint deadline;
    {
      std::lock_guard g(limitsLock_);
      deadline = readLimit_ ? *readLimit_
                            : later(seconds);
    }
    if (!conn_ || broken_) co_return false;
    if (!inMultiline_) co_return true;
    report(ConnectionDoing::of(ConnectionDoing::Kind::finishing));
    try {
      for (;;) {
        // Lines already buffered are used up before the clock is looked at, so an answer whose end
        // has arrived succeeds even past the deadline.
        auto line = lines_.nextLine();
        if (line) {
          if (isEndOfAnswer(*line)) break;
          continue;
        }
        const double left = std::chrono::duration<double>(deadline - clock_->now()).count();
        // Shutting down (also when that began during the drain): closed, not drained.
        if (left <= 0 || traits_->closing()) {
          closeNow();
          co_return false;
        }
        co_await fill(left);
      }
      inMultiline_ = false;
      co_await endInflatedAnswer();
    } catch (...) {
      closeNow();
      co_return false;
    }
    co_return true;
  });
}

}  // namespace plimsa
