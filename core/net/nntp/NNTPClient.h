// NNTPClient: speaks NNTP (RFC 3977, AUTHINFO of RFC 4643, XOVER, compressed XZVER) over one
// DoorConnection to one news server. It is an actor: every operation runs on the client's
// own strand, one at a time, driven by one owner at a time. It resends a command only in
// three cases: an answer 480 may lead to a login; a server that asks for MODE READER (401
// MODE-READER, or a refusal of a basic reader command before any was answered) gets it once;
// and a command whose connection proves closed before any byte of its answer came (a server
// drops connections it finds idle) goes once more over a fresh connection, in the same group.
//
// Accessors (greeting(), isUsable(), ...) are read by the owner between operations.
// close(), setDeadline() and finishing() may be called from any thread. Every operation takes
// a CancelToken; cancelling it ends the connection and the operation throws Cancelled.
// Failures are DoorError (what() is the sentence; DoorError::sentence(server) names it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/concurrency/Task.h"
#include "core/net/nntp/BodyBuffer.h"
#include "core/net/nntp/ByteTally.h"
#include "core/net/nntp/OverviewTally.h"
#include "core/net/pool/ConnectionSlot.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/nntp/CapabilityList.h"
#include "core/net/door/DoorConnection.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/GroupInfo.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/net/nntp/NNTPResponse.h"
#include "core/net/nntp/OverviewInflater.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

enum class LoginMode {
  doorLogsIn,    // log in only while connecting; a later 480 is loginRequired
  clientLogsIn,  // a later 480 also makes the client log in and send the command once more
};

struct NNTPOptions {
  double connectTimeout = 10;
  double greetingTimeout = 130;
  double readTimeout = 60;
  bool sendModeReader = false;
  LoginMode loginMode = LoginMode::doorLogsIn;
  std::string credentialAccount = "door";
};

// What a pool shares with its clients.
struct NNTPClientShared {
  std::shared_ptr<ServerTraits> traits = {};               // fresh when absent
  std::shared_ptr<ConnectionSlot> slot = {};               // no reports when absent
  std::vector<std::vector<std::uint8_t>> trustAnchors = {};  // DER certificates
  std::shared_ptr<Clock> clock = {};                         // the system clock when absent
  std::function<void()> reopened = {};  // told of each fresh connection made for a resend
};

class NNTPClient : public Actor, public std::enable_shared_from_this<NNTPClient> {
 public:
  using Shared = NNTPClientShared;

  // `executor`: the network executor; the client makes its own strand on it.
  static std::shared_ptr<NNTPClient> make(asio::any_io_executor executor, ServerConfig server, bool localOnly = false,
                                          NNTPOptions options = {}, std::shared_ptr<CredentialStore> credentials = {},
                                          Shared shared = {});

  // Connection and login. Returns the greeting.
  Task<NNTPResponse> connect(CancelToken token = {});
  // One single-line command (no line end); on 480 logs in when asked and sends it once more.
  Task<NNTPResponse> command(std::string line, CancelToken token = {});
  // The same, shown in the connection's activity as `doing` from the moment it is sent.
  Task<NNTPResponse> command(std::string line, ConnectionDoing doing, CancelToken token = {});
  // Writes one command line and reads its status line (no 480 handling).
  Task<NNTPResponse> sendLine(std::string line, CancelToken token = {});
  // Logs in with the stored login (clientLogsIn), or throws loginRequired (doorLogsIn).
  Task<void> loginWhenAsked(CancelToken token = {});
  // Sends QUIT when usable, then closes. Never throws. While the pool shuts down
  // (ServerTraits::closing) the reply is not waited for.
  Task<void> quit();
  // Ends the connection; the client is never usable again.
  void close();
  // DATE on a usable client; true when any status line came back.
  Task<bool> probe(double seconds);
  // While the client sits idle: `heard` is called once, on the client's strand, when the
  // server sends something unasked or ends the connection; `gone` says the client closed
  // itself (a plain connection that spoke, or any that ended). Any operation ends the watch.
  // False, and no watch, when the client is not usable.
  Task<bool> watchWhileIdle(std::function<void(bool gone)> heard);
  // Ends the idle watch and tells what the connection shows now, without waiting.
  Task<DoorConnection::Quiet> endIdleWatch();
  // From now on no read waits longer than `seconds`, unless `readerLeft()` says the reader
  // has gone already. Cleared by clearReadLimit(). While the pool shuts down the connection
  // is closed instead.
  void finishing(const std::function<bool()>& readerLeft, double seconds);
  void clearReadLimit();
  // Bounds the wait for the current answer; cleared by the next command.
  void setDeadline(double seconds);
  // Reads and discards the rest of a pending multi-line answer; false when it failed. While
  // the pool shuts down nothing is read: the connection is closed and the drain fails.
  Task<bool> drain(double seconds);

