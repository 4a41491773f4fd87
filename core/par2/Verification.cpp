/*
 * Carries one verdict per set file, at the same index as in set.files, through a chain of phases
 * together with a map of found slices. Files are first checked where they belong, then the
 * folder's other files are tried, then the damaged ones are searched at every offset. Each phase
 * builds on the states and targets the one before it left, so their order matters. Searching ends
 * early once every slice has a location, and the report is put together from what is left.
 */
#include "core/par2/Verification.h"

#include <algorithm>
#include <exception>
#include <span>

#include "core/base/Error.h"
#include "core/base/Processors.h"
#include "core/par2/ConcurrentLoop.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/InPlaceCheck.h"
#include "core/par2/Md5.h"
#include "core/par2/ReadCache.h"
#include "core/par2/SliceSearch.h"

namespace plimsa {

namespace {

using State = FileVerdict::State;

// Is the open candidate an intact copy of one of the set's files? The length and the MD5 of
// the first 16 KiB rule out nearly every file before a full read.
std::optional<std::size_t> findWholeCopy(const Par2Set& set, const std::vector<FileVerdict>& verdicts,
                                         const std::set<std::size_t>& claimed, int fd, std::int64_t fileSize,
                                         const Par2StopCheck& shouldStop) {
  if (fileSize <= 0) return std::nullopt;
  std::vector<std::size_t> candidates;
  for (std::size_t v = 0; v < verdicts.size(); ++v) {
    const auto& verdict = verdicts[v];
    // A claimed file is passed over, so when the set lists two files with equal contents, two
    // copies in the folder are matched to one each.
    if (verdict.state == State::complete || claimed.contains(verdict.index)) continue;
    if (set.files[verdict.index].desc.length == fileSize) candidates.push_back(v);
  }
  if (candidates.empty()) return std::nullopt;
  const auto head = static_cast<std::size_t>(std::min<std::int64_t>(fileSize, 16384));
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(head, static_cast<std::size_t>(ReadCache::kSize)));
  // A failed read means no match, not an error; the caller then goes on to search the file for
  // slices.
  if (!par2io::readFully(fd, buffer.data(), head, 0)) return std::nullopt;
  const Par2Hash first = Md5::of(buffer.data(), head);
  std::erase_if(candidates, [&](std::size_t v) { return set.files[verdicts[v].index].desc.md5First16k != first; });
  if (candidates.empty()) return std::nullopt;
  Md5 md5;
  for (std::int64_t at = 0; at < fileSize;) {
    throwIfStopped(shouldStop);
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(fileSize - at, ReadCache::kSize));
    if (!par2io::readFully(fd, buffer.data(), piece, at)) return std::nullopt;
    md5.update(buffer.data(), piece);
    at += static_cast<std::int64_t>(piece);
  }
  const Par2Hash whole = md5.finish();
  for (const std::size_t v : candidates) {
    if (set.files[verdicts[v].index].desc.md5 == whole) return verdicts[v].index;
  }
  return std::nullopt;
}

}  // namespace

