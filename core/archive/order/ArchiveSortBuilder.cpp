/*
 * Sorts an archive's listed rows on disk in two stages: batches of runs built in parallel, then
 * one merge into the target file. The run method settles on a plan, asks which finished runs of it
 * are on disk and carries on at the first block they do not cover. Run files and the merged file
 * are written under a part name and renamed once complete, so a half-written one never carries a
 * final name. After a merge the build folder goes last, so a pause or an error before that leaves
 * the runs to resume from.
 */
#include "core/base/Clock.h"
#include "core/archive/order/ArchiveSortBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveSortSteps.h"
#include "core/archive/order/ArchiveSortWriter.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ConcurrentFor.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

namespace Steps = ArchiveSortSteps;

namespace {

// For the byte counts of the result alone: a size that cannot be read counts as 0 and does not
// fail the build.
std::int64_t sizeOrZero(const std::filesystem::path& path) {
  return ArchiveFiles::sizeOf(path).value_or(0);
}

// The first error of any run of a batch.
struct Failure {
  // Several workers can fail at the same time; the lock lets one of them set the error and the
  // later ones are dropped.
  std::mutex lock;
  std::exception_ptr error;
};

}  // namespace

ArchiveSortBuilder::ArchiveSortBuilder(ArchiveReadSource& source, std::filesystem::path folder, ArchiveSortOrder order)
    : source_(source), folder_(std::move(folder)), order_(order) {}

std::filesystem::path ArchiveSortBuilder::buildFolder() const {
  return folder_ / ArchiveSortOrders::buildFolderName(order_);
}

