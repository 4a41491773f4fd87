// The inside of FakeNNTPServer, shared by its lifecycle/admission file and its answers file.
// Server fields live under `lock`; each connection's fields are touched only on its strand.
#pragma once

#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/text/Utf8.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/OverviewDeflater.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace plimsa::testsupport {

template <class T = void>
using Awaitable = asio::awaitable<T>;
inline constexpr auto useTuple = asio::experimental::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;
using Seconds = std::chrono::duration<double>;

struct Conn : std::enable_shared_from_this<Conn> {
  Conn(FakeNNTPServer::Impl& server, Strand strand, std::uint64_t id);

  // Answering a command or writing bytes: not idle. `busy` ends before an answer's last
  // write (a command read after it was not sent ahead), so the write counts on its own.
  bool atWork() const { return busy || writing || !pending.empty(); }

  FakeNNTPServer::Impl& server;
  Strand strand;
  std::uint64_t id;
  asio::ip::tcp::socket socket;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
  asio::steady_timer wake;     // the answering loop waits here for the next line
  CancelSource closing;         // cancels the waits of delays and pacing on close
  asio::steady_timer parking;  // a parked overview answer waits here
  asio::steady_timer linger;   // closes the socket if the peer never ends its side

  std::string buffer;
  bool greeted = false;
  bool busy = false;
  bool writing = false;  // bytes are being written: a peer slow to read them keeps it at work
  bool closed = false;
  bool admitted = false;
  bool resumed = false;
  bool peerEnded = false;  // the peer ended its side; queued lines are still answered
  bool reader = false;     // MODE READER was sent (matters when the server requires it)
  bool spoke = false;      // sent a command other than QUIT
  // When the connection last heard a command or finished writing, on the server's clock.
  std::chrono::steady_clock::time_point lastActive{};
  struct Pending {
    std::string line;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Pending> pending;
  std::size_t pendingBytes = 0;
  bool authed = false;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::int64_t overviewSent = 0;

  Awaitable<std::size_t> readSome(asio::mutable_buffer buffer, std::error_code& error);
  // Writes all bytes; false (and the connection closed) on failure.
  Awaitable<bool> write(asio::const_buffer bytes);
  Awaitable<bool> write(std::string_view text) { return write(asio::buffer(text)); }
  Awaitable<bool> write(const Bytes& bytes) { return write(asio::buffer(bytes)); }
  // Writes the buffers in order as one gathered write.
  Awaitable<bool> write(std::vector<asio::const_buffer> buffers);
  // Waits on the server's clock; false when the connection closed meanwhile.
  Awaitable<bool> sleep(Seconds seconds);
  Awaitable<bool> sleepUntil(std::chrono::steady_clock::time_point when);
};

struct FakeNNTPServer::Impl {
  explicit Impl(std::shared_ptr<Clock> clock);
  ~Impl();

  // Declared first: destroyed last, after everything that refers to its services.
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  Strand listenerStrand;
  std::optional<asio::ip::tcp::acceptor> acceptor;
  // The port kept bound, not listening, once stopped refusing (stopRefusing).
  std::optional<asio::ip::tcp::socket> heldPort;
  std::optional<asio::ssl::context> tlsContext;
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::uint64_t> nextConnId{1};
  const std::shared_ptr<Clock> clock;  // every delay, pace, window and arrival stamp

