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
inline constexpr const char* idNotUsable = "message-id not usable";
inline constexpr const char* tooLarge = "article larger than the limit";
inline constexpr const char* brokenYEnc = "broken yEnc data";
inline constexpr const char* notYEnc = "not yEnc (uuencode is not supported yet)";
inline constexpr const char* nothingFetched = "No part of this file could be fetched.";
// A body that is neither yEnc nor uuencode is the server's own notice in the article's
// place, such as a caching server's word that it has only the headers so far and will fetch
// the body later. Its sentence quotes the start of what the server sent, as one bounded line
// of plain text, so the user reads why; asking again once the server has the body can help.
inline constexpr const char* noticeOpening = "The server sent a notice instead of the article: \u201C";
inline constexpr const char* emptyNotice = "The server sent an empty body instead of the article.";
inline constexpr std::size_t noticeCharacters = 120;
std::string notice(ByteView body);
bool isNotice(std::string_view error);
// Whether a body that is not yEnc carries a uuencoded file (a "begin " line with its mode).
bool isUuencoded(ByteView body);
// The activity line of a timed retry: "try t of n".
std::string timedOutRetry(double readTimeout, int t, int n);
std::string lostRetry(int t, int n);
// "damaged: 2 parts missing, 1 parts failed"; none when every count is 0.
std::optional<std::string> damage(std::int64_t missing, std::int64_t crcBad, std::int64_t failed);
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
