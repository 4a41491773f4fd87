#include "core/net/nntp/NNTPClient.h"

#include <algorithm>
#include <cstdlib>

#include "core/base/concurrency/Offload.h"
#include "core/net/door/DoorError.h"
#include "core/net/door/DoorPolicy.h"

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
      chunk_(DoorConnection::mostPerReceive),
      onReopen_(std::move(shared.reopened)) {}

bool NNTPClient::compressedOverviewOffBy(const char* value) { return value && std::string_view(value) == "1"; }

bool NNTPClient::compressedOverviewSwitchedOff() {
  static const bool off = compressedOverviewOffBy(std::getenv("PLIMSA_NO_XZVER"));
  return off;
}

bool NNTPClient::usesXZVER() const { return !compressedOverviewSwitchedOff() && !traits_->xzverOff(); }

std::optional<GroupInfo> NNTPClient::groupJustAnswered(std::string_view name, double seconds, bool unplannedOnly) const {
  if (!lastGroup_ || selectedGroup_ != name || lastGroup_->commands != commandsSent_ || !isUsable()) return std::nullopt;
  if (unplannedOnly && lastGroup_->planned) return std::nullopt;
  if (clock_->now() - lastGroup_->at >= std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)))
    return std::nullopt;
  return lastGroup_->info;
}

void NNTPClient::groupAnswerPlanned() noexcept {
  if (lastGroup_ && lastGroup_->commands == commandsSent_) lastGroup_->planned = true;
}

bool NNTPClient::isUsable() const noexcept {
  // `broken_` first: a close from another thread sets it before the strand clears the rest.
  return !broken_ && std::atomic_load(&conn_) && !inMultiline_ && awaited_ == 0 && !inflater_;
}

void NNTPClient::report(ConnectionDoing doing) {
  if (slot_) slot_->setDoing(std::move(doing));
}

void NNTPClient::close() {
  closedByOwner_ = true;
  broken_ = true;
  if (auto conn = std::atomic_load(&conn_)) conn->close();
  asio::dispatch(executor(), [self = shared_from_this()] { self->closeNow(); });
}

// On the strand.
void NNTPClient::closeNow() {
  broken_ = true;
  if (auto conn = std::atomic_exchange(&conn_, std::shared_ptr<DoorConnection>())) conn->close();
  inflater_.reset();
  inflating_ = false;
  afterStream_.clear();
}

void NNTPClient::failIO(std::exception_ptr error) {
  broken_ = true;
  if (token_.cancelled()) throw Cancelled();
  std::rethrow_exception(error);
}

void NNTPClient::setDeadline(double seconds) {
  auto conn = std::atomic_load(&conn_);
  if (!conn || broken_) return;
  {
    std::lock_guard g(limitsLock_);
    answerLimit_ = later(seconds);
  }
  conn->shortenDeadline(seconds);
}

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
    return std::max(0.05, std::chrono::duration<double>(limit - now).count());
  };
  if (readLimit_) seconds = std::min(seconds, left(*readLimit_));
  if (answerLimit_) seconds = std::min(seconds, left(*answerLimit_));
  return seconds;
}

Task<std::size_t> NNTPClient::readSome(std::span<std::uint8_t> into, double seconds) {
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

namespace {

bool startsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return text.size() == word.size() || text[word.size()] == ' ';
}

// Commands that every reader answers: a refusal of one of them before any was answered means
// the server is not reading yet. (OVER, XZVER and the like may be refused by a real reader.)
bool isBasicReaderCommand(std::string_view line) {
  for (std::string_view verb : {"GROUP", "LISTGROUP", "ARTICLE", "BODY", "HEAD", "STAT"})
    if (startsWithWord(line, verb)) return true;
  return false;
}

bool selectsGroup(std::string_view line) { return startsWithWord(line, "GROUP") || startsWithWord(line, "LISTGROUP"); }

}  // namespace

bool NNTPClient::asksForReaderMode(const NNTPResponse& r, const std::string& line) const {
  if (opening_) return false;
  if (r.code == 401) return startsWithWord(r.text, "MODE-READER");
  if (r.code != 500 && r.code != 502) return false;
  return isBasicReaderCommand(line) && !readerAnswered_ && !capabilitiesSayReader_;
}

// MODE READER once on this connection; whether the server switched.
Task<bool> NNTPClient::switchToReaderNow() {
  modeReaderSent_ = true;
  const std::string modeReader = "MODE READER";
  const auto m = co_await sendLineNow(modeReader);
  if (m.code != 200 && m.code != 201) co_return false;
  traits_->setNeedsModeReader();
  co_return true;
}

