/*
 * Takes one download from its PAR2 files to a single outcome: sets are read, verified against
 * their folder, checked for enough recovery blocks and repaired, and the rows are updated to
 * match. The stages run in order and several can end the step early; held files are asked for
 * before any repair begins, so no set is rebuilt while another still waits for blocks. Reading,
 * verifying and repairing go through Offload with the job's cancel token, and row updates are
 * awaited between them. The results vector carries each set with its folder and report from
 * verification to the closing note.
 */
#include "core/post/repair/RepairStep.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/platform/SafeFileName.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Par2Error.h"
#include "core/par2/Par2Packets.h"
#include "core/post/repair/RepairRows.h"
#include "core/par2/Verification.h"
#include "core/queue/DownloadFileRole.h"
#include "core/queue/PostWords.h"

namespace plimsa {

namespace {

using State = FileVerdict::State;

// Compares the last five characters in lower case, so "Show.PAR2" counts. The length test must
// come first, since size() - 5 would wrap round on a shorter name.
bool isRepairFile(const DownloadFileRow& row) {
  const std::string lower = unicode::toLower(row.name);
  return lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".par2") == 0;
}

bool isDone(const DownloadFileRow& row) { return row.state == DownloadFileState::done; }

// The key by which repair files of one set find each other. If classify calls "Show.vol03+04.par2"
// a volume, it becomes "show.vol03+04" and then "show", the same key as "Show.par2". Without the
// role test an index file "show.s01.par2" would lose its ".s01" as well.
std::string baseName(const std::string& name) {
  std::string lower = unicode::toLower(name);
  if (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".par2") == 0) lower.resize(lower.size() - 5);
  if (DownloadFileRoles::classify(name).role == DownloadFileRole::par2Volume) {
    if (const auto dot = lower.rfind('.'); dot != std::string::npos) lower.resize(dot);
  }
  return lower;
}

// One set with what its verification found; step 7 fills these in and the later steps read them.
struct SetResult {
  Par2Set set;
  std::string folder;
  VerifyReport report;
};

// What displace did with damaged files while a whole folder was repaired.
struct Displaced {
  // displace runs inside the offloaded repair, so both counts are touched only under this lock.
  std::mutex lock;
  std::int64_t trashed = 0;
  std::int64_t kept = 0;
};

// Misnamed copies whose rows now point at rebuilt files. They go only once no later set
// can read slices from them, and on every way out of the step: their rows no longer know
// them, so nothing else would ever remove them.
class ObsoleteCopies {
 public:
  ObsoleteCopies() = default;
  // A copy would unlink the same paths a second time on its destruction.
  ObsoleteCopies(const ObsoleteCopies&) = delete;
  ObsoleteCopies& operator=(const ObsoleteCopies&) = delete;
  ~ObsoleteCopies() { removeNow(); }

