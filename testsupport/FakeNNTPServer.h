// FakeNNTPServer: an NNTP server inside the program, listening on 127.0.0.1 only. The demo
// mode, the sample server, the self-check and the tests point the NNTP client at it. Every
// misbehaviour of real servers the client must survive is scriptable (greeting codes and
// delays, connection limits, login, paced/cut/parked overview answers, compressed-overview
// scripts, per-article faults, delays, latency and byte rates), and counters record what the
// client did. The server runs on its own threads; every public call may come from any thread.
#pragma once

#include "core/base/Clock.h"
#include "core/base/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plimsa::testsupport {

using Bytes = std::vector<std::uint8_t>;

class FakeNNTPServer {
 public:
  // One served group. `overview` gives the overview line of a number (no line end), or none;
  // it is called without the server's lock, from a connection's strand.
  struct Group {
    std::string name;
    std::int64_t low = 1;
    std::int64_t high = 0;
    std::function<std::optional<Bytes>(std::int64_t)> overview;
  };

  // Per-article faults: `corrupt` changes one byte of the next `times` answers, `cut` sends
  // the first part of the next `times` answers and closes, `missing` answers as absent until
  // replaced or removed, `notice` answers BODY and ARTICLE at once with `text` as the body
  // until replaced or removed, as a caching server (leafnode with delaybody) does for an
  // article of which it holds only the headers.
  struct Fault {
    enum class Kind { corrupt, cut, missing, notice };
    Kind kind = Kind::missing;
    int times = 1;
    std::string text;
    static Fault corrupt(int times) { return {Kind::corrupt, times, {}}; }
    static Fault cut(int times) { return {Kind::cut, times, {}}; }
    static Fault missing() { return {Kind::missing, 0, {}}; }
    static Fault notice(std::string text) { return {Kind::notice, 0, std::move(text)}; }
    bool operator==(const Fault&) const = default;
  };

  // The answer to XZVER: a refusal line, scripted bytes after the status line (cut into
  // `pieces` chunks 5 ms apart), a damaged zlib stream, a body in a form nobody reads, or
  // the compressed overview of the asked range.
  //
  // `compressed` answers XZVER as OVER answers its range (the same group lines, ranges,
  // refusals, delay, pacing, pauses and cuts), the status line marked "[COMPRESS=GZIP]" and
  // everything after it, the closing "." line included, one zlib stream at zlib's `level`
  // (1 fastest ... 9 smallest, else zlib's default), flushed after every batch so each batch
  // can be read as it arrives. A scripted overview reply (setOverviewReply) answers OVER and
  // XOVER only.
  struct XZVERReply {
    enum class Kind { refused, scripted, damaged, unknownForm, compressed };
    Kind kind = Kind::refused;
    int code = 500;
    Bytes bytes;
    int pieces = 1;
    int level = -1;
    static XZVERReply refused(int code) { return {Kind::refused, code, {}, 1}; }
    static XZVERReply scripted(Bytes bytes, int pieces) {
      return {Kind::scripted, 0, std::move(bytes), pieces};
    }
    static XZVERReply damaged() { return {Kind::damaged, 0, {}, 1}; }
    static XZVERReply unknownForm() { return {Kind::unknownForm, 0, {}, 1}; }
    static XZVERReply compressed(int level = -1) { return {Kind::compressed, 0, {}, 1, level}; }
  };