VerifyReport verifySet(const Par2Set& set, const std::string& folder, const std::vector<std::string>& listing,
                       const std::optional<DownloadView>& view, const Par2ProgressReport& report,
                       const Par2StopCheck& shouldStop, VerifyOptions options) {
  Par2Progress progress(report);
  const auto ended = [&options](const char* phase) {
    if (options.phaseEnded) options.phaseEnded(phase);
  };
  const std::size_t count = set.files.size();
  const std::string standardFolder = par2io::standardized(folder);
  std::vector<FileVerdict> verdicts(count);
  std::vector<std::int64_t> sizes(count, 0);
  std::vector<bool> present(count, false), occupied(count, false);

  // Phase 1: where each file belongs and what is there.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = set.files[i].desc.name;
    std::string target = par2io::joinPath(folder, name);
    if (view) {
      // The download's own path for this name wins if it lies in this folder. Otherwise a file at
      // the target that the download does not know is marked occupied: it belongs to somebody
      // else, yet it is still checked in place, since it may be the intact file.
      const auto own = view->pathByName.find(Par2Folder::lowerName(name));
      if (own != view->pathByName.end() &&
          par2io::standardized(par2io::parentFolder(own->second)) == standardFolder) {
        target = own->second;
      } else if (par2io::existsNoFollow(target) && !view->knownPaths.contains(par2io::standardized(target))) {
        occupied[i] = true;
      }
    }
    if (const auto size = par2io::regularFileSize(target)) {
      sizes[i] = *size;
      present[i] = true;
    }
    // Something at the target without a regular file's size, such as a directory, counts as
    // damaged but not as present, so it is neither checked nor searched.
    verdicts[i] = {i, name, target, par2io::existsNoFollow(target) ? State::damaged : State::missing};
    progress.addTotal(sizes[i]);
  }

  ended("placing files");

  // Phase 2: every present file checked where it lies, on every thread.
  FoundSlices found;
  const std::size_t threads = options.threads > 0 ? options.threads : processorCount();
  // Declared ahead of the slice search that borrows it, so that it outlives the search.
  ConcurrentLoop loop(threads);
  {
    std::vector<bool> complete(count, false);
    std::vector<InPlaceFile> toCheck;
    for (std::size_t i = 0; i < count; ++i) {
      if (present[i]) toCheck.push_back({i, verdicts[i].target, sizes[i]});
    }
    auto results = checkInPlace(set, toCheck, progress, shouldStop, loop);
    for (std::size_t k = 0; k < toCheck.size(); ++k) {
      complete[toCheck[k].index] = results[k].complete;
      for (auto& [slice, location] : results[k].found) found[slice] = std::move(location);
    }
    throwIfStopped(shouldStop);
    for (std::size_t i = 0; i < count; ++i) {
      if (complete[i]) verdicts[i].state = State::complete;
    }
    // Somebody else's file that is not the intact set file keeps its place: the set file gets a
    // free name as its target and counts as missing. Slices found in the other file stay in
    // `found`. `taken` tells each call which names were already given out in this loop.
    std::set<std::string> taken;
    for (std::size_t i = 0; i < count; ++i) {
      if (!occupied[i] || complete[i]) continue;
      verdicts[i].target = Par2Folder::freeFileName(verdicts[i].name, folder, taken);
      taken.insert(par2io::standardized(verdicts[i].target));
      verdicts[i].state = State::missing;
      sizes[i] = 0;
      present[i] = false;
    }
  }

  ended("checking in place");

  VerifyReport result;
  // Phases 3 and 4: the folder's other files, then the damaged files themselves.
  if (static_cast<std::int64_t>(found.size()) < set.totalSlices) {
    // Built after the free names are settled. Files at a target are left out of this pass: they
    // were checked in place, and the damaged ones get their own pass below.
    std::set<std::string> targets;
    for (const auto& verdict : verdicts) targets.insert(par2io::standardized(verdict.target));
    // The map moves into the search here and comes back through takeFound; until then only
    // search.found() tells how many slices are located.
    SliceSearch search(set, verdicts, std::move(found));
    if (loop.threads() > 1) search.spreadOver(&loop);
    std::set<std::size_t> claimed;
    for (const auto& candidate : listing) {
      if (static_cast<std::int64_t>(search.found().size()) >= set.totalSlices) break;
      const std::string standard = par2io::standardized(candidate);
      if (targets.contains(standard)) continue;
      if (view && !view->knownPaths.contains(standard)) continue;
      throwIfStopped(shouldStop);
      const auto fileSize = par2io::regularFileSize(candidate);
      if (!fileSize) continue;
      FileHandle fd = par2io::openForReading(candidate);
      if (!fd) continue;
      progress.addTotal(*fileSize);
      if (const auto k = findWholeCopy(set, verdicts, claimed, fd.get(), *fileSize, shouldStop)) {
        claimed.insert(*k);
        result.renames.emplace_back(candidate, verdicts[*k].target);
        const Par2File& file = set.files[*k];
        // Slice j of an intact copy starts at j * sliceSize: with firstSlice 10 and slices of 4096
        // bytes, j = 2 records slice 12 at offset 8192.
        for (std::size_t j = 0; j < file.sums.size(); ++j) {
          search.place(file.firstSlice + static_cast<std::int64_t>(j),
                       {candidate, static_cast<std::int64_t>(j) * set.sliceSize});
        }
        // findWholeCopy reports no progress itself, so the whole file is counted here.
        progress.addDone(*fileSize);
        continue;
      }
      search.search(candidate, fd.get(), *fileSize, progress, shouldStop);
    }

    ended("searching other files");
    // Files whose length differs from the described one come first and are searched until every
    // slice is found. Those of the right length are searched only while the recovery slices cannot
    // make up for what is missing: with 100 slices, 95 found and 5 recovery slices the second
    // group is skipped, with 4 it is searched.
    std::vector<std::size_t> groupA, groupB;
    for (std::size_t i = 0; i < count; ++i) {
      if (verdicts[i].state != State::damaged || !present[i]) continue;
      (sizes[i] != set.files[i].desc.length ? groupA : groupB).push_back(i);
    }
    const auto recoveryAvailable = static_cast<std::int64_t>(set.recovery.size());
    for (int group = 0; group < 2; ++group) {
      for (const std::size_t i : group == 0 ? groupA : groupB) {
        const auto foundCount = static_cast<std::int64_t>(search.found().size());
        if (foundCount >= set.totalSlices) break;
        if (group == 1 && set.totalSlices - foundCount <= recoveryAvailable) break;
        throwIfStopped(shouldStop);
        const auto fileSize = par2io::regularFileSize(verdicts[i].target);
        if (!fileSize) continue;
        FileHandle fd = par2io::openForReading(verdicts[i].target);
        if (!fd) continue;
        progress.addTotal(*fileSize);
        search.search(verdicts[i].target, fd.get(), *fileSize, progress, shouldStop);
      }
    }
    found = search.takeFound();
    ended("searching damaged files");
  }

  // Phase 5: files the set lists that the download does not contain.
  if (view) {
    std::set<std::string> foundPaths, targetPaths;
    for (const auto& [slice, location] : found) foundPaths.insert(par2io::standardized(location.file));
    for (const auto& verdict : verdicts) targetPaths.insert(par2io::standardized(verdict.target));
    // Each unlisted file needs a path that is a target or holds a found slice. A single entry
    // without a path makes this false, and then no file is judged outside; an empty list makes it
    // true.
    const bool explained = std::all_of(view->unlisted.begin(), view->unlisted.end(), [&](const auto& path) {
      return path && (foundPaths.contains(*path) || targetPaths.contains(*path));
    });
    if (explained) {
      for (auto& verdict : verdicts) {
        if (verdict.state == State::complete) continue;
        if (view->knownPaths.contains(par2io::standardized(verdict.target))) continue;
        if (view->dataNames.contains(Par2Folder::lowerName(verdict.name))) continue;
        const Par2File& file = set.files[verdict.index];
        // A slice lying in one of the download's files shows that data of this file did arrive, so
        // its verdict stays damaged or missing.
        bool holdsSlices = false;
        for (std::size_t j = 0; j < file.sums.size() && !holdsSlices; ++j) {
          const auto at = found.find(file.firstSlice + static_cast<std::int64_t>(j));
          holdsSlices = at != found.end() && view->knownPaths.contains(par2io::standardized(at->second.file));
        }
        if (!holdsSlices) verdict.state = State::outside;
      }
    }
  }

  // Phase 6: the report.
  for (std::int64_t n = 0; n < set.totalSlices; ++n) {
    // Covers the slices of all set files, so those of files judged outside are listed too unless
    // found.
    if (!found.contains(n)) result.missingSlices.push_back(n);
  }
  result.perFile = std::move(verdicts);
  result.found = std::move(found);
  result.recoveryAvailable = static_cast<std::int64_t>(set.recovery.size());
  return result;
}

}  // namespace plimsa
