// ArchiveFetch: fetches the overview lines of one group from one news server straight into
// the group's header archive. One instance serves one run: run() plans the windows the
// archive lacks (newest first, old ones in a front and a tail queue), then up to 20 workers
// ask them on pooled connections, each under a silence watch, while a supervisor adapts
// the connection count, re-checks the group, pauses when the server pushes back or the
// disk fills up, and moves the run through its phases (the planned windows, one more look
// at the group, one ask above the known high). Short and empty answers are verified by
// asking again; what lands goes through an ArchiveIngest into the archive, and totals and
// text posts go to the library.
//
// An actor: the plan, the workers and the supervisor all run on its strand and interleave
// only where they await (the pool, the network, the library, sleeps). Sleeps, pauses,
// silence deadlines and retry delays run on the injected clock. At most one fetch of this
// process stores into an archive folder at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/ArchiveIngestCounts.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/archive/store/LibraryArchiveSink.h"
#include "core/base/concurrency/Actor.h"
#include "core/base/concurrency/Cancel.h"
#include "core/base/Clock.h"
#include "core/base/Error.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/Spares.h"
#include "core/base/concurrency/Task.h"
#include "core/net/nntp/OverviewTally.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/platform/DiskSpace.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "core/refresh/archive/ArchiveWindows.h"
#include "core/refresh/tuning/FetchAIMD.h"
#include "core/refresh/archive/LandingBacklog.h"
#include "core/refresh/tuning/SilenceDeadline.h"
#include "core/refresh/tuning/TimeLeftEstimate.h"

namespace plimsa {

// What the caller tunes (see the defaults).
struct ArchiveFetchOptions {
  int maxConnections = 20;
  int startConnections = 12;
  std::int64_t newestFirst = 300000;  // numbers from the top fetched first
  int tailConnections = 4;            // tail windows in flight while front windows wait
  std::optional<std::int64_t> tailBefore;  // the tail boundary's date; none: 1 January
  double acceptRatio = 0.98;
  double verifyTolerance = 0.001;
  double retryDelay = 5;
  int asks = 3;
  double windowStall = 45;  // silence deadline's cap
  double silenceFloor = 15;
  bool hedge = true;
  int windowTries = 5;
  int plainAfter = 2;  // failed tries after which a window is asked uncompressed
  double aimdInterval = 60;
  int aimdStep = 2;
  double aimdGain = 0.05;
  int aimdReprobe = 5;
  double aimdQuiet = 600;
  int errorBurst = 3;
  double errorWindow = 60;
  double loginQuiet = 60;
  int halvingsToPause = 3;
  double halvingWindow = 600;
  int failedLoginsToPause = 3;
  double pauseFor = 600;
  int pauseRetries = 3;
  double groupRecheck = 60;
  std::function<std::optional<DiskSpace>()> freeSpace;
  double diskCheck = 10;
  std::optional<std::vector<ArchiveStore::Range>> only;
  std::optional<std::int64_t> from;
  bool update = true;
  std::optional<std::int64_t> dropIDsBefore;
  // Answers read into rows and waiting to land, at most: a reader past them waits with its
  // lines as sent, and asks nothing more meanwhile.
  int landingBacklog = 3;
  // Windows of a lane that landed before an earlier one of the lane and wait for it (the
  // ingest links a lane's windows in the order they were handed out), at most: past them no
  // new window of the lane is handed out while the awaited one is being asked.
  int heldWindows = 6;
  // Windows landed between hand-backs of the allocator's free memory while the fetch runs
  // (0: none): the answers are freed on many threads, and the arenas otherwise keep the pages
  // of the windows freed in them resident until the fetch has ended. Every sixteen windows
  // (two blocks of the archive) keeps a million-header fetch's peak within some ten
  // megabytes of every eight's, and each hand-back costs its walk of the arenas and a fault
  // for every page given back and used again: an Update of a hundred thousand headers needs
  // none.
  int trimEvery = 16;
  // How that is done; none: on the offload pool.
  std::function<void()> trimFree;
};

struct ArchiveFetchOutcome {
  enum class Kind { pausedServer, finished, stopped, pausedDisk };
  Kind kind = Kind::finished;
  std::string words;  // the server's last words, for pausedServer