  // A PEM certificate (chain) and private key; when they cannot be used the server falls back
  // to plain TCP.
  struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
    // Reads both files; none when either cannot be read.
    static std::optional<TlsIdentity> fromFiles(const std::filesystem::path& certificate,
                                                const std::filesystem::path& privateKey);
    // A fresh self-signed P-256 certificate for "localhost" and 127.0.0.1, valid for a week;
    // a client trusts it by adding `certificatePem` as its trust anchor.
    static std::optional<TlsIdentity> selfSigned();
  };

  class StartError final : public plimsa::Error {
   public:
    explicit StartError(const std::string& reason)
        : Error("The built-in news server could not start: " + reason + ".") {}
  };

  using ArticleProvider = std::function<std::optional<Bytes>(const std::string& messageID)>;
  // Answers given as shared blocks, which go out as they are, without a copy per request.
  using WireBlocks = std::vector<std::shared_ptr<const Bytes>>;
  using WireProvider = std::function<std::optional<WireBlocks>(const std::string&)>;
  using OverviewDelay = std::function<double(std::int64_t first, std::int64_t last)>;
  using OverviewReply =
      std::function<std::optional<std::string>(std::int64_t first, std::int64_t last)>;

  // Delays, pacing, the new-connection window and arrival stamps follow `clock` (a
  // ManualClock lets a test move time on at once); dates use the wall clock.
  explicit FakeNNTPServer(std::shared_ptr<Clock> clock = Clock::system());
  ~FakeNNTPServer();
  FakeNNTPServer(const FakeNNTPServer&) = delete;
  FakeNNTPServer& operator=(const FakeNNTPServer&) = delete;

  // Listens on 127.0.0.1 at `port` (0: any free port). TLS when the identity is usable
  // (TLS 1.2 at least), plain TCP otherwise. Throws StartError.
  void start(const std::optional<TlsIdentity>& tls = std::nullopt, std::uint16_t port = 0);
  // Stops listening; admitted connections go on being served.
  void stop();
  // The same, and the port stays bound without listening for the server's life: connecting
  // to it is refused, and no server started beside (another test's, another run's) can take
  // it, as one can take a port merely closed and then be reached in its place.
  void stopRefusing();
  // The port listened on; 0 before a successful start.
  std::uint16_t port() const;
  // Whether the listener speaks TLS.
  bool usesTls() const;
  // Closes every admitted connection.
  void dropOpenConnections();

  // Content. Message-ids are given without angle brackets.
  void addGroup(Group group);
  void addArticle(const std::string& messageID, Bytes body);
  void addArticleSource(const std::string& messageID, Bytes source,
                        std::optional<std::string> group = std::nullopt,
                        std::optional<std::int64_t> number = std::nullopt);
  void addArticleData(const std::string& messageID, Bytes wire);
  void setArticleProvider(ArticleProvider provider);
  void setWireProvider(WireProvider provider);

  // Scripts.
  void setGreeting(int code, const std::string& text, double delay = 0);
  void setGreetingDelay(double seconds);
  void setCloseWithoutGreeting(bool close);
  // Closes a connection that sends no command for `seconds` after its greeting or its last
  // answer, as a real server's reader does (INN's, after its initial timeout); none: never.
  // The time is the server's clock, so a test moves a ManualClock past it at once.
  void setIdleDrop(std::optional<double> seconds);
  // The line (without its line end) the server sends, unasked, just before it closes a
  // connection for idling, as sn and leafnode say "205" when they time a reader out; none:
  // it closes without a word.
  void setIdleFarewell(std::optional<std::string> line);
  // Commands (their first word, in any letter case) answered "500 Unknown command", as a
  // small server answers what it never implemented (sn: CAPABILITIES, OVER, XZVER, DATE).
  // The login and MODE READER demands come first.
  void setRefused(std::set<std::string> commands);
  // Answers reader commands with "401 MODE-READER" until the connection has sent MODE READER,
  // and lists MODE-READER instead of READER among its capabilities, as a server does whose
  // first program is a transit server (INN's innd for a peer's address).
  void setModeReaderRequired(bool required);
  void setOverUnsupported(bool unsupported);
  void setAuth(const std::string& user, const std::string& password);
  void setAuthFailure(const std::string& line);
  // Every AUTHINFO line, the user line first, is answered with `line` whatever it holds, as
  // INN answers "483 Encryption required" on a connection that is not encrypted; none: as
  // setAuth and setAuthFailure say.
  void setAuthRefusal(std::optional<std::string> line);
  void setGroupDelay(double seconds);
  void setMaxConnections(std::optional<int> limit);
  void setMaxConnections(std::optional<int> limit, bool sayingSo);
  void setNewConnectionLimit(std::optional<int> limit, double windowSeconds = 60.0);
  void setXZVER(XZVERReply reply);
  void setBodyDelay(double seconds);
  void setBodyRate(std::optional<double> bytesPerSecond);
  void setBodyLatency(double seconds);
  void setAllowPipelining(bool allow);
  void setOverviewRate(std::optional<double> linesPerSecond);
  void setOverviewDelay(OverviewDelay delay);
  void setOverviewReply(OverviewReply reply);
  void pauseOverview(int afterLines);
  void cutOverview(int times, int afterLines);
  void resumeOverview();
  // The next `letThrough` BODY and ARTICLE requests are answered; those after them wait,
  // each on its connection, until releaseBodies() (or the connection closes), so that a test
  // can act while parts are surely in flight. They count as arrived and among answersHeld().
  void holdBodies(int letThrough);
  void releaseBodies();
  // The BODY and ARTICLE requests waiting now.
  int bodiesHeld() const;
  // Sets the fault of a message-id, or removes it with none.
  void setFault(std::optional<Fault> fault, const std::string& messageID);
  // Gives the article numbered `from` in `group` the number `to`, its Message-ID kept, as a
  // caching server (leafnode) does once an article's body has arrived: `from` is gone, its
  // overview line (the number changed) and ARTICLE by number answer at `to`, and the group's
  // high reaches `to`. Nothing happens for a group not served. With `refiled`, the line at
  // `to` gives those bytes and lines instead, as the article filed again once its body came
  // does (the server gave the size of its headers before).
  struct Refiled {
    std::int64_t bytes = 0;
    std::int64_t lines = 0;
  };
  void renumber(const std::string& group, std::int64_t from, std::int64_t to,
                std::optional<Refiled> refiled = std::nullopt);

  // Counters.
  int connectionCount() const;
  int openConnections() const;
  int maxOpenConnections() const;
  // When connections were accepted: the newest `recordsKept`.
  std::vector<std::chrono::system_clock::time_point> connectionTimes() const;
  int refusedTooFast() const;
  int refusedTooMany() const;
  int bytesBeforeGreeting() const;
  int pipelineViolations() const;
  int commandsSentAhead() const;
  // The command lines received, in order, passwords masked: the newest `recordsKept`.
  std::vector<std::string> commandLog() const;
  // The same lines, each with the number of the connection that sent it (numbered as the
  // server accepts them, from 1), so a test can read what one connection was asked.
  struct LoggedCommand {
    int connection = 0;
    std::string line;
    bool operator==(const LoggedCommand&) const = default;
  };
  std::vector<LoggedCommand> connectionLog() const;
  int authAttempts() const;
  // Connections that sent a command other than QUIT: those a client used, not those it
  // opened and let go of, or is still greeting.
  int spokenConnections() const;
  // Connections the server closed for sending nothing for the idle-drop time.
  int idleDrops() const;
  // Times an idle watch woke on the clock, on every connection: once for each deadline it
  // slept to, so a test that moved the clock knows when the watch has looked.
  int idleWatchWakes() const;
  int overviewAnswerCount() const;
  int bodyRequestsArrived() const;
  // Answers made for a message-id; only the newest `recordsKept` message-ids are counted
  // one by one, the total counts them all.
  int bodyRequests(const std::string& messageID) const;
  int totalBodyRequests() const;
  std::int64_t wireBytesSent() const;
  // Processor time the server's own threads have used so far, so that a benchmark can tell
  // its clients' share of the process's time.
  double cpuSeconds() const;
  // Every byte written to a connection so far, counted once its write has completed (before
  // the answer goes on, and so before it next waits on the clock).
  std::int64_t bytesWritten() const;
  // Commands being answered now, and those of them whose answer (or a greeting) is held back
  // on the clock, parked by pauseOverview() or held by holdBodies(). A test that moves a ManualClock waits until
  // every answer underway is held before it moves the clock, so that honest answers never
  // seem to take time.
  int answersUnderway() const;
  int answersHeld() const;
  // Connections closed because a command line or the queued input grew too long.
  int overlongInputs() const;
  void resetLog();

  // Longest accepted command line, line end included, and most input queued per connection.
  static constexpr std::size_t maxCommandLine = 512;
  static constexpr std::size_t maxPendingInput = 1 << 20;
  // How many command lines, connection times and counted message-ids the server remembers:
  // far more than any test reads, and a long run or a flood of commands stays bounded.
  static constexpr std::size_t recordsKept = 4096;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace plimsa::testsupport