Task<NNTPResponse> NNTPClient::commandNow(const std::string& line) {
  auto r = co_await sendAgainWhenStale(line);
  if (r.code == 480) {
    co_await loginWhenAskedNow();
    r = co_await sendLineNow(line);
  }
  if (!modeReaderSent_ && asksForReaderMode(r, line)) {
    const bool asked = r.code == 401;
    if (!co_await switchToReaderNow()) {
      // Asked for outright and refused: nothing can be read over this connection. A plain
      // refusal of the command stands as the server gave it.
      if (!asked) co_return r;
      closeNow();
      throw DoorError::unexpected(r.code, r.text);
    }
    r = co_await sendLineNow(line);
    // The reader behind the switch starts afresh: a login given before it is not its own.
    if (r.code == 480 && !server_.user.empty()) {
      const DoorLogin stored = co_await storedLogin();
      co_await login(server_.user, stored.password);
      r = co_await sendLineNow(line);
    }
    if (r.code == 401 || ((r.code == 500 || r.code == 502) && isBasicReaderCommand(line))) {
      // Still not a reader: this connection is of no use, and must not be given out again.
      closeNow();
      throw DoorError::unexpected(r.code, r.text);
    }
  }
  if (isBasicReaderCommand(line) && r.code != 401 && r.code != 500 && r.code != 502) readerAnswered_ = true;
  co_return r;
}

// A server closes connections it finds idle (INN's reader after ten seconds without a
// command): the owner learns of it only when its next command meets the end. Such a command
// never reached the server's reading, so it goes once more over a fresh connection.
Task<NNTPResponse> NNTPClient::sendAgainWhenStale(const std::string& line) {
  // Never while the program shuts down: no fresh connection is opened only to be closed.
  const bool mayResend = !opening_ && !closedByOwner_ && !traits_->closing() && conn_ && !broken_ && !inMultiline_ &&
                         awaited_ == 0 && !inflater_ && lines_.pending() == 0;
  const auto heard = bytesReceived_;
  std::exception_ptr failure;
  try {
    co_return co_await sendLineNow(line);
  } catch (const DoorError& e) {
    if (!mayResend || e.kind() != DoorError::Kind::closed || bytesReceived_ != heard) throw;
    failure = std::current_exception();
  }
  if (token_.cancelled()) throw Cancelled();
  if (closedByOwner_) std::rethrow_exception(failure);
  co_await reopenNow(line);
  co_return co_await sendLineNow(line);
}

Task<void> NNTPClient::reopenNow(const std::string& line) {
  closeNow();
  ++reopened_;
  if (onReopen_) onReopen_();
  const auto group = selectedGroup_;
  opening_ = true;
  try {
    co_await openNow();
    if (group && !selectsGroup(line)) co_await groupNow(*group);
  } catch (...) {
    opening_ = false;
    throw;
  }
  opening_ = false;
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

// The store may block (a keyring over D-Bus): ask it off the network threads. A locked or
// missing keyring holds the answer back for many seconds; meanwhile the connection says it
// waits for the keyring, so that the wait never reads as the news server's silence.
Task<DoorLogin> NNTPClient::storedLogin() {
  if (!credentials_) throw noStoredLogin();
  std::optional<ConnectionDoing> before;
  if (slot_) {
    before = slot_->doing();
    slot_->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::keyring));
  }
  std::optional<DoorLogin> login;
  try {
    login = co_await Offload::run(
        [store = credentials_, account = options_.credentialAccount](const Offload::CancelCheck&) {
          return store->login(account);
        },
        token_);
  } catch (...) {
    if (before) slot_->setDoing(*before);
    throw;
  }
  // Back to what it did: the server's silence is counted from here.
  if (before) slot_->setDoing(*before);
  if (!login) throw noStoredLogin();
  if (!login->destination || *login->destination != server_.loginDestination()) throw DoorError::passwordNeededAgain();
  co_return *login;
}

// No login in the store: with a user name set, the truth is that its password is missing, not
// that the user never gave a login.
DoorError NNTPClient::noStoredLogin() const {
  return server_.user.empty() ? DoorError::loginRequired() : DoorError::passwordMissing();
}

// What a server's request for a login meets when the client does not log in now.
DoorError NNTPClient::loginWanted() const {
  return passwordMissing_ ? DoorError::passwordMissing() : DoorError::loginRequired();
}

Task<void> NNTPClient::login(const std::string& user, const std::string& password) {
  const std::string userLine = "AUTHINFO USER " + user;
  auto r = co_await sendLineNow(userLine);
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
  if ((r.code == 400 || r.code == 502) && traits_->loggedIn()) throw DoorError::refused(r.code, r.text);
  // The server's words travel with the code: for an answer Veldrian has no sentence of its
  // own for, they are what tells the reader why.
  throw DoorError::loginRejected(r.code, r.text);
}

