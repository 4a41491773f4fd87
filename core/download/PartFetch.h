// What a worker does with one part beyond asking the server: decoding and checking the
// body, writing it through the assembler, moving a part that one server could not deliver
// on to the next, and finishing a file whose parts are all settled. Every way a part can
// end becomes exactly one PartVerdict.
#pragma once

#include "core/base/Clock.h"
#include "core/base/concurrency/Task.h"
#include "core/base/text/Utf8.h"
#include "core/download/PartJob.h"
#include "core/net/ServerConfig.h"
#include "core/net/pool/ServerRuntime.h"
#include "core/queue/PartWords.h"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace plimsa {

class ActivityCenter;
class Assembler;
class BackupHealth;
class ConnectionPool;
class Database;
class DecodeGate;
class SegmentScheduler;

// Decoded parts kept for reuse, one per decode slot in the steady state.
class DecodeBuffers {
 public:
  std::unique_ptr<YEncPart> take();
  void give(std::unique_ptr<YEncPart> part);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<YEncPart>> free_;
};

// Where the engine's processor time goes, for benchmarks and the activity view: thread CPU
// time spent decoding (with the checksum) and writing, and the bytes decoded.
struct DownloadStats {
  std::atomic<std::int64_t> decodeNanos{0};
  std::atomic<std::int64_t> writeNanos{0};
  std::atomic<std::int64_t> decodedBytes{0};
  std::atomic<std::int64_t> parts{0};
};

// What every crew and worker shares.
struct DownloadContext {
  Database* db = nullptr;
  std::vector<ServerRuntime> servers;
  std::shared_ptr<Assembler> assembler;
  std::shared_ptr<SegmentScheduler> scheduler;
  std::shared_ptr<DecodeGate> gate;
  DownloadTuning tuning;
  std::shared_ptr<BackupHealth> health;
  std::shared_ptr<ActivityCenter> activity;  // may be absent
  std::shared_ptr<Clock> clock;
  asio::any_io_executor work;  // decoding and writing
  std::shared_ptr<DecodeBuffers> buffers;
  std::shared_ptr<DownloadStats> stats;
};

namespace PartWords {
// Whether a body that is not yEnc carries a uuencoded file (a "begin " line with its mode).
bool isUuencoded(ByteView body);
}  // namespace PartWords

// Moves the part to the next lane that is not marked down, or settles it (writing a kept
// damaged copy when there is one). Runs on the work pool (it may write).
Task<PartVerdict> passOn(PartJob job, const DownloadContext& context);
// Decodes a body as received, checks it and writes it; on the work pool.
Task<PartVerdict> decodePart(PartJob job, ByteView body, const DownloadContext& context);
// Writes one decoded part at its place; on the work pool.
Task<PartVerdict> writePart(const PartJob& job, const YEncPart& part, const DownloadContext& context);
// Finishes a file whose parts are all settled: renames it into place and stores its state
// and damage text. Throws what the assembler or the library throws.
Task<void> finishFile(std::int64_t file, Database& db, Assembler& assembler);

}  // namespace plimsa
