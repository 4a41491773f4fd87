/*
 * Ties sort-order files to the build queue this class inherits from. A file comes about in two
 * ways, through the queue calling build() or in the caller's thread through buildNow(); both run
 * ArchiveSortBuilder, and jobKey() names the job the same way for both, which is what keeps them
 * off each other's work. Files are handed out through the opened_ cache. The functions at the end
 * word an order's progress or failure for the user.
 */
#include "core/archive/order/ArchiveSorts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortFold.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
using SortFileCalls::standardized;

// A path cannot contain a NUL, so folder and word cannot run together into another job's key.
std::string ArchiveSorts::jobKey(const std::filesystem::path& folder, ArchiveSortOrder order) {
  std::string key = standardized(folder);
  key.push_back('\0');
  key += ArchiveSortOrders::word(order);
  return key;
}

ArchiveSorts::ArchiveSorts(std::shared_ptr<Clock> clock) : ArchiveBuildQueue("plimsa.archive-sorts", std::move(clock)) {}

// Has to happen here and not in the base destructor: by then build() and opened_ of this class
// would be gone while the runner might still use them.
ArchiveSorts::~ArchiveSorts() { shutdown(); }

ArchiveSorts& ArchiveSorts::shared() {
  // Never destroyed: background builds may still be asked about while the process ends.
  static ArchiveSorts* const registry = new ArchiveSorts();
  return *registry;
}

void ArchiveSorts::prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group,
                           std::span<const ArchiveSortOrder> orders) {
  std::vector<Job> jobs;
  for (const auto order : orders) jobs.push_back({folder, libraryID, group, order, jobKey(folder, order)});
  enqueue(std::move(jobs));
}

std::optional<double> ArchiveSorts::preparing(const std::filesystem::path& folder, ArchiveSortOrder order) {
  return progressOf(jobKey(folder, order));
}

bool ArchiveSorts::gaveUp(const std::filesystem::path& folder, ArchiveSortOrder order) {
  return gaveUpKey(jobKey(folder, order));
}

bool ArchiveSorts::build(const Job& job, ArchiveStoreSource& source, const std::function<bool()>& pause,
                         const std::function<void(double)>& progress) {
  std::unique_ptr<ArchiveSortFile> existing;
  try {
    existing = ArchiveSortFile::open(job.folder, job.order);
  } catch (const ArchiveError&) {
    // A file that does not open is built again.
  }
  // The result tells whether the build was paused, so a file that need not be built again ends the
  // job as done.
  if (existing && !ArchiveSortFold::wanted(*existing, source)) return false;
  existing.reset();
  return ArchiveSortBuilder(source, job.folder, job.order).run(pause, progress).paused;
}

std::shared_ptr<ArchiveSortFile> ArchiveSorts::file(const std::filesystem::path& folder, ArchiveSortOrder order) {
  return opened_.get(folder / ArchiveSortOrders::fileName(order));
}

std::shared_ptr<ArchiveSortFile> ArchiveSorts::buildNow(ArchiveReadSource& source, const std::filesystem::path& folder,
                                                        ArchiveSortOrder order) {
  if (ArchiveStore::writerOpen(folder)) return nullptr;
  std::int64_t rows = 0;
  try {
    for (const auto& unit : source.sealedUnits()) rows += unit.counts.listed();
  } catch (const std::exception&) {
    // The background build meets the same error and counts it.
    return nullptr;
  }
  const std::string key = jobKey(folder, order);
  // The claim comes last, so a refusal for size never leaves the key claimed.
  if (rows > smallRows() || !claim(key)) return nullptr;
  std::shared_ptr<ArchiveSortFile> result;
  try {
    ArchiveSortBuilder builder(source, folder, order);
    builder.run();
    result = file(folder, order);
  } catch (const std::exception&) {
    // Answered as "no file yet": the list shows article order and the queue may try again.
  }
  // Reached after success and after a caught failure alike; a key left claimed would block later
  // builds of this order.
  release(key);
  return result;
}

namespace ArchiveSortWords {
namespace {

struct Texts {
  const char* phrase;
  const char* subject;
};

Texts textsOf(ArchiveSortOrder order) {
  switch (order) {
    case ArchiveSortOrder::date: return {"Exact date order", "The exact date order"};
    case ArchiveSortOrder::size: return {"Sorting by size", "The order by size"};
    case ArchiveSortOrder::name: return {"Sorting by name", "The order by name"};
    case ArchiveSortOrder::completeness: return {"Sorting by completeness", "The order by completeness"};
    case ArchiveSortOrder::posterName: return {"Sorting by poster name", "The order by poster name"};
    case ArchiveSortOrder::posterEmail: return {"Sorting by poster email", "The order by poster email"};
  }
  // Reached just for a value outside the enumerators.
  return {"Sorting", "The order"};
}

}  // namespace

std::string percentPart(std::optional<double> share) {
  if (!share) return {};
  // Rounding down keeps 100% for a full share: 0.999 gives 99. A share that is not finite shows 0,
  // since converting it to an integer is undefined, and 1.7 is held at 100.
  const double percent = std::floor(*share * 100);
  return " (" + decimal(std::isfinite(percent) ? static_cast<std::int64_t>(std::clamp(percent, 0.0, 100.0)) : 0) + "%)";
}

std::string preparing(ArchiveSortOrder order, std::optional<double> share) {
  return std::string(textsOf(order).phrase) + " is being prepared" + percentPart(share) +
         ". Until then, posts are listed in the order they came.";
}

std::string couldNotPrepare(ArchiveSortOrder order) {
  return std::string(textsOf(order).subject) + " could not be prepared. Posts are listed in the order they came.";
}

}  // namespace ArchiveSortWords

}  // namespace plimsa