  mutable std::mutex lock;
  int greetingCode = 201;
  std::string greetingText = "Stand-in news server, made-up posts";
  double greetingDelay = 0;
  bool closeWithoutGreeting = false;
  std::optional<double> idleDrop;
  bool modeReaderRequired = false;
  int idleDropped = 0;
  int idleWatchWakes = 0;
  std::map<std::string, Group> groups;
  std::vector<std::string> groupOrder;
  // Stored bytes are shared, so an answer takes a reference under the lock, not a copy.
  using Shared = std::shared_ptr<const Bytes>;
  std::map<std::string, Shared> articles;
  std::map<std::string, Shared> sources;
  std::map<std::string, std::map<std::int64_t, std::pair<std::string, Shared>>> numbered;
  std::map<std::string, Shared> wires;
  WireProvider wireProvider;
  std::optional<double> bodyRate;
  double bodyLatency = 0;
  bool allowPipelining = false;
  std::int64_t wireBytes = 0;
  std::int64_t written = 0;
  int underway = 0;  // commands and greetings being answered
  // Counts one answer (or greeting) as being made for as long as it lives.
  struct AnswerUnderway {
    explicit AnswerUnderway(Impl& impl) : server(impl) {
      std::lock_guard guard(server.lock);
      ++server.underway;
    }
    ~AnswerUnderway() {
      std::lock_guard guard(server.lock);
      --server.underway;
    }
    AnswerUnderway(const AnswerUnderway&) = delete;
    AnswerUnderway& operator=(const AnswerUnderway&) = delete;
    Impl& server;
  };
  // When each answer (or greeting) now waiting on the clock wakes: one that is due counts as
  // held no more from the moment the clock passes it, not only once it has run again.
  std::multiset<std::chrono::steady_clock::time_point> heldUntil;
  int ahead = 0;
  ArticleProvider provider;
  std::map<std::string, Fault> faults;
  bool overUnsupported = false;
  std::optional<std::pair<std::string, std::string>> auth;
  std::optional<int> maxConnections;
  bool saysWhenFull = false;
  std::optional<int> newLimit;
  double newWindow = 60.0;
  std::deque<std::chrono::steady_clock::time_point> greetedTimes;
  int tooFast = 0;
  int tooMany = 0;
  std::map<std::uint64_t, std::weak_ptr<Conn>> live;
  std::map<std::uint64_t, std::weak_ptr<Conn>> everyConn;  // refused ones too, for shutdown
  double bodyDelay = 0;
  int bodyArrivals = 0;
  std::optional<double> overviewRate;
  OverviewDelay overviewDelay;
  OverviewReply overviewReply;
  std::optional<int> pauseAfter;
  std::map<std::uint64_t, std::function<void()>> parked;  // by connection; a closed one leaves
  // holdBodies(): how many more BODY and ARTICLE requests are answered before the rest wait
  // in bodiesParked (by connection, like parked) until releaseBodies().
  std::optional<int> bodiesLetThrough;
  std::map<std::uint64_t, std::function<void()>> bodiesParked;
  int overviewCuts = 0;
  int overviewCutAfter = 0;
  int authTries = 0;
  int spokenConnections = 0;
  std::string authFailure = "481 Authentication failed";
  std::optional<std::string> authRefusal;
  double groupDelay = 0;
  int overviewAnswers = 0;
  XZVERReply xzverReply;
  std::deque<std::string> log;
  std::deque<FakeNNTPServer::LoggedCommand> connectionLog;
  std::set<std::string> refused;  // upper case
  std::optional<std::string> idleFarewell;
  int connections = 0;
  int open = 0;
  int maxOpen = 0;
  int early = 0;
  int violations = 0;
  int overlong = 0;
  std::map<std::string, int> bodyCounts;
  std::deque<std::string> bodyCountOrder;  // the keys of bodyCounts, oldest first
  std::int64_t bodyTotal = 0;
  std::deque<std::chrono::system_clock::time_point> connectTimes;

  // Under the lock: records that keep only the newest `recordsKept` entries.
  void logLine(std::string line, std::uint64_t connection = 0);
  void countAnswer(const std::string& messageID);
  void noteConnection(std::chrono::system_clock::time_point at);