  // Groups, lists and capabilities.
  Task<GroupInfo> group(std::string name, CancelToken token = {});
  Task<void> ensureGroup(std::string name, CancelToken token = {});
  // The group lines follow; read them with nextBatch until it returns nothing.
  Task<void> startListActive(std::optional<std::string> pattern, CancelToken token = {});
  // The answer is bounded: more than capabilityLinesAtMost lines or capabilityBytesAtMost bytes
  // close the connection and throw protocolError.
  Task<std::vector<std::string>> capabilities(CancelToken token = {});
  static constexpr std::size_t capabilityLinesAtMost = CapabilityList::linesAtMost;
  static constexpr std::int64_t capabilityBytesAtMost = CapabilityList::bytesAtMost;

  // Overview. True when lines follow (read them with nextBatch).
  Task<bool> startOverview(std::int64_t lo, std::int64_t hi, bool compressed, bool again = false, CancelToken token = {});
  // The next lines of a pending multi-line answer, unstuffed; none when it has ended.
  // `hint`: the lines and bytes the caller expects, so that the batch is sized once (it is
  // held to maxLines and maxBytes; a wrong hint costs only memory or a copy). `room`: an
  // emptied batch whose memory the lines go into.
  // `tally`, when given, hears the lines as they are read, each time the client waits for
  // more (see OverviewTally).
  Task<std::optional<LineBatch>> nextBatch(std::size_t maxLines, std::size_t maxBytes, CancelToken token = {},
                                           LineBatch::Hint hint = {}, LineBatch room = {},
                                           std::shared_ptr<OverviewTally> tally = nullptr);

  // Article bodies: the text form (unstuffed lines, each ended by LF).
  Task<std::vector<std::uint8_t>> body(std::string messageID, std::int64_t maxBytes,
                                       std::optional<std::string> label = {}, std::optional<ConnectionDoing> doing = {},
                                       CancelToken token = {});
  Task<std::vector<std::uint8_t>> article(std::string messageID, std::int64_t maxBytes, CancelToken token = {});
  // The raw article (CR LF kept, unstuffed).
  Task<std::vector<std::uint8_t>> articleSource(std::string messageID, std::int64_t maxBytes,
                                                std::optional<std::string> label = {}, CancelToken token = {});
  Task<std::vector<std::uint8_t>> articleSource(std::int64_t number, std::int64_t maxBytes,
                                                std::optional<std::string> label = {}, CancelToken token = {});
  // Pipelining: write BODY commands ahead, then read the answers in the order sent. The raw
  // body form keeps CR LF and dot-stuffing.
  Task<void> sendBody(std::string messageID, std::optional<std::string> label = {}, CancelToken token = {});
  // The raw body goes to its caller by move, never copied (BodyBuffer cannot be).
  Task<BodyBuffer> receiveBody(std::optional<std::string> label, std::int64_t maxBytes, std::int64_t sizeHint = -1,
                               CancelToken token = {});
  // A BODY command (`line`, sent as command() sends it) and the raw body of its answer, as
  // readBody() gives it, in one operation: one hop onto the client per body.
  Task<BodyBuffer> commandBody(std::string line, ConnectionDoing doing, std::int64_t maxBytes,
                               std::int64_t sizeHint = -1, CancelToken token = {});
  // The body behind a status line already read (after a BODY sent with sendLine).
  Task<BodyBuffer> readBody(NNTPResponse response, std::int64_t maxBytes, std::int64_t sizeHint = -1,
                            CancelToken token = {});

