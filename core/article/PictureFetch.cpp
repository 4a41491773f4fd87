#include "core/article/PictureFetch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/article/ServerWalk.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/base/concurrency/TaskGroup.h"
#include "core/download/PartFetch.h"
#include "core/platform/SafeFileName.h"
#include "core/download/UUDecode.h"
#include "core/download/YEnc.h"
#include "core/net/door/DoorError.h"

namespace plimsa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Record = std::pair<std::int64_t, Bytes>;  // part number, body

// What the children of one fetch share. `left` is the encoded allowance still free; it only
// ever goes down, and every kept body is taken from it.
struct Job {
  std::string name;
  std::vector<SegmentRef> segments;
  std::vector<ServerRuntime> servers;
  std::int64_t allowance = 0;
  ConnectionPool::Priority priority = ConnectionPool::Priority::normal;
  std::optional<ConnectionDoing> doing;
  std::atomic<std::int64_t> left{0};
};

// A yEnc body whose part passes its checksum, size and end-line checks.
bool passesChecks(const Bytes& body) {
  try {
    return YEnc::decode(body).ok();
  } catch (const YEncError&) {
    return true;  // not decodable at all: kept as it is, the assembly says so
  }
}

// One part's body: the first server's copy, or the next server's when the part is missing
// there or its copy fails its checks (a damaged copy is kept as the last resort).
Task<Bytes> fetchPart(std::shared_ptr<Job> job, SegmentRef segment, CancelToken token) {
  std::optional<Bytes> fallback;
  bool sawMissing = false;
  for (std::size_t index = 0; index < job->servers.size(); ++index) {
    const auto pool = job->servers[index].pool;
    std::exception_ptr failure;
    std::optional<Bytes> body;
    std::shared_ptr<NNTPClient> client;
    try {
      client = co_await pool->acquire(std::nullopt, job->priority, false, std::nullopt, token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (client) {
      try {
        body = co_await client->body(segment.messageID, job->allowance, job->name, job->doing, token);
      } catch (...) {
        failure = std::current_exception();
      }
      co_await pool->release(client);
    }
    if (body) {
      const bool last = index + 1 == job->servers.size();
      if (!YEnc::looksLike(*body) || last || passesChecks(*body)) co_return std::move(*body);
      fallback = std::move(*body);
      continue;
    }
    if (ServerWalk::saysMissing(failure)) {
      sawMissing = true;
      continue;
    }
    if (ServerWalk::endsTheWalk(index, failure, token)) std::rethrow_exception(failure);
  }
  if (fallback) co_return std::move(*fallback);
  if (sawMissing) throw DoorError::noSuchArticle();
  throw DoorError::closed();
}

// Child k fetches the segments at positions k, k + stride, k + 2 stride, ...
Task<std::vector<Record>> fetchEvery(std::shared_ptr<Job> job, std::size_t first, std::size_t stride, CancelToken token) {
  std::vector<Record> records;
  for (std::size_t at = first; at < job->segments.size(); at += stride) {
    token.throwIfCancelled();
    const SegmentRef segment = job->segments[at];
    Bytes body = co_await fetchPart(job, segment, token);
    const auto size = static_cast<std::int64_t>(body.size());
    if (job->left.fetch_sub(size) - size < 0) throw PlimsaError::tooLarge(job->allowance);
    records.emplace_back(segment.part, std::move(body));
  }
  co_return records;
}

std::exception_ptr passedOn(std::exception_ptr error, std::int64_t allowance) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    if (e.kind() == DoorError::Kind::bodyTooLarge) return std::make_exception_ptr(PlimsaError::tooLarge(allowance));
  } catch (...) {
    // Any other failure is passed on unchanged.
  }
  return error;
}

PreviewImage probed(std::string name, Bytes data) {
  const auto format = ImageProbe::format(data);
  if (!format) throw PlimsaError::notAShowablePicture();
  PreviewImage image{std::move(name), {}, std::nullopt, std::nullopt, *format};
  if (const auto size = ImageProbe::dimensions(data)) {
    if (ImageProbe::tooLarge(size->first, size->second, PictureFetch::maxPixels))
      throw PlimsaError::pictureTooLarge(size->first, size->second);
    image.pixelWidth = size->first;
    image.pixelHeight = size->second;
  }
  image.data = std::move(data);
  return image;
}

}  // namespace