  void shutdown();
  Awaitable<void> acceptLoop();
  void admitConnection(asio::ip::tcp::socket socket, Strand strand);
  Awaitable<void> serveConnection(std::shared_ptr<Conn> conn, int outcome);
  Awaitable<void> readLines(std::shared_ptr<Conn> conn);
  Awaitable<void> runPending(std::shared_ptr<Conn> conn);
  // Closes the connection once it has been idle for `seconds` of the server's clock.
  Awaitable<void> dropWhenIdle(std::shared_ptr<Conn> conn, Seconds seconds);
  void closeConn(Conn& conn);
  void wakeAnswerer(Conn& conn);

  // Answers (FakeNNTPServerAnswers.cpp). Each runs on the connection's strand with `busy`
  // set and clears it when it hands its last bytes over.
  Awaitable<void> answerCommand(std::shared_ptr<Conn> conn, std::string line,
                                std::chrono::steady_clock::time_point at);
  Awaitable<void> answerList(std::shared_ptr<Conn> conn, const std::vector<std::string>& words);
  Awaitable<void> answerGroup(std::shared_ptr<Conn> conn, const std::vector<std::string>& words);
  Awaitable<void> answerAuthinfo(std::shared_ptr<Conn> conn,
                                 const std::vector<std::string>& words);
  // OVER and XOVER; with a compression level (see XZVERReply::compressed), the compressed
  // answer to XZVER.
  Awaitable<void> answerOverview(std::shared_ptr<Conn> conn,
                                 const std::vector<std::string>& words,
                                 std::optional<int> compressLevel = std::nullopt);
  // The lines of an answer in batches; through `deflater` when the answer is compressed.
  Awaitable<void> streamOverview(std::shared_ptr<Conn> conn, Group group, std::int64_t next,
                                 std::int64_t last, std::shared_ptr<OverviewDeflater> deflater);
  Awaitable<void> answerXZVER(std::shared_ptr<Conn> conn, const std::vector<std::string>& words);
  Awaitable<void> answerArticle(std::shared_ptr<Conn> conn, const std::string& command,
                                const std::vector<std::string>& words,
                                std::chrono::steady_clock::time_point at);
  // Leaves the connection's waker in `wakers` (under the lock); waitParked then waits on the
  // connection's strand until the waker ran or the connection closed.
  void parkIn(std::map<std::uint64_t, std::function<void()>>& wakers, std::shared_ptr<Conn> conn);
  Awaitable<void> waitParked(std::shared_ptr<Conn> conn);
  // Waits while bodies are held; false when the connection closed meanwhile.
  Awaitable<bool> waitWhileBodiesHeld(std::shared_ptr<Conn> conn);
  Awaitable<void> produceArticle(std::shared_ptr<Conn> conn, std::string command,
                                 std::string messageID);
  Awaitable<void> sendPaced(std::shared_ptr<Conn> conn, std::vector<Shared> blocks,
                            std::optional<double> rate);
  // A notice in the article's place: BODY's or ARTICLE's status, the notice as the body.
  Awaitable<void> sendNotice(Conn& conn, const std::string& command, const std::string& status,
                             const std::string& text);
  // Clears `busy`, then writes.
  Awaitable<bool> sendReply(Conn& conn, std::string_view text);
  Awaitable<bool> sendReply(Conn& conn, const Bytes& bytes);
};

// The bytes ready for a multi-line answer: leading dots doubled, CR LF added when missing.
Bytes dotStuffed(const Bytes& text);
void appendDotStuffed(Bytes& out, ByteView text);
// Whether dotStuffed would change the bytes.
bool needsStuffing(ByteView text);
// The form of a command line in the log: "AUTHINFO PASS ****" for a password line and
// "AUTHINFO ****" for any other AUTHINFO line but USER, however its words are separated, so
// no spelling of a login puts a secret in the log. Other lines are kept whole.
std::string loggedForm(std::string_view line);
// Whole-name match with "*" (any run) and "?" (one character); case-sensitive.
bool wildmatMatches(std::string_view pattern, std::string_view name);

}  // namespace plimsa::testsupport