  // State, read by the owner between operations.
  const ServerConfig& server() const noexcept { return server_; }
  const std::optional<NNTPResponse>& greeting() const noexcept { return greeting_; }
  std::int64_t commandsSent() const noexcept { return commandsSent_; }
  std::int64_t bytesReceived() const noexcept { return bytesReceived_; }
  const std::shared_ptr<ByteTally>& received() const noexcept { return received_; }
  const std::optional<std::string>& selectedGroup() const noexcept { return selectedGroup_; }
  // Whether the group's articles up to `number` are known to this connection: a server
  // reads its article range at GROUP (INN's nnrpd answers OVER only up to the high it gave
  // then), so a connection kept from an earlier fetch sees none of the posts since until
  // it selects the group again.
  bool knowsGroupThrough(std::string_view name, std::int64_t number) const noexcept {
    return selectedGroup_ == name && selectedHigh_ >= number;
  }
  // The answer of this connection's last command when that was a GROUP of `name` given less
  // than `seconds` ago (on the client's clock), so that the next user of a connection just
  // made to select the group (a group added, a refresh's plan) starts from it instead of
  // asking the same again. None once any other command has gone out since.
  // With `unplannedOnly`, only an answer no header refresh has planned from yet (a group just
  // added): a refresh started a moment after another asks again, since the server may have
  // filed new articles between the two (a caching server does, in a burst, once its own
  // fetch from upstream ends).
  std::optional<GroupInfo> groupJustAnswered(std::string_view name, double seconds, bool unplannedOnly = false) const;
  // The connection's last GROUP answer, when that is its last command, is one a refresh has
  // planned from.
  void groupAnswerPlanned() noexcept;
  // The commands this connection sent since `since` (commandsSent() then) were the plan's own
  // reads of the selected group's overview (its probes), which change nothing: the GROUP
  // answer that was last at `since` stays the last word, so that the archive fetch planned
  // from it takes it over instead of asking the same again. Nothing when another answer was
  // last then.
  void probesKeptGroupAnswer(std::int64_t since) noexcept {
    if (lastGroup_ && lastGroup_->commands == since) lastGroup_->commands = commandsSent_;
  }
  // How young a GROUP answer the header fetches take over from the connection's last user.
  static constexpr double groupAnswerFresh = 5;
  int lastOverviewCode() const noexcept { return lastOverviewCode_; }
  bool lastOverviewCompressed() const noexcept { return lastOverviewCompressed_; }
  // The last opening found a user name without a stored password and went on without a login.
  bool openedWithoutPassword() const noexcept { return passwordMissing_; }
  bool isUsable() const noexcept;
  std::int64_t droppedLines() const noexcept { return lines_.dropped(); }
  // Fresh connections made to send a command again after the server had closed the old one.
  std::int64_t reopenCount() const noexcept { return reopened_; }
  bool usesXZVER() const;
  bool usesXOVER() const { return traits_->xover(); }
  const std::shared_ptr<ServerTraits>& traits() const noexcept { return traits_; }

  // Whether the process switch PLIMSA_NO_XZVER=1 is set (read once).
  static bool compressedOverviewSwitchedOff();
  // The rule for the switch's value: exactly "1" turns compressed overview off.
  static bool compressedOverviewOffBy(const char* value);

  NNTPClient(asio::any_io_executor executor, ServerConfig server, bool localOnly, NNTPOptions options,
             std::shared_ptr<CredentialStore> credentials, Shared shared);

 private:
  class Operation;
  template <class F>
  auto onStrand(CancelToken token, F body);

  Task<std::size_t> readSome(std::span<std::uint8_t> into, double seconds);
  Task<void> readChunk(double seconds, std::size_t window);
  Task<void> fill(double seconds, std::size_t window = DoorConnection::mostPerReceive);
  Task<std::vector<std::uint8_t>> readLine(double seconds);
  Task<NNTPResponse> sendLineNow(const std::string& line);
  Task<NNTPResponse> commandNow(const std::string& line);
  Task<NNTPResponse> sendAgainWhenStale(const std::string& line);
  bool asksForReaderMode(const NNTPResponse& answer, const std::string& line) const;
  Task<bool> switchToReaderNow();
  Task<std::vector<std::string>> capabilitiesNow();
  Task<void> openNow();
  Task<void> reopenNow(const std::string& line);
  Task<void> sendRaw(const std::string& line, double seconds);
  Task<void> login(const std::string& user, const std::string& password);
  Task<void> loginWhenAskedNow();
  Task<DoorLogin> storedLogin();
  DoorError noStoredLogin() const;
  DoorError loginWanted() const;
  Task<GroupInfo> groupNow(const std::string& name);
  Task<std::optional<LineBatch>> nextBatchNow(std::size_t maxLines, std::size_t maxBytes, LineBatch::Hint hint,
                                              LineBatch room = {}, std::shared_ptr<OverviewTally> tally = nullptr);
  Task<std::vector<std::uint8_t>> fetchText(const char* verb, int expected, std::string messageID, std::int64_t maxBytes);
  Task<std::vector<std::uint8_t>> rawArticle(const std::string& line, std::int64_t maxBytes);
  Task<BodyBuffer> rawRead(std::int64_t maxBytes, std::int64_t sizeHint);
  Task<BodyBuffer> readBodyNow(const NNTPResponse& response, std::int64_t maxBytes, std::int64_t sizeHint);
  Task<void> finishInflater();
  Task<void> endInflatedAnswer();
  [[noreturn]] void failInflating();
  void feed(ByteView bytes);
  void pumpInflater(bool textAllowed = true);
  void switchToPlainOverview(std::string_view reason);
  double waitFor(double seconds) const;
  Clock::TimePoint later(double seconds) const;
  void report(ConnectionDoing doing);
  void closeNow();
  [[noreturn]] void failIO(std::exception_ptr error);