std::int64_t PictureFetch::encodedAllowance(std::int64_t maxBytes) noexcept { return maxBytes + maxBytes / 4 + 65'536; }

PreviewImage PictureFetch::assemble(const FileRow& file, std::vector<Bytes> bodies, std::int64_t maxBytes) {
  if (bodies.empty()) throw PlimsaError::undecodable("neither yEnc nor uuencode");
  if (YEnc::looksLike(bodies.front())) {
    std::vector<YEncPart> parts;
    parts.reserve(bodies.size());
    std::int64_t total = 0;
    for (Bytes& body : bodies) {
      // A part in the middle that is no yEnc is the server's notice in its place.
      if (!YEnc::looksLike(body)) throw PlimsaError::invalid(PartWords::notice(body));
      YEncPart part = YEnc::decode(body);
      body = Bytes();
      if (!part.ok()) throw PlimsaError::undecodable("a part failed its checksum");
      total += static_cast<std::int64_t>(part.data.size());
      if (total > maxBytes) throw PlimsaError::tooLarge(total);
      parts.push_back(std::move(part));
    }
    const YEncPart& first = parts.front();
    if (first.fileSize && *first.fileSize != total)
      throw PlimsaError::undecodable("the picture's parts do not add up to the size it states");
    Bytes data(static_cast<std::size_t>(total), 0);
    for (const YEncPart& part : parts) {
      const std::int64_t begin = part.begin.value_or(1);
      const auto size = static_cast<std::int64_t>(part.data.size());
      if (begin < 1 || begin - 1 > total - size) throw PlimsaError::undecodable("a part lies outside the file");
      if (size > 0) std::memcpy(data.data() + (begin - 1), part.data.data(), part.data.size());
    }
    std::string name = file.name;
    // The yEnc name comes from the post: it is made a safe file name before it names anything.
    if (!SafeFileName::hasExtension(file.name) && first.name) name = SafeFileName::sanitize(*first.name, file.name);
    return probed(std::move(name), std::move(data));
  }
  Bytes data;
  bool sawBegin = false;
  for (Bytes& body : bodies) {
    auto result = UUDecode::decode(body);
    // A body that is neither yEnc nor uuencode is the server's own notice in the article's
    // place (a caching server that holds only the headers): its words say why, as the
    // download says them.
    if (!sawBegin && !result.sawBegin) throw PlimsaError::invalid(PartWords::notice(body));
    body = Bytes();
    sawBegin = sawBegin || result.sawBegin;
    data.insert(data.end(), result.data.begin(), result.data.end());
    if (static_cast<std::int64_t>(data.size()) > maxBytes) throw PlimsaError::tooLarge(static_cast<std::int64_t>(data.size()));
  }
  if (!sawBegin || data.empty()) throw PlimsaError::undecodable("neither yEnc nor uuencode");
  return probed(file.name, std::move(data));
}

Task<PreviewImage> fetchPictureParts(FileRow file, std::vector<SegmentRef> segments, std::vector<ServerRuntime> servers,
                                     asio::any_io_executor work, int connections, std::int64_t maxBytes,
                                     ConnectionPool::Priority priority, std::optional<ConnectionDoing> doing,
                                     CancelToken token) {
  const std::int64_t allowance = PictureFetch::encodedAllowance(maxBytes);
  auto job = std::make_shared<Job>();
  job->name = file.name;
  job->segments = std::move(segments);
  job->servers = std::move(servers);
  job->allowance = allowance;
  job->priority = priority;
  job->doing = std::move(doing);
  job->left = allowance;
  const std::size_t width =
      std::max<std::size_t>(1, std::min(job->segments.size(), static_cast<std::size_t>(std::max(connections, 0))));

  // The first error ends the fetch: the group cancels the other children and awaits them
  // before the error is passed on.
  std::vector<Record> records;
  try {
    records = co_await withTaskGroup<std::vector<Record>>(
        co_await asio::this_coro::executor, token,
        [job, width](TaskGroup<std::vector<Record>>& group) -> Task<std::vector<Record>> {
          for (std::size_t k = 0; k < width; ++k)
            group.spawn([job, k, width](CancelToken t) { return fetchEvery(job, k, width, t); });
          std::vector<Record> all;
          while (auto ended = co_await group.next())
            for (auto& record : *ended) all.push_back(std::move(record));
          co_return all;
        });
  } catch (...) {
    std::rethrow_exception(passedOn(std::current_exception(), allowance));
  }

  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.first < b.first; });
  std::vector<Bytes> bodies;
  bodies.reserve(records.size());
  for (auto& record : records) bodies.push_back(std::move(record.second));
  // Decoding up to the byte limit is CPU work: it runs on the work pool, not on the caller's
  // executor (often an actor's strand).
  co_return co_await runOn(work, [file = std::move(file), bodies = std::move(bodies), maxBytes]() mutable -> Task<PreviewImage> {
    co_return PictureFetch::assemble(file, std::move(bodies), maxBytes);
  });
}

}  // namespace plimsa