  std::vector<std::string>& paths() noexcept { return paths_; }
  void removeNow() noexcept {
    for (const auto& path : paths_) ::unlink(path.c_str());
    // Emptying the list leaves the destructor nothing to do after an explicit call.
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

StepOutcome problem(std::string message) { return {StepOutcome::Problem{std::move(message)}}; }

std::string plural(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

Task<StepOutcome> RepairStep::perform(const PostJob& job, const StepContext& context) {
  // 1. The job's files by kind.
  std::vector<DownloadFileRow> repairFiles, held, pendingData;
  std::vector<std::string> local;
  for (const auto& row : job.files) {
    // A held repair file can only be asked for, while one with a regular file at its path can be
    // read now. A repair row with neither goes into repairFiles alone. Data rows that are neither
    // held nor done show that the download still has something to mend.
    if (isRepairFile(row)) {
      repairFiles.push_back(row);
      if (row.held) held.push_back(row);
      else if (row.finalPath && par2io::regularFileSize(*row.finalPath)) local.push_back(*row.finalPath);
    } else if (!row.held && !isDone(row)) {
      pendingData.push_back(row);
    }
  }
  // With no local file but some held ones the step goes on, so that step 5 can ask for one.
  if (local.empty() && held.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};

  const auto post = [&context](const std::string& line) {
    if (context.activity) context.activity->post(line);
  };
  const auto progress = [&context](std::int64_t done, std::int64_t total) {
    if (context.progress) context.progress(done, total);
  };

  // 3. Read the sets: a file that cannot be read is passed over.
  auto built = co_await Offload::run(
      [local](const Offload::CancelCheck& stop) {
        Par2SetBuilder builder;
        Par2Packets::readAll(local, builder, 0, stop);
        return builder.build();
      },
      context.cancel);
  // A cancelled read must not go on as if its sets, perhaps incomplete, were all there are.
  context.cancel.throwIfCancelled();

  // 4. Only the sets whose first PAR2 file lies in the download's folder.
  std::vector<Par2Set> sets;
  for (auto& set : built.sets) {
    // The test for sources comes first because front() needs at least one; step 7 relies on it
    // too.
    if (!set.sources.empty() && SafeFileName::isInside(par2io::parentFolder(set.sources.front()), job.destination)) {
      sets.push_back(std::move(set));
    }
  }

  // 5. No set of this download.
  if (sets.empty()) {
    if (!held.empty()) {
      // When a volume is on disk and still no set could be read, every held file is asked for.
      // Otherwise it is the smallest one, ties going to the lower id: of id 7 with 40 KB, id 5
      // with 40 KB and id 3 with 2 MB, id 5 is chosen.
      const bool volumeOnDisk = std::any_of(repairFiles.begin(), repairFiles.end(), [](const DownloadFileRow& row) {
        return !row.held && row.finalPath && DownloadFileRoles::classify(row.name).role == DownloadFileRole::par2Volume;
      });
      std::vector<std::int64_t> ids;
      if (volumeOnDisk) {
        for (const auto& row : held) ids.push_back(row.id);
      } else {
        const auto smallest = std::min_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
          return a.bytesTotal != b.bytesTotal ? a.bytesTotal < b.bytesTotal : a.id < b.id;
        });
        ids.push_back(smallest->id);
      }
      co_return StepOutcome{StepOutcome::FetchMore{std::move(ids), local.empty() ? "" : PostWords::repairListUnreadable}};
    }
    // Local repair files that gave no set are a problem only if data files are unfinished or
    // job.once is set; otherwise there was simply nothing to check.
    if (!local.empty() && (!pendingData.empty() || job.once)) co_return problem(PostWords::repairFilesDamaged);
    co_return StepOutcome{StepOutcome::NothingToCheck{}};
  }

  // 6. What verification is told about the download's own files.
  std::optional<DownloadView> view;
  // For a whole folder the view stays unset, and verifySet is told nothing about the rows.
  if (!job.wholeFolder) {
    std::set<std::string> listedNames;
    for (const auto& set : sets) {
      for (const auto& file : set.files) listedNames.insert(unicode::toLower(file.desc.name));
    }
    DownloadView v;
    for (const auto& row : job.files) {
      // Done before the skip below, so the paths of held and repair files count as known too.
      if (row.finalPath) v.knownPaths.insert(par2io::standardized(*row.finalPath));
      if (row.held || isRepairFile(row)) continue;
      const std::string safe = unicode::toLower(SafeFileName::sanitize(row.name, "unnamed"));
      v.dataNames.insert(safe);
      const bool onDisk = row.finalPath && par2io::regularFileSize(*row.finalPath);
      // try_emplace keeps the first row when two names are equal in lower case.
      if (onDisk) v.pathByName.try_emplace(safe, *row.finalPath);
      // An unfinished data row that no set lists leaves one entry: its path, or nullopt when it
      // has no file on disk.
      if (!isDone(row) && !listedNames.contains(safe)) {
        v.unlisted.push_back(onDisk ? std::optional<std::string>(par2io::standardized(*row.finalPath)) : std::nullopt);
      }
    }
    view = std::move(v);
  }

  // 7. Verify each set, then give misnamed files their names.
  std::vector<SetResult> results;
  std::int64_t renamed = 0;
  for (auto& set : sets) {
    const std::string folder = par2io::parentFolder(set.sources.front());
    auto report = co_await Offload::run(
        [set, folder, view, whole = job.wholeFolder, progress](const Offload::CancelCheck& stop) {
          // Comes before the listing, so that whatever it puts back is among the candidates.
          if (whole) Par2Folder::restoreMovedAside(folder);
          return verifySet(set, folder, Par2Folder::listCandidateFiles(folder), view, progress, stop);
        },
        context.cancel);
    // Renames are applied before the next set lists its folder, so a later set sees the new names.
    const auto done = report.applyRenames();
    for (const auto& [from, to] : done) {
      const std::string standardFrom = par2io::standardized(from);
      // job.files still holds the paths from before the step, so a row is found by the old path
      // and marked done at the new one. There is no break: rows that share a path are all marked.
      for (const auto& row : job.files) {
        if (row.finalPath && par2io::standardized(*row.finalPath) == standardFrom) {
          co_await RepairRows::markDone(context.db, row.id, to);
        }
      }
    }
    renamed += static_cast<std::int64_t>(done.size());
    results.push_back({std::move(set), folder, std::move(report)});
  }

  // 8 and 9. Sets short of recovery blocks ask for held repair files.
  const auto needsRepair = [](const SetResult& r) { return r.report.damagedOrMissingCount() > 0; };
  // Positive when blocks are lacking: 12 missing slices against 8 recovery blocks give 4, while 5
  // against 8 give -3, a surplus.
  const auto shortfall = [](const SetResult& r) {
    return static_cast<std::int64_t>(r.report.missingSlices.size()) - r.report.recoveryAvailable;
  };
  std::set<std::string> keptBaseNames;
  // A source on disk can bear another name than its row. The row's name wins where one points at
  // the same path, because held files are matched by their row names as well.
  const auto baseNamesOf = [&job](const Par2Set& set) {
    std::set<std::string> names;
    for (const auto& source : set.sources) {
      const std::string standard = par2io::standardized(source);
      std::string name = par2io::lastPathComponent(source);
      for (const auto& row : job.files) {
        if (isRepairFile(row) && !row.held && row.finalPath && par2io::standardized(*row.finalPath) == standard) {
          name = row.name;
          break;
        }
      }
      names.insert(baseName(name));
    }
    return names;
  };
  // Gathered from every set, whole ones included, before any volume is chosen; the fallback below
  // needs the full list to tell which held files belong to no known set.
  for (const auto& r : results) {
    for (const auto& name : baseNamesOf(r.set)) keptBaseNames.insert(name);
  }
  // Shrinks as sets choose their files, so two sets with the same base name do not both count on
  // one volume.
  std::vector<DownloadFileRow> stillHeld = held;
  std::vector<std::int64_t> fetchIDs;
  std::int64_t blockTotal = 0;
  for (const auto& r : results) {
    const std::int64_t needed = shortfall(r);
    // A damaged set whose shortfall is zero or less can be repaired with the blocks it has.
    if (!needsRepair(r) || needed <= 0) continue;
    const auto names = baseNamesOf(r.set);
    std::vector<DownloadFileRow> candidates;
    for (const auto& row : stillHeld) {
      if (names.contains(baseName(row.name))) candidates.push_back(row);
    }
    // No held file bears this set's name, so the ones that match no set at all are tried instead.
    if (candidates.empty()) {
      for (const auto& row : stillHeld) {
        if (!keptBaseNames.contains(baseName(row.name))) candidates.push_back(row);
      }
    }
    auto chosen = chooseVolumes(needed, candidates, r.set.sliceSize);
    // Without a value, all candidates together fall short. Needing 10 with weights 3 and 4, the
    // message names 3 blocks; with no candidates it names the whole need. Returning here also
    // drops what earlier sets had chosen.
    if (!chosen || chosen->empty()) {
      const std::int64_t weights = totalWeight(candidates, r.set.sliceSize);
      co_return problem(PostWords::notEnoughBlocks(std::max<std::int64_t>(needed - weights, 1)));
    }
    // Weights can be estimates, and no further round will make up for a wrong one, so every
    // candidate is taken instead of the closest fit. This must precede the erase below, which
    // removes the chosen rows from stillHeld.
    if (job.lastFetchRound) {
      chosen->clear();
      for (const auto& row : candidates) chosen->push_back(row.id);
    }
    fetchIDs.insert(fetchIDs.end(), chosen->begin(), chosen->end());
    blockTotal += needed;
    std::erase_if(stillHeld, [&](const DownloadFileRow& row) {
      return std::find(chosen->begin(), chosen->end(), row.id) != chosen->end();
    });
  }
  if (!fetchIDs.empty()) {
    // Counted before fetchIDs is moved into the outcome.
    const auto files = static_cast<std::int64_t>(fetchIDs.size());
    post("Repair: " + decimal(blockTotal) + " more repair " + plural(blockTotal, "block is", "blocks are") +
         " needed; fetching " + decimal(files) + " repair " + plural(files, "file", "files") + ".");
    co_return StepOutcome{StepOutcome::FetchMore{std::move(fetchIDs), PostWords::moreBlocksNeeded(blockTotal)}};
  }

  // 10 to 12. Repair every set that needs it.
  auto displaced = std::make_shared<Displaced>();
  // Stays empty unless the job covers a whole folder. The closure shares ownership of the counts,
  // which the closing note reads.
  std::function<void(const std::string&)> displace;
  if (job.wholeFolder) {
    displace = [trash = trash_, displaced](const std::string& path) {
      try {
        // Thrown to reach the handler below, so a missing Trash is treated like one that fails.
        if (!trash) throw Error("No Trash to move the damaged file to.");
        trash(path);
        std::lock_guard lock(displaced->lock);
        ++displaced->trashed;
      } catch (...) {
        const std::string folder = par2io::parentFolder(path);
        const std::string name = par2io::lastPathComponent(path);
        // The file stays in its folder under a numbered name, starting at 2; when one move fails
        // the next number is tried.
        for (int n = 2; n <= 9999; ++n) {
          if (Par2Folder::moveWithoutReplacing(path, par2io::joinPath(folder, SafeFileName::numbered(name, n)))) {
            std::lock_guard lock(displaced->lock);
            ++displaced->kept;
            return;
          }
        }
        // Passes on the error that brought us here once no number has worked.
        throw;
      }
    };
  }
  std::int64_t rebuiltCount = 0;
  ObsoleteCopies obsoleteCopies;
  // The stage is announced once, ahead of the first repair, and not at all when every set is
  // whole.
  if (std::any_of(results.begin(), results.end(), needsRepair) && context.setStage) {
    co_await context.setStage(PostStage::repairing);
  }
  for (const auto& r : results) {
    if (!needsRepair(r)) continue;
    Par2Repairer::RepairOptions options;
    options.memoryBudget = memoryBudget_;
    options.displace = displace;
    Par2Repairer::RepairOutcome outcome;
    try {
      outcome = co_await Offload::run(
          [&r, options, progress](const Offload::CancelCheck& stop) {
            return Par2Repairer::repair(r.set, r.report.perFile, r.report.found, r.report.missingSlices, r.folder, options,
                                        progress, stop);
          },
          context.cancel);
    } catch (const Par2Error& error) {
      // What earlier sets rebuilt is already recorded in the rows and stays so. obsoleteCopies
      // deletes its files as it goes out of scope.
      if (error.kind() == Par2Error::Kind::unreadable) co_return problem(PostWords::repairCannotRead(error.text()));
      co_return problem(error.text());
    }
    const auto count = static_cast<std::int64_t>(outcome.rebuilt.size());
    rebuiltCount += count;
    post("Repair: rebuilt " + decimal(count) + " " + plural(count, "file", "files") + " from " +
         decimal(outcome.computedSlices) + " repair " + plural(outcome.computedSlices, "block", "blocks") + ".");
    co_await recordRebuilt(r.set, r.report.perFile, r.report.found, outcome.rebuilt, job, context.db,
                           obsoleteCopies.paths());
  }
  obsoleteCopies.removeNow();

  // 13. Rows that still point at a set file's place are whole now.
  auto rows = co_await RepairRows::read(context.db, job.downloadID);
  std::int64_t listed = 0, outside = 0;
  for (const auto& r : results) {
    listed += static_cast<std::int64_t>(r.report.perFile.size());
    outside += r.report.outsideCount();
    // By now every damaged set has been repaired, or the step has returned, so each target that is
    // not outside counts as whole.
    for (const auto& verdict : r.report.perFile) {
      if (verdict.state == State::outside) continue;
      const std::string target = par2io::standardized(verdict.target);
      for (const auto& row : rows) {
        // Rows marked by a rename or a repair are done and drop out here. What remains is, for
        // example, an unfinished row whose file was found whole in its place.
        if (isDone(row) || row.held || !row.finalPath || par2io::standardized(*row.finalPath) != target) continue;
        co_await RepairRows::markDone(context.db, row.id, verdict.target);
      }
    }
  }

  // 14. Data files still not whole.
  rows = co_await RepairRows::read(context.db, job.downloadID);
  // Held and repair files do not count: the outcome rests on the data files alone.
  const auto notWhole = std::count_if(rows.begin(), rows.end(), [](const DownloadFileRow& row) {
    return !row.held && !isRepairFile(row) && !isDone(row);
  });
  if (notWhole > 0) co_return problem(PostWords::damagedNotCovered(notWhole));

  // 15. The note.
  std::vector<std::string> notes;
  // A whole folder reports rebuilt and renamed files side by side; an ordinary download mentions
  // renames only when nothing was rebuilt.
  if (job.wholeFolder) {
    std::lock_guard lock(displaced->lock);
    if (rebuiltCount >= 1) notes.push_back(PostWords::folderRepairedNote(rebuiltCount, displaced->trashed, displaced->kept));
    if (renamed >= 1) notes.push_back(PostWords::namesGivenNote(renamed));
  } else if (rebuiltCount >= 1) {
    notes.push_back(PostWords::repairedNote(rebuiltCount));
  } else if (renamed >= 1) {
    notes.push_back(PostWords::renamedNote(renamed));
  }
  if (outside > 0) {
    post("Repair: " + decimal(outside) + " of the " + decimal(listed) +
         " files the repair set lists are not part of this download and were left out.");
    // With 10 files listed and 3 of them outside, the note speaks of 7 out of 10.
    notes.push_back(PostWords::checkedSome(listed - outside, listed));
  }
  if (notes.empty()) co_return StepOutcome{StepOutcome::Whole{}};
  std::string joined;
  // The separator goes between notes only: "A" and "B" become "A. B".
  for (const auto& note : notes) joined += (joined.empty() ? "" : ". ") + note;
  co_return StepOutcome{StepOutcome::Whole{joined}};
}

}  // namespace plimsa