  const ServerConfig server_;
  const bool localOnly_;
  const NNTPOptions options_;
  const std::shared_ptr<CredentialStore> credentials_;
  const std::shared_ptr<ServerTraits> traits_;
  const std::shared_ptr<ConnectionSlot> slot_;
  const std::vector<std::vector<std::uint8_t>> trustAnchors_;
  const std::shared_ptr<Clock> clock_;

  std::shared_ptr<DoorConnection> conn_;
  LineBuffer lines_;
  std::vector<std::uint8_t> chunk_;
  std::unique_ptr<OverviewInflater> inflater_;
  // A compressed answer whose end line has not been read yet, and the plain bytes that
  // followed its stream, held back until then.
  bool inflating_ = false;
  std::vector<std::uint8_t> afterStream_;
  bool inMultiline_ = false;
  std::atomic<bool> broken_{false};
  std::atomic<bool> closedByOwner_{false};  // close() was called: never reopened
  bool opening_ = false;                     // inside connect or a reopen: no resends
  bool passwordMissing_ = false;             // opened without a login: a user name, no password
  bool modeReaderSent_ = false;
  bool readerAnswered_ = false;  // a reader command was answered as a reader answers
  bool capabilitiesSayReader_ = false;
  std::int64_t reopened_ = 0;
  std::function<void()> onReopen_;
  int awaited_ = 0;
  mutable std::mutex limitsLock_;
  std::optional<Clock::TimePoint> readLimit_;
  std::optional<Clock::TimePoint> answerLimit_;
  std::optional<NNTPResponse> greeting_;
  std::int64_t commandsSent_ = 0;
  std::int64_t bytesReceived_ = 0;
  std::shared_ptr<ByteTally> received_ = std::make_shared<ByteTally>();
  std::optional<std::string> selectedGroup_;
  std::int64_t selectedHigh_ = 0;  // the high the group's last GROUP answer gave
  struct JustSelected {
    GroupInfo info;
    std::int64_t commands = 0;  // commandsSent_ after the GROUP
    Clock::TimePoint at;
    bool planned = false;  // a header refresh has planned from it
  };
  std::optional<JustSelected> lastGroup_;
  int lastOverviewCode_ = 0;
  bool lastOverviewCompressed_ = false;
  CancelToken token_;
};

}  // namespace plimsa


namespace plimsa {

// While an operation runs: its token, and a registration that ends the connection when the
// token is cancelled.
class NNTPClient::Operation {
 public:
  Operation(NNTPClient& client, CancelToken token) : client_(client) {
    token.throwIfCancelled();
    // The owner uses the client again: the server's words are this operation's to read.
    if (client.conn_) client.conn_->stopWatching();
    client.token_ = token;
    registration_ = token.onCancel([weak = client.weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    });
  }
  ~Operation() { client_.token_ = {}; }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  NNTPClient& client_;
  CancelRegistration registration_;
};

template <class F>
auto NNTPClient::onStrand(CancelToken token, F body) {
  using Result = decltype(body());
  return run([self = shared_from_this(), token, body = std::move(body)]() mutable -> Result {
    Operation operation(*self, token);
    // A cancel closes the connection, and the step running then may fail in any of several
    // ways (a closed socket, a connection already dropped on the strand): the caller asked
    // to stop, so that is what it hears.
    std::exception_ptr failure;
    try {
      co_return co_await body();
    } catch (...) {
      failure = std::current_exception();
    }
    if (token.cancelled()) throw Cancelled();
    std::rethrow_exception(failure);
  });
}

}  // namespace plimsa