  static ArchiveFetchOutcome finished() { return {}; }
  static ArchiveFetchOutcome stopped() { return {Kind::stopped, {}}; }
  static ArchiveFetchOutcome pausedDisk() { return {Kind::pausedDisk, {}}; }
  static ArchiveFetchOutcome pausedServer(std::string words) { return {Kind::pausedServer, std::move(words)}; }
  friend bool operator==(const ArchiveFetchOutcome& a, const ArchiveFetchOutcome& b) {
    return a.kind == b.kind && (a.kind != Kind::pausedServer || a.words == b.words);
  }
};

struct ArchiveFetchTimelineEntry {
  double seconds = 0;
  std::int64_t received = 0;
  int working = 0;
  friend bool operator==(const ArchiveFetchTimelineEntry&, const ArchiveFetchTimelineEntry&) = default;
};

struct ArchiveFetchReport {
  ArchiveFetchOutcome outcome;
  int recalled = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t planned = 0;
  std::int64_t asked = 0;
  std::int64_t received = 0;
  int windows = 0;
  int askedAgain = 0;
  int shortVerified = 0;
  int emptyVerified = 0;
  std::int64_t belowLow = 0;
  int compressedAnswers = 0;
  int plainAnswers = 0;
  std::int64_t wireBytes = 0;
  std::int64_t lineBytes = 0;
  int peakConnections = 0;
  int connectionTarget = 0;
  int halvings = 0;
  int errors = 0;
  int stalls = 0;
  int hedged = 0;
  int hedgeLost = 0;
  double deadline = 0;
  std::optional<SecondsRange> timeLeft;
  std::optional<std::string> waitingNote;
  std::int64_t leftForLater = 0;
  int repairedWindows = 0;
  int failedLogins = 0;
  std::string lastError;
  int pauses = 0;
  double pausedFor = 0;
  int groupChecks = 0;
  int openEndedRows = 0;
  int expiredBlocks = 0;
  double seconds = 0;
  int queued = 0;
  int inFlight = 0;
  ArchiveIngestCounts ingest;
  std::vector<ArchiveFetchTimelineEntry> timeline;

  // "2 min 5 s in: 1,234,567 rows stored, ..." with the rate since `since` (or the start).
  std::string progressLine(const ArchiveFetchReport* since = nullptr) const;
  // "1,234 headers stored of 5,000 numbers asked".
  std::string statusLine() const;
};


class ArchiveFetch : public Actor, public std::enable_shared_from_this<ArchiveFetch> {
 public:
  // No fetch ever holds more connections than this.
  static constexpr int mostConnections = 20;

  using Range = ArchiveStore::Range;
  using Job = ArchiveJob;
  using TimePoint = Clock::TimePoint;

  using Options = ArchiveFetchOptions;
  using Outcome = ArchiveFetchOutcome;
  using TimelineEntry = ArchiveFetchTimelineEntry;
  using Report = ArchiveFetchReport;

  // Everything the server sent for one ask.
  struct Fetched {
    LineBatch batch;
    bool started = false;  // false: no articles in the range (the batch is empty)
    int code = 0;
    bool compressed = false;
    std::int64_t bytes = 0;   // received on the connection during the ask
    double firstBytes = 0;    // seconds until the answer began
    double took = 0;          // seconds until the last line
    // The batch's lines read into rows on the work pool, for the landing to take; none when
    // that was not done.
    std::shared_ptr<ArchiveLines> lines;
    // Their word filter for the window asked, built there too.
    std::optional<ArchiveLine::Words> words;
    // The answer's place among those waiting to land, held from the reading of its lines
    // until they have landed.
    LandingBacklog::Place place;
  };

  // A window ask whose connection stayed silent past the silence deadline.
  class Stalled final : public Error {
   public:
    Stalled() : Error("The news server sent nothing on one connection for too long.") {}
  };

  enum class Phase { main, update, openEnded, done };

  // `library`: where totals and text posts go; none keeps no text posts. `executor`: where
  // the fetch's strand runs (never the network threads: landing writes the archive).
  ArchiveFetch(std::shared_ptr<ConnectionPool> pool, std::string group, std::unique_ptr<ArchiveStore> store,
               Options options, std::shared_ptr<ArchiveLibrary> library, std::shared_ptr<Clock> clock,
               asio::any_io_executor executor);
  static std::shared_ptr<ArchiveFetch> make(std::shared_ptr<ConnectionPool> pool, std::string group,
                                            std::unique_ptr<ArchiveStore> store, Options options = {},
                                            std::shared_ptr<ArchiveLibrary> library = {},
                                            std::shared_ptr<Clock> clock = Clock::system(),
                                            asio::any_io_executor executor = {});