ArchiveSortBuild ArchiveSortBuilder::run(const std::function<bool()>& pause,
                                         const std::function<void(double)>& progress) {
  const auto start = std::chrono::steady_clock::now();
  const auto build = buildFolder();
  const auto report = [&](double share) {
    if (progress) progress(share);
  };

  // The plan: taken over when the stored one still describes the archive, else afresh.
  const auto fresh = Steps::plan(source_.sealedUnits(), source_.setsMarks());
  std::vector<Steps::PlanBlock> plan;
  std::optional<std::vector<Steps::PlanBlock>> kept;
  if (const auto stored = ArchiveSortPlan::read(build, order_)) kept = Steps::takeOver(*stored, fresh);
  std::error_code status;
  // A plan that still fits is of use only together with its folder, since the runs it describes
  // lie there.
  if (kept && std::filesystem::is_directory(build, status)) {
    plan = std::move(*kept);
  } else {
    // Old runs are named by block positions of another plan, so they must be gone before the new
    // plan is written or they would pass for its own. A removal that fails shows up in the next
    // step, as mkdir refuses a folder that still exists.
    std::error_code ignored;
    std::filesystem::remove_all(build, ignored);
    if (::mkdir(build.c_str(), 0755) < 0) throw ArchiveError::fromErrno(errno, "create folder " + build.filename().string());
    plan = fresh;
    // Stored before the first run is built, so that a call after an interruption can tell which
    // blocks the run files cover.
    ArchiveSortPlan::write(build, order_, Steps::records(plan));
  }

  auto runs = Steps::finishedRuns(build);
  ArchiveSortBuild result;
  result.blocks = static_cast<std::int64_t>(plan.size());
  // A chain that reaches past the plan cannot be this plan's: start the runs again.
  while (!runs.empty() && runs.back().second > static_cast<std::int64_t>(plan.size())) runs.pop_back();
  result.runsTakenOver = static_cast<std::int64_t>(runs.size());
  // Each run is a half-open range of plan positions: after runs 0-3 and 3-7 the work goes on at
  // block 7.
  std::int64_t next = runs.empty() ? 0 : runs.back().second;
  std::int64_t totalRows = 0;
  for (const auto& block : plan) totalRows += block.rows;
  const bool numeric = !ArchiveSortOrders::isText(order_);
  const auto paused = [&] {
    result.runs = static_cast<std::int64_t>(runs.size());
    result.seconds = steadySecondsSince(start);
    result.paused = true;
    return result;
  };

  std::int64_t made = 0;
  const auto end = static_cast<std::int64_t>(plan.size());
  while (next < end) {
    // Asked only while blocks are left. Once the runs cover the whole plan the build goes on to
    // the merge, even with stopAfterRuns at 0.
    if ((pause && pause()) || (stopAfterRuns && made >= *stopAfterRuns)) return paused();
    // Groups of consecutive blocks, closed once they reach runRows.
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;
    const auto width = workers > 0 ? workers : static_cast<std::int64_t>(Executors::processorCount());
    // With the default limits, 8 workers close a run at 2097152 / 8 = 262144 rows, while 1 or 2
    // workers close it at the full 1048576.
    const std::int64_t closeAt = std::min(runRows, memoryRows / std::max<std::int64_t>(width, 1));
    for (std::int64_t i = next; i < end && static_cast<std::int64_t>(groups.size()) < std::max<std::int64_t>(width, 1);) {
      // A group takes at least one block, however large, so the loop always moves on. Blocks are
      // not split, so a run can exceed the limit: with closeAt 100 and blocks of 60 rows, two
      // blocks make a run of 120.
      std::int64_t rows = 0, j = i;
      while (j < end && (j == i || rows < closeAt)) rows += plan[static_cast<std::size_t>(j++)].rows;
      groups.emplace_back(i, j);
      i = j;
    }
    if (stopAfterRuns) {
      groups.resize(static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(groups.size()), std::max<std::int64_t>(*stopAfterRuns - made, 1))));
    }
    // Filled here, before the workers start, so that they need not ask the source for sets. Text
    // orders leave it empty. Within a block a set is found by its lead, and a later set with the
    // same lead replaces the earlier one.
    Steps::SetTables sets;
    if (numeric) {
      for (const auto& [first, last] : groups) {
        for (auto b = first; b < last; ++b) {
          const auto id = plan[static_cast<std::size_t>(b)].id;
          auto& table = sets[id];
          for (const auto& set : source_.sets(id)) table[set.lead] = set;
        }
      }
    }
    Failure failure;
    concurrentFor(groups.size(), [&](std::size_t index) {
      // Errors are carried out of the worker by hand and thrown again on the calling thread after
      // the batch.
      try {
        const auto [first, last] = groups[index];
        Steps::RunEntries entries;
        // Sized once from the plan: growing by doubling would hold up to twice the run.
        std::int64_t listed = 0;
        for (auto b = first; b < last; ++b) listed += plan[static_cast<std::size_t>(b)].rows;
        entries.entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(listed, 0)));
        for (auto b = first; b < last; ++b) {
          const auto& block = plan[static_cast<std::size_t>(b)];
          const auto scanned = source_.scan(block.units, Steps::scanColumns(order_), [](const TokenFilter&) { return true; });
          for (const auto& unit : scanned) {
            if (unit.rows) entries.add(order_, block.id, *unit.rows, sets);
          }
        }
        entries.sort();
        // The batch index keeps the part names of parallel workers apart. The run gets its real
        // name only when it is written in full.
        const auto part = build / ("run.part-" + decimal(static_cast<std::int64_t>(index)));
        ArchiveSortRun::write(part, order_, entries.entries, entries.texts);
        const auto final = build / Steps::runName(first, last);
        if (std::rename(part.c_str(), final.c_str()) < 0) throw ArchiveError::io(errno, "rename run");
      } catch (...) {
        std::lock_guard guard(failure.lock);
        if (!failure.error) failure.error = std::current_exception();
      }
    }, static_cast<std::size_t>(std::max<std::int64_t>(width, 1)));
    // Must come before the batch is added to the runs: after a failure some of its files may not
    // exist, and the merge would ask for them.
    if (failure.error) std::rethrow_exception(failure.error);
    // Groups follow one another without a gap, so the list stays a chain from block 0 and its last
    // end is the next start.
    runs.insert(runs.end(), groups.begin(), groups.end());
    made += static_cast<std::int64_t>(groups.size());
    next = groups.back().second;
    std::int64_t done = 0;
    for (std::int64_t b = 0; b < next; ++b) done += plan[static_cast<std::size_t>(b)].rows;
    // Counts rows of taken-over runs too, so a resumed build does not start again from 0: 300 of
    // 1200 rows done gives 0.2. The lower bound of 1 avoids a division by zero when the plan lists
    // no rows.
    report(static_cast<double>(done) * 0.8 / static_cast<double>(std::max<std::int64_t>(totalRows, 1)));
  }

  // The merge.
  result.runs = static_cast<std::int64_t>(runs.size());
  result.runSeconds = steadySecondsSince(start);
  std::vector<std::filesystem::path> runFiles;
  for (const auto& [first, last] : runs) {
    runFiles.push_back(build / Steps::runName(first, last));
    result.runBytes += sizeOrZero(runFiles.back());
  }
  const auto mergeStart = std::chrono::steady_clock::now();
  std::int64_t base = 0;
  int width = 4;
  if (!plan.empty()) {
    base = plan.front().units.front().base;
    // The first and last units give the range of bases from which the number width is chosen,
    // which relies on plan and units being in ascending order and on no block being without units.
    // An empty plan keeps base 0 and width 4.
    width = ArchiveSortWriter::widthFor(base, plan.back().units.back().base);
  }
  const auto part = build / "file.part";
  const auto merged = Steps::merge(runFiles, order_, part, base, width, Steps::records(plan), pause,
                                   [&](double share) { report(0.8 + 0.2 * share); });
  // The build folder stays as it is, so the finished runs can be taken over by the next call.
  if (merged.paused) {
    result.seconds = steadySecondsSince(start);
    result.paused = true;
    return result;
  }
  const auto fileName = ArchiveSortOrders::fileName(order_);
  const auto target = folder_ / fileName;
  // The build folder lies inside the archive folder, so this is a rename within one tree that
  // replaces an older sort file in one step. The runs are deleted only after the rename and the
  // folder sync; until then they are there for another merge.
  if (std::rename(part.c_str(), target.c_str()) < 0) throw ArchiveError::io(errno, "rename " + fileName);
  ArchiveFiles::syncFolder(folder_);
  std::error_code ignored;
  std::filesystem::remove_all(build, ignored);
  result.entries = merged.entries;
  result.fileBytes = sizeOrZero(target);
  result.mergeSeconds = steadySecondsSince(mergeStart);
  result.seconds = steadySecondsSince(start);
  report(1.0);
  return result;
}

}  // namespace plimsa