Task<void> NNTPClient::loginWhenAskedNow() {
  if (options_.loginMode != LoginMode::clientLogsIn) throw loginWanted();
  const DoorLogin stored = co_await storedLogin();
  const std::string user = server_.user.empty() ? stored.user : server_.user;
  co_await login(user, stored.password);
}

Task<NNTPResponse> NNTPClient::connect(CancelToken token) {
  return onStrand(token, [this]() -> Task<NNTPResponse> {
    opening_ = true;
    try {
      co_await openNow();
    } catch (...) {
      opening_ = false;
      throw;
    }
    opening_ = false;
    co_return *greeting_;
  });
}

// On the strand: a new connection, greeted and logged in, that has sent MODE READER where
// asked; closed again when any step fails.
Task<void> NNTPClient::openNow() {
  const ConnectionTicket ticket = DoorPolicy::admit(server_, localOnly_);
  // A user name without a saved password (the keyring did not take it, or never had it):
  // many servers let a reader in without a login, so the connection is tried without one,
  // and only a server that then asks for a login hears that the password is missing.
  std::optional<DoorLogin> stored;
  passwordMissing_ = false;
  if (!server_.user.empty()) {
    try {
      auto login = co_await storedLogin();
      stored = std::move(login);
    } catch (const DoorError& e) {
      if (e.kind() != DoorError::Kind::passwordMissing) throw;
      passwordMissing_ = true;
    }
  }
  auto conn = DoorConnection::make(executor(), ticket, trustAnchors_, clock_);
  report(ConnectionDoing::of(ConnectionDoing::Kind::connecting));
  selectedGroup_.reset();
  // Start from a clean reading state: a reopened client has read on another connection.
  lines_.takeRest();
  inflater_.reset();
  inflating_ = false;
  afterStream_.clear();
  inMultiline_ = false;
  awaited_ = 0;
  modeReaderSent_ = false;
  readerAnswered_ = false;
  capabilitiesSayReader_ = false;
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
    // A server known to want MODE READER gets it before the login, which then goes to the
    // reader it switched to.
    if (traits_->needsModeReader()) co_await switchToReaderNow();
    if (stored) co_await login(server_.user, stored->password);
    if (options_.sendModeReader && !modeReaderSent_) {
      const std::string modeReader = "MODE READER";
      modeReaderSent_ = true;
      auto m = co_await commandNow(modeReader);
      if (m.code != 200 && m.code != 201) throw DoorError::unexpected(m.code, m.text);
    }
  } catch (...) {
    closeNow();
    throw;
  }
  if (closedByOwner_) {
    closeNow();
    throw DoorError::closed();
  }
  report(ConnectionDoing::of(ConnectionDoing::Kind::idle));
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
        if (!closing) co_await readLine(2);
      } catch (...) {
        // A QUIT that fails changes nothing: the connection is closed next all the same.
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
      // Any answer shows the connection alive, a refusal too; a server that has no DATE is
      // asked STAT (no article named: it changes nothing) from then on. A goodbye it sent
      // unasked while idle (205, or 400 as a reader says when it times a connection out)
      // is read as the answer, and ends the connection.
      const bool date = !traits_->dateRefused();
      const std::string probeLine = date ? "DATE" : "STAT";
      // Neither look changes the selected group, so a GROUP answer just read stays the last word.
      const bool groupWasLast = lastGroup_ && lastGroup_->commands == commandsSent_;
      co_await sendRaw(probeLine, seconds);
      if (groupWasLast) lastGroup_->commands = commandsSent_;
      const auto line = co_await readLine(seconds);
      const auto r = NNTPResponse::parse(line);
      if (r.code == 205 || r.code == 400) {
        closeNow();
        co_return false;
      }
      if (date && r.code >= 500 && r.code <= 503) traits_->setDateRefused();
    } catch (...) {
      broken_ = true;
      co_return false;
    }
    co_return !broken_;
  });
}

Task<bool> NNTPClient::watchWhileIdle(std::function<void(bool gone)> heard) {
  return call([self = shared_from_this(), heard = std::move(heard)]() mutable {
    auto conn = self->conn_;
    if (!conn || !self->isUsable()) return false;
    conn->watchWhileIdle([weak = self->weak_from_this(), heard = std::move(heard)] {
      auto client = weak.lock();
      if (!client) return;
      const auto conn = client->conn_;
      const bool gone = !conn || conn->quietState() == DoorConnection::Quiet::gone;
      if (gone) client->closeNow();
      heard(gone);
    });
    return true;
  });
}

Task<DoorConnection::Quiet> NNTPClient::endIdleWatch() {
  return call([self = shared_from_this()] {
    auto conn = self->conn_;
    if (!conn || !self->isUsable()) return DoorConnection::Quiet::gone;
    conn->stopWatching();
    const auto quiet = conn->quietState();
    if (quiet == DoorConnection::Quiet::gone) self->closeNow();
    return quiet;
  });
}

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
