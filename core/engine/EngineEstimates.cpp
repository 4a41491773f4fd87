// What a planned header refresh will cost before it runs (headers, bytes, time, the room
// on the disk that receives them), cutting a plan down to its newest numbers, the
// library's own size and disk, and a group's cap on headers.
#include <algorithm>

#include "core/archive/store/ArchiveLocation.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/engine/RefreshRules.h"
#include "core/db/Coverage.h"
#include "core/refresh/tuning/FetchRates.h"

namespace plimsa {
namespace {

namespace N = ArticleNumbers;

// Bytes one header takes in an archive.
constexpr std::int64_t kArchiveBytesPerHeader = 62;
// The library estimate leaves a tenth more room than the headers alone take.
constexpr double kLibraryOverhead = 1.1;

using RefreshRules::recordNumbers;

// A double product as a 64-bit count, held at the largest count past it.
std::int64_t countOf(double value) {
  if (!(value > 0)) return 0;
  if (value >= 9.2e18) return N::largest;
  return static_cast<std::int64_t>(value);
}

}  // namespace

Task<FetchEstimate> Engine::estimate(RefreshPlan plan) {
  const auto self = holdUntilAnswered();
  // After the shut-down nothing is measured: the estimate is empty.
  if (closed_.load()) co_return FetchEstimate{};
  auto db = db_;
  MeasuredRates rates;
  try {
    rates = co_await db->perform([](Database& d) { return fetchEstimate(d); });
  } catch (...) {
    rates = MeasuredRates{};
  }
  std::int64_t storedBefore = 0;
  try {
    storedBefore = co_await db->perform(
        [](Database& d) { return d.intValue("SELECT coalesce(sum(segments),0) FROM groups"); });
  } catch (...) {
    // Without the stored count the estimate goes by the plan alone.
  }
  const std::int64_t headers = recordNumbers(plan);
  bool intoArchive = false;
  try {
    intoArchive = co_await fetchesIntoArchive(plan.groupID);
  } catch (...) {
    // Taken as the library's: an estimate is a guess either way.
  }
  std::optional<ArchiveGroupRow> row;
  if (intoArchive) {
    try {
      row = co_await db->perform([group = plan.groupID](Database& d) { return d.archiveGroup(group); });
    } catch (...) {
      // Without the row the archive's disk is taken to be the library's.
    }
  }
  // The disks are asked on the engine's blocking pool and only their answers come back: a
  // network mount that hangs or a disk that wakes up holds that thread, never the caller's.
  const auto [library, volume] = co_await Offload::run(
      [source = config_.freeSpace, data = std::filesystem::path(config_.dataDirectory), intoArchive,
       row](const Offload::CancelCheck&) {
        const DiskSpace library = probeOf(source, data)().value_or(DiskSpace::unknown());
        if (!intoArchive) return std::pair{library, library};
        std::filesystem::path folder = data;
        try {
          if (row) {
            const auto location = ArchiveLocation::resolve(*row);
            if (location.kind == ArchiveLocation::Kind::ready && !location.folder.empty()) folder = location.folder;
          }
        } catch (...) {
          // Unresolved: the library's disk stands in for the archive's.
        }
        return std::pair{library, probeOf(source, folder)().value_or(library)};
      },
      {}, executors_->offload());

  FetchEstimate e;
  e.headers = headers;
  e.fetchSeconds = static_cast<double>(headers) / std::max(rates.fetchRate, 1.0);
  e.fetchRate = rates.fetchRate;
  e.storeRate = rates.storeRate;
  e.measured = rates.measured;
  if (!intoArchive) {
    e.bytes = countOf(rates.bytesPerHeader * static_cast<double>(headers) * kLibraryOverhead);
    e.storeSeconds = FetchEstimate::storeSecondsFor(headers, storedBefore, rates.storeRate);
    e.free = library.free;
    e.volumeName = library.name;
    e.reserve = RefreshRules::reserveFor(library.total);
    e.bytesPerHeader = rates.bytesPerHeader;
    e.storedBefore = storedBefore;
    co_return e;
  }

  e.bytes = N::multiply(std::max<std::int64_t>(plan.total, 0), kArchiveBytesPerHeader);
  e.storeSeconds = 0;
  e.free = volume.free;
  e.volumeName = volume.name;
  e.reserve = RefreshRules::reserveFor(volume.total);
  e.bytesPerHeader = static_cast<double>(kArchiveBytesPerHeader);
  e.storedBefore = 0;
  co_return e;
}

RefreshPlan Engine::trim(const RefreshPlan& plan, std::int64_t newest) const {
  std::vector<RefreshSpan> recorded, along;
  for (const auto& span : plan.spans) (span.record ? recorded : along).push_back(span);
  auto trimmed = trimSpans(recorded, std::max<std::int64_t>(newest, 1));
  RefreshPlan out = plan;
  out.spans = std::move(trimmed.kept);
  out.spans.insert(out.spans.end(), along.begin(), along.end());
  std::stable_sort(out.spans.begin(), out.spans.end(), [](const RefreshSpan& a, const RefreshSpan& b) { return a.hi > b.hi; });
  out.total = 0;
  for (const auto& span : out.spans) out.total = N::add(out.total, N::count(span.lo, span.hi));
  out.leftForLater = N::add(plan.leftForLater, trimmed.dropped);
  out.leftReachable = plan.mode.kind == RefreshMode::Kind::update &&
                      out.leftForLater <= std::max<std::int64_t>(config_.smallGapLimit, 0);
  return out;
}

std::optional<DiskSpace> Engine::librarySpace() const { return config_.spaceOf(config_.dataDirectory); }

Task<std::int64_t> Engine::libraryBytes() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return 0;
  try {
    co_return co_await db_->perform([](Database& d) { return fileBytes(d); });
  } catch (...) {
    // A size that cannot be read is shown as none.
    co_return 0;
  }
}

Task<void> Engine::setHeaderCap(std::int64_t group, std::optional<std::int64_t> cap) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_await db_->perform([group, cap](Database& d) { d.setHeaderCap(group, cap); });
}

}  // namespace plimsa
