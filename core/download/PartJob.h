// The records of the download road: the engine's settings, the part a worker fetches, the
// worker's verdict on it and the scheduler's answer to a worker asking for work.
#pragma once

#include "core/base/Clock.h"
#include "core/download/FileSink.h"
#include "core/download/YEnc.h"
#include "core/queue/DownloadStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plimsa {

struct DownloadTuning {
  int workers = 4;                                // workers of lane 0 (at least 1)
  std::vector<double> retryDelays{2, 8, 30};      // seconds before the timed retries on lane 0
  std::int64_t maxBodyBytes = 16 * 1048576;       // largest body accepted
  double readTimeout = 60;                        // seconds, named in the text of a timed-out fetch
  double flushInterval = 0.25;                    // seconds before a lone outcome is written
  int flushCount = 256;                           // outcomes that are written at once
  int pageSize = 4096;                            // segment rows per page load
  std::int64_t byteBudget = 268435456;            // in-flight bytes of lane 0
  double stopDrain = 8;                           // seconds fetches in flight may go on at a stop
  int decoders = defaultDecoders();               // decodes at once
  double placePatience = 1;                       // seconds before a lane-0 request hands back

  static int defaultDecoders();
};

struct PartJob {
  std::int64_t download = 0;
  SegmentJob seg;
  int server = 0;          // the lane that is to fetch it; 0 is the main server
  int attempt = 0;         // timed retries used on lane 0
  bool refetched = false;  // asked once more on the same lane after a failed check
  Clock::TimePoint notBefore{};  // lane 0 hands it out again only from then on
  bool mainMissing = false;
  std::vector<int> goneOn;  // lanes that said the article does not exist
  std::optional<std::string> mainFailure;
  // Lane 0 answered with a body that is not yEnc at all: when no other server delivers,
  // the rest of the file is not worth fetching.
  bool mainNotYEnc = false;
  std::shared_ptr<const YEncPart> fallback;  // first damaged copy, written when nothing better comes
  std::int64_t charged = 0;                  // bytes held in the in-flight budget
  bool probe = false;                        // first part of its file since activation

  std::int64_t statedBytes() const noexcept { return seg.bytes > 0 ? seg.bytes : 0; }
  std::int64_t fallbackBytes() const noexcept {
    return fallback ? static_cast<std::int64_t>(fallback->data.size()) : 0;
  }
};

namespace Verdict {
struct Settled {
  int state = 4;  // 1 fetched, 2 missing, 3 checksum bad, 4 failed
  std::int64_t bytes = 0;
  std::optional<std::string> fileError;
  bool giveUpOnFile = false;
  // The file the data went into: made durable before the outcome is recorded.
  std::shared_ptr<FileSink> wrote;
};
struct Again {
  PartJob job;
};
struct Fatal {
  std::string text;
};
struct Door {
  std::string text;
};
struct Dropped {};
}  // namespace Verdict

using PartVerdict = std::variant<Verdict::Settled, Verdict::Again, Verdict::Fatal, Verdict::Door, Verdict::Dropped>;

struct Next {
  enum class Kind { job, wait, end };
  Kind kind = Kind::end;
  PartJob job;             // kind job
  bool keepLease = false;  // kind wait: lane 0 waits for the budget and may keep its connection
  std::int64_t ticket = 0;

  static Next ofJob(PartJob job) { return {Kind::job, std::move(job), false, 0}; }
  static Next waitFor(bool keepLease, std::int64_t ticket) { return {Kind::wait, {}, keepLease, ticket}; }
  static Next end() { return {}; }
};

enum class WorkOutlook { stale, budgetFull, workReady, nothing };

}  // namespace plimsa