  // The whole run; call once. Throws ArchiveError busy when another fetch of this process
  // stores into the same folder, io on a read-only archive, and the errors that end a run.
  Task<Report> run(CancelToken token = {});
  // Asks the run to stop; safe from any thread at any time.
  void stop() noexcept;
  // The live report.
  Task<Report> progress();

  int workers() const noexcept { return most_; }
  ArchiveStore& store() noexcept { return *store_; }
  // Settled once the fetch is gone and its archive closed. The run's last owner may be a
  // task that ends on the fetch's strand just after the run's caller resumed.
  OneShot<void> closed() const { return closed_.shot; }
  const Options& options() const noexcept { return options_; }
  const LandingBacklog& landingBacklog() const noexcept { return backlog_; }

  // ---- The steps of a run, on the actor (public for the tests of each step).
  Report snapshot() const;
  Task<void> plan(CancelToken token = {});
  Task<std::optional<std::int64_t>> findTailEnd(std::int64_t before, std::shared_ptr<NNTPClient> client,
                                                CancelToken token = {});
  Task<void> worker(int index, CancelToken token);
  Task<Fetched> fetch(const Job& job, std::shared_ptr<NNTPClient> client, CancelToken token);
  Task<void> supervise(CancelToken token);
  Task<void> tellLibrary();

  std::optional<Job> nextJob(const NNTPClient* asking);
  bool hasWork() const;
  void startFlight(const Job& job);
  bool claimLanding(const Job& job, double took);
  // One copy of a window ended without landing. A failed copy counts as a failed try of
  // the window even while another copy still flies; on the last copy `job` takes the
  // window's count of failed tries. True when it was the last copy.
  bool endCopy(Job& job, bool failed);
  void putBack(Job job);
  void endFlight(const Job& job);
  struct Flight {
    std::int64_t lo = 0;
    TimePoint since;
    int copies = 1;
  };
  std::vector<Flight> flightList() const;

  // A window that waits for its turn takes the answer's lines (its batch is left empty).
  void land(const Job& job, Fetched& answer, const NNTPClient* from);
  double density(int lane) const;
  void noteDensity(int lane, std::int64_t numbers, std::int64_t rows);
  void applyGroup(const GroupInfo& info);
  void queueRefetches();
  void noteFailure(const std::exception_ptr& error);
  void refreshProgress(TimePoint now);

  // The windows from ... to lacks (or the `only` ranges of it), cut whole; for small spans.
  static std::vector<Range> windows(std::int64_t from, std::int64_t to, std::span<const Range> covered,
                                    const std::optional<std::vector<Range>>& only);
  // The highest article number at the start of a line that is at most `limit`; 0 for none.
  static std::int64_t highestNumber(const LineBatch& batch, std::int64_t limit);
  static std::int64_t startOfYear(std::int64_t date);
  static std::vector<Range> merged(std::vector<Range> ranges) { return ArchiveWindows::merged(std::move(ranges)); }

  // State the steps share, for tests.
  std::int64_t low() const noexcept { return low_; }
  std::int64_t high() const noexcept { return high_; }
  std::optional<std::int64_t> tailEnd() const noexcept { return tailEnd_; }
  Phase phase() const noexcept { return phase_; }
  bool stopping() const noexcept { return stopping_.load(); }
  ArchiveIngest* ingest() noexcept { return ingest_.get(); }
  FetchAIMD& aimd() noexcept { return aimd_; }
  Report& report() noexcept { return report_; }
  std::vector<Job>& groupJobs() noexcept { return groupJobs_; }
  std::vector<Job>& retries() noexcept { return retries_; }
  ArchiveJobQueue& newest() noexcept { return newest_; }
  ArchiveJobQueue& front() noexcept { return front_; }
  ArchiveJobQueue& tail() noexcept { return tail_; }
  int inFlight() const noexcept { return inFlight_; }
  int tailInFlight() const noexcept { return tailInFlight_; }
  int working() const noexcept { return working_; }
  const std::exception_ptr& fatal() const noexcept { return fatal_; }
  std::optional<TimePoint> pausedUntil() const noexcept { return pausedUntil_; }
  TimePoint loginQuietUntil() const noexcept { return loginQuietUntil_; }
  int failedLoginsInARow() const noexcept { return failedLoginsInARow_; }
  const SilenceDeadline& silence() const noexcept { return silence_; }
  std::shared_ptr<Clock> clock() const noexcept { return clock_; }
  void setRange(std::int64_t low, std::int64_t high) { low_ = low; high_ = high; }
  void openIngest();

