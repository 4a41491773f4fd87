#include "core/download/PartFetch.h"

#include "core/base/concurrency/Executors.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/download/Assembler.h"
#include "core/download/BackupHealth.h"
#include "core/download/UUDecode.h"
#include "core/queue/DownloadStore.h"
#include "core/net/PlimsaMessage.h"

#include <ctime>

namespace plimsa {
namespace {

std::int64_t threadNanos() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

int DownloadTuning::defaultDecoders() {
  return std::max(2, static_cast<int>(Executors::processorCount()));
}

std::unique_ptr<YEncPart> DecodeBuffers::take() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return std::make_unique<YEncPart>();
  auto part = std::move(free_.back());
  free_.pop_back();
  return part;
}

void DecodeBuffers::give(std::unique_ptr<YEncPart> part) {
  if (!part) return;
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(part));
}

namespace PartWords {

bool isUuencoded(ByteView body) { return UUDecode::decode(body).sawBegin; }

}  // namespace PartWords

Task<PartVerdict> passOn(PartJob job, const DownloadContext& context) {
  for (int lane = job.server + 1; lane < static_cast<int>(context.servers.size()); ++lane) {
    if (context.health->isDown(context.servers[static_cast<std::size_t>(lane)].config.id)) continue;
    job.server = lane;
    job.refetched = false;
    job.notBefore = {};
    co_return Verdict::Again{std::move(job)};
  }
  if (job.fallback) co_return co_await writePart(job, *job.fallback, context);
  if (job.mainFailure) co_return Verdict::Settled{4, 0, job.mainFailure, job.mainNotYEnc, nullptr};
  co_return Verdict::Settled{job.mainMissing ? 2 : 4, 0, std::nullopt, false, nullptr};
}

Task<PartVerdict> writePart(const PartJob& job, const YEncPart& part, const DownloadContext& context) {
  const std::int64_t offset = part.begin ? *part.begin - 1 : 0;
  std::shared_ptr<FileSink> sink;
  std::optional<PartVerdict> failed;
  try {
    sink = co_await context.assembler->write(job.seg.downloadFileID, offset,
                                             static_cast<std::int64_t>(part.data.size()), part.fileSize,
                                             part.name.value_or(std::string()), job.seg.messageID);
    const auto start = threadNanos();
    sink->write(offset, part.data);
    if (context.stats) context.stats->writeNanos += threadNanos() - start;
  } catch (const PlimsaError& e) {
    failed = Verdict::Settled{4, 0, e.sentence(), false, nullptr};
  } catch (const std::exception& e) {
    failed = Verdict::Fatal{plimsaMessage(e)};
  }
  if (failed) co_return std::move(*failed);
  co_return Verdict::Settled{part.ok() ? 1 : 3, job.statedBytes(), std::nullopt, false, std::move(sink)};
}

Task<PartVerdict> decodePart(PartJob job, ByteView body, const DownloadContext& context) {
  auto part = context.buffers->take();
  std::optional<YEncError::Kind> broken;
  const auto start = threadNanos();
  try {
    YEnc::decodeBufferInto(body.data(), static_cast<std::ptrdiff_t>(body.size()), *part);
    if (context.stats) {
      context.stats->decodeNanos += threadNanos() - start;
      context.stats->decodedBytes += static_cast<std::int64_t>(part->data.size());
      ++context.stats->parts;
    }
  } catch (const YEncError& e) {
    broken = e.kind();
  } catch (...) {
    broken = YEncError::Kind::malformed;
  }
  if (broken) {
    context.buffers->give(std::move(part));
    if (job.server == 0) {
      // A body that is not yEnc may still be found whole on another server: it moves on
      // like a missing one, and only when none delivers is the rest of a uuencoded file
      // given up. A notice is the server's word about this one part: the other parts are
      // still asked (asking is what makes a caching server fetch them), and the part fails
      // with the server's words, to be asked again later.
      const bool notYEnc = *broken == YEncError::Kind::notYEnc;
      const bool uuencoded = notYEnc && PartWords::isUuencoded(body);
      job.mainFailure = !notYEnc ? std::string(PartWords::brokenYEnc)
                        : uuencoded ? std::string(PartWords::notYEnc)
                                    : PartWords::notice(body);
      job.mainNotYEnc = uuencoded;
    }
    co_return co_await passOn(std::move(job), context);
  }
  if (part->ok()) {
    auto verdict = co_await writePart(job, *part, context);
    context.buffers->give(std::move(part));
    co_return verdict;
  }
  if (!job.fallback) job.fallback = std::make_shared<const YEncPart>(*part);
  context.buffers->give(std::move(part));
  if (!job.refetched) {
    job.refetched = true;
    job.notBefore = {};
    co_return Verdict::Again{std::move(job)};
  }
  co_return co_await passOn(std::move(job), context);
}

Task<void> finishFile(std::int64_t file, Database& db, Assembler& assembler) {
  const auto row = co_await db.perform([file](Database& d) { return DownloadStore(d).downloadFileRow(file); });
  if (!row) co_return;
  const auto url = co_await assembler.finalize(file);
  DownloadFileState state;
  std::optional<std::string> text;
  if (!url) {
    state = DownloadFileState::failed;
    text = row->error ? *row->error : std::string(PartWords::nothingFetched);
  } else if (const auto damage = PartWords::damage(row->missingParts, row->crcBadParts, row->failedParts)) {
    state = DownloadFileState::damaged;
    // A file of which some parts came as the server's notice keeps the notice's words: the
    // counts stay in their columns, and "parts failed" alone would read as trouble on the line.
    text = row->error && PartWords::isNotice(*row->error) ? *row->error : *damage;
  } else {
    state = DownloadFileState::done;
  }
  co_await db.perform([file, state, text](Database& d) { DownloadStore(d).setDownloadFileState(file, state, text); });
}

}  // namespace plimsa