 private:
  Task<void> openGroup(CancelToken token);
  Task<Report> finish(CancelToken token);
  Task<void> sleep(double seconds, CancelToken token);
  Task<void> release(std::shared_ptr<NNTPClient>& client);
  void failJob(Job job, const std::exception_ptr& error);
  void queueWindow(Job job, bool atFront);
  void addWindowSpans(const std::vector<Range>& spans);
  void queueGroupCheck();
  bool isTop(const Job& job) const noexcept { return job.hi >= high_; }
  // Whether no new window of `lane` is handed out now: enough of its windows wait for one
  // being asked.
  bool laneWaits(int lane) const;
  // A window handed out that will not land: the ingest stops waiting for it.
  void passWindow(const Job& job);
  // Stores a window as `state` from `chosen`: the batch of `answer` (whose lines were read
  // beforehand), or an earlier answer's when `answer` is none.
  void storeWindow(const Job& job, ArchiveStore::WindowState state, Fetched* answer, const LineBatch& chosen);
  // A window to ask again that no connection but those that answered it can ask: its
  // answers so far stand, as when its asks have run out.
  void settleUnasked(const Job& job);
  // Whether a connection is held now that has not answered `job`.
  bool anotherHolds(const Job& job) const;
  // Whether a worker without a connection may get one now, beside those held.
  bool anotherMayOpen() const;
  double secondsSince(TimePoint then) const;

  // Settles `closed` when the fetch is destroyed, after every other member (its archive
  // among them): declared first, it goes last.
  struct ClosedSignal {
    OneShot<void> shot;
    ~ClosedSignal() { shot.settle(); }
  };
  ClosedSignal closed_;

  const std::shared_ptr<ConnectionPool> pool_;
  const std::string group_;
  const std::unique_ptr<ArchiveStore> store_;
  const std::shared_ptr<ArchiveLibrary> library_;
  const Options options_;
  const std::shared_ptr<Clock> clock_;
  const int most_;

  ArchiveIngestCounts told_;
  std::int64_t toldAsked_ = 0;
  std::int64_t toldEmpty_ = 0;
  std::vector<TextPost> pendingTexts_;
  ArchiveStore::Dropped pendingLost_;
  bool telling_ = false;

  std::unique_ptr<ArchiveIngest> ingest_;
  Report report_;
  FetchAIMD aimd_;
  std::int64_t low_ = 0;
  std::int64_t high_ = 0;
  std::optional<std::int64_t> tailEnd_;
  std::vector<Job> groupJobs_;
  std::vector<Job> retries_;
  ArchiveJobQueue newest_{ArchiveJobQueue::Order::newestFirst};
  ArchiveJobQueue tail_{ArchiveJobQueue::Order::oldestFirst};
  ArchiveJobQueue front_{ArchiveJobQueue::Order::newestFirst};
  int inFlight_ = 0;
  int tailInFlight_ = 0;
  int working_ = 0;
  std::vector<const NNTPClient*> holding_;  // the connections the workers hold (compared only)
  Phase phase_ = Phase::main;
  std::atomic<bool> stopping_{false};
  std::optional<TimePoint> pausedUntil_;
  TimePoint loginQuietUntil_ = TimePoint::min();
  int failedLoginsInARow_ = 0;
  std::string lastServerWords_;
  std::exception_ptr fatal_;
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> density_;
  TimePoint started_;
  SilenceDeadline silence_;
  // Bytes per overview line of the last answer, to size the next answer's batch once.
  std::atomic<std::size_t> lineBytes_{0};
  struct Flying {
    Job job;
    TimePoint since;
    int copies = 1;
    // What each copy's answer has brought so far, while it is read and until it lands.
    std::vector<std::shared_ptr<OverviewTally>> tallies = {};
  };
  std::map<std::int64_t, Flying> flying_;
  std::vector<double> times_;
  TimePoint lastLanded_;
  TimeLeftEstimate estimate_;
  // The memory of landed answers' batches, for the next answers to be read into: two for
  // each connection, one being read while the other lands.
  std::shared_ptr<Spares<LineBatch>> spares_;
  // The rows of sealed sub-blocks, for the next answers to be read into: a block's worth.
  std::shared_ptr<SpentRows> spentRows_;
  LandingBacklog backlog_;
  bool ran_ = false;
};

}  // namespace plimsa
