// The extraction of one archive set under its watcher, archives found inside unpacked
// files, and the sentence for a failed run.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/TaskGroup.h"
#include "core/platform/SafeFileName.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/PlimsaMessage.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Par2Packets.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/HelperExtractor.h"
#include "core/post/PieceJoin.h"
#include "core/queue/PostWords.h"
#include "core/post/unpack/UnpackSafety.h"
#include "core/post/unpack/UnpackStep.h"
#include "core/platform/PathFacts.h"

namespace plimsa {
namespace {

using paths::exists;

namespace fs = std::filesystem;

// perform starts at depth 1 and the check is "greater than", so levels 1 to 5 are opened and a
// call at depth 6 returns at once.
constexpr int kDeepestLevel = 5;
// A folder with exactly 5000 regular files is still looked at; one more and its inner archives
// stay packed.
constexpr std::size_t kMostInnerFiles = 5000;
// Ten sets in one folder are opened; with eleven, none of them is.
constexpr std::size_t kMostInnerSets = 10;

using PostWords::quoted;

// Links the extraction's progress count with the watcher.
struct Pulse {
  // Guards fed, which the extractor's progress callback writes while the watcher reads it. Both
  // children hold the Pulse through a shared_ptr, so it outlives whichever of them ends first.
  std::mutex lock;
  std::int64_t fed = 0;
};

// The regular files of a tree, hidden ones included; nothing when there are more than `most`.
std::optional<std::vector<std::string>> regularFiles(const std::string& folder, std::size_t most) {
  std::vector<std::string> files;
  // An explicit stack takes the place of recursion, so a deeply nested tree costs heap memory and
  // not call stack.
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    const std::string top = std::move(stack.back());
    stack.pop_back();
    for (const std::string& name : UnpackSafety::listNames(top)) {
      const std::string path = top + "/" + name;
      struct stat info {};
      // lstat describes a link itself, so a link is neither a folder nor a regular file here and
      // is passed over. An entry that vanished since the listing is skipped too.
      if (::lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) stack.push_back(path);
      else if (S_ISREG(info.st_mode)) {
        // Tested before the push: with `most` at 5000, the 5001st file gives nullopt. A caller can
        // thus tell "too many" from an empty list, which is a folder without files.
        if (files.size() >= most) return std::nullopt;
        files.push_back(path);
      }
    }
  }
  return files;
}

}  // namespace

// Runs the extractor and a watcher as two children of one task group. The watcher has no normal
// end: it leaves its loop only by throwing, so a result can come only from the extractor, while a
// trip or an extraction error comes out as an exception. `cap` is the most bytes `out` may hold;
// reaching it exactly is allowed.
Task<Extracted> UnpackStep::watchedExtract(const ArchiveSet& set, const std::string& out,
                                           const std::vector<std::string>& passwords, const Extractor& engine,
                                           ExtractProgress progress, std::int64_t cap, CancelToken token) const {
  auto pulse = std::make_shared<Pulse>();
  const UnpackLimits limits = parts_.limits;
  // One byte more than the cap: a file cut off there makes the tree larger than the cap.
  const std::int64_t largestFile = saturatingAdd(std::max<std::int64_t>(cap, 0), 1);
  // The error is held back and not passed on at once, because the tree must be measured first: too
  // large outranks whatever the extractor reported.
  std::exception_ptr failure;
  Extracted result;
  try {
    result = co_await withTaskGroup<Extracted>(
        co_await asio::this_coro::executor, token, [&](TaskGroup<Extracted>& group) -> Task<Extracted> {
          // The set, path and passwords are copied into the child, but the engine is held by
          // reference, so the caller must keep it alive until the group has ended.
          group.spawn([&engine, set, out, passwords, pulse, largestFile](CancelToken child) -> Task<Extracted> {
            co_return co_await engine.unpack(set, out, passwords, [pulse](std::int64_t n) {
              const std::lock_guard hold(pulse->lock);
              pulse->fed = n;
            }, child, largestFile);
          });
          group.spawn([this, limits, out, pulse, progress, cap](CancelToken child) -> Task<Extracted> {
            // The comparison is written so that zero, a negative number and NaN all give 0.01
            // seconds; the loop therefore always sleeps between two looks.
            const double tick = limits.tick >= 0.01 ? limits.tick : 0.01;
            const auto sleep = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(tick));
            // A tree's size is not negative, so -1 makes the first look count as a change.
            std::int64_t lastWritten = -1;
            std::int64_t lastFed = -1;
            double idle = 0;
            for (;;) {
              co_await parts_.clock->sleepFor(sleep, child);
              child.throwIfCancelled();
              const std::int64_t written = UnpackSafety::treeBytes(out);
              std::int64_t fed = 0;
              {
                const std::lock_guard hold(pulse->lock);
                fed = pulse->fed;
              }
              if (progress) progress(written);
              // Size is judged before free space and standstill, so when several limits are broken
              // at the same look, too large is what gets reported.
              if (written > cap) throw UnpackTrip(UnpackTrip::Kind::tooLarge);
              if (parts_.freeSpace(out) < limits.freeFloor) throw UnpackTrip(UnpackTrip::Kind::diskFull);
              // Both counts must stand still. An extractor that reads on without writing, or
              // writes without reporting, is still at work. With a tick of 0.5 and stallSeconds of
              // 60, 120 unchanged looks in a row end the run; one change starts the count again.
              if (written == lastWritten && fed == lastFed) {
                idle += tick;
                if (idle >= limits.stallSeconds) throw UnpackTrip(UnpackTrip::Kind::stalled);
              } else {
                idle = 0;
              }
              lastWritten = written;
              lastFed = fed;
            }
          });
          // The first child to end decides; leaving the group stops the other.
          std::optional<Extracted> first = co_await group.next();
          co_return first.value_or(Extracted{});
        });
  } catch (...) {
    failure = std::current_exception();
  }
  // An extraction that ended between two looks is measured once more: what lies there
  // counts, whatever the extractor said. A write refused at the file-size limit reads to the
  // extractor as a full disk; with room for such a file on the disk, it was the limit.
  bool tooLarge = false;
  // After a cancellation the size no longer matters, and the held error goes out as it is.
  if (!token.cancelled()) {
    tooLarge = UnpackSafety::treeBytes(out) > cap;
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const ExtractError& problem) {
      // With a cap of 1000, largestFile is 1001. If the extractor reports a full disk while 5000
      // bytes are free, the limit stopped it and the set is too large; with 800 free, the disk
      // really was short and noSpace stands.
      if (problem.kind() == ExtractError::Kind::noSpace && parts_.freeSpace(out) >= largestFile) tooLarge = true;
    } catch (...) {
      // Any other failure is rethrown below as it came.
    }
  }
  if (tooLarge) throw UnpackTrip(UnpackTrip::Kind::tooLarge);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Tries the plan's engines in order until one gives a result. Only an `unsupported` error leads on
// to the next engine; damage, a wrong password and other extraction errors end the set. `out` must
// exist and be empty on entry, and `work` must be the folder around it.
Task<Extracted> UnpackStep::unpackSet(const Plan& plan, const std::string& work, const std::string& out,
                                      const std::vector<std::string>& passwords, ExtractProgress progress,
                                      UnpackBudget& budget, CancelToken token) const {
  const ArchiveSet& set = plan.set;
  // Plain pieces need no engine, password or watcher: they are joined straight into `out` as one
  // file.
  if (set.format == ArchiveFormat::splitPlain) {
    const std::string target = out + "/" + SafeFileName::sanitize(set.joinedName.value_or(set.baseName), "joined");
    co_await Offload::run([&](const Offload::CancelCheck& cancelled) {
      PieceJoin::joinPieces(set.volumes, target, progress, cancelled);
    }, token);
    co_return Extracted{};
  }
  // Gives the final throw something to say when the engine list is empty.
  ExtractError lastError = ExtractError::unsupported("no engine");
  // The joined copy lies beside `out`, not in it. It is therefore not measured as unpacked data,
  // and it survives the emptying of `out` between two engines.
  const std::string joined = work + "/joined-" + SafeFileName::sanitize(set.joinedName.value_or(set.baseName), "archive");
  for (const auto& engine : plan.engines) {
    std::exception_ptr error;
    try {
      std::vector<std::string> volumes = set.volumes;
      if (engine->wantsOneFile(set)) {
        // A second engine that wants one file reuses the copy the first one had made.
        if (!exists(joined)) {
          co_await Offload::run([&](const Offload::CancelCheck& cancelled) {
            PieceJoin::joinPieces(set.volumes, joined, {}, cancelled);
          }, token);
        }
        volumes = {joined};
      }
      const std::string first = volumes.empty() ? std::string() : volumes.front();
      const std::optional<ArchiveFormat> found = first.empty() ? std::nullopt : ArchiveFinder::magic(first);
      // The first bytes must match the set's format, except that one RAR format may stand in for
      // another. A set taken for a zip that starts like a 7z archive is refused as damaged before
      // an engine sees it, and that error ends the set without trying further engines.
      if (!found || !(*found == set.format || (isRar(*found) && isRar(set.format)))) {
        throw ExtractError::damaged(quoted(ArchiveFinder::lastComponent(first)) + " does not start like an archive");
      }
      ArchiveSet toOpen = set;
      toOpen.volumes = volumes;
      // The cap is what remains of the download's budget at this moment, so sets and nested
      // archives unpacked earlier shrink it.
      Extracted extracted = co_await watchedExtract(toOpen, out, passwords, *engine, progress, budget.left(), token);
      budget.charge(UnpackSafety::treeBytes(out));
      co_return extracted;
    } catch (const ExtractError& problem) {
      if (problem.kind() != ExtractError::Kind::unsupported) {
        // What a failed extraction leaves (whole files of a damaged set are kept) counts too.
        budget.charge(UnpackSafety::treeBytes(out));
        throw;
      }
      lastError = problem;
    }
    // The next engine starts from an empty folder.
    UnpackSafety::removeTree(out);
    // makeFolder fails on an existing entry, so the removal has to come first.
    UnpackSafety::makeFolder(out);
  }
  throw lastError;
}

// Opens the archives inside an already unpacked folder, and then those inside them. The folder is
// taken as a whole first: unless it holds nothing but complete archive sets and side files, the
// archives in it stay packed. After that each set stands alone, and one that fails is left as it
// was while the next is tried.
Task<void> UnpackStep::unpackInnerArchives(const std::string& folder, const std::string& work,
                                           const std::vector<std::string>& passwords, int depth,
                                           const std::shared_ptr<ActivityCenter>& activity, UnpackBudget& budget,
                                           CancelToken token) const {
  if (depth > kDeepestLevel || token.cancelled()) co_return;
  const std::optional<std::vector<std::string>> files =
      co_await Offload::run([folder](const Offload::CancelCheck&) { return regularFiles(folder, kMostInnerFiles); });
  if (!files) co_return;
  std::vector<ArchiveSet> sets = co_await Offload::run([&files](const Offload::CancelCheck&) { return ArchiveFinder::find(*files); });
  // Plain split files are not joined here. Their pieces then count as ordinary files in the test
  // below, so unless they have a side file's extension, they keep the whole folder as it is.
  std::erase_if(sets, [](const ArchiveSet& set) { return set.format == ArchiveFormat::splitPlain; });
  if (sets.empty() || sets.size() > kMostInnerSets) co_return;
  for (const ArchiveSet& set : sets) {
    if (set.missingPart || set.sameNumberTwice) co_return;
  }
  {
    // Both sides are normalised before they are compared, so "a/./b.rar" and "a/b.rar" count as
    // the same file.
    std::set<std::string> volumes;
    for (const ArchiveSet& set : sets) {
      for (const std::string& volume : set.volumes) volumes.insert(fs::path(volume).lexically_normal().string());
    }
    for (const std::string& file : *files) {
      // A readme.txt beside the archives does no harm, but one photo.jpg means that the folder is
      // real content, and its archives are left packed.
      if (!volumes.contains(fs::path(file).lexically_normal().string()) && !isSideFile(ArchiveFinder::lastComponent(file))) co_return;
    }
  }
  for (const ArchiveSet& set : sets) {
    Plan plan{set, enginesFor(set), 0, std::nullopt};
    for (const std::string& volume : set.volumes) {
      struct stat info {};
      if (::lstat(volume.c_str(), &info) == 0 && S_ISREG(info.st_mode)) plan.archiveBytes = saturatingAdd(plan.archiveBytes, info.st_size);
    }
    if (plan.engines.empty()) continue;
    std::string innerWork;
    try {
      // The work folder is made inside the outer one, so removing the outer one takes it along if
      // this run is broken off.
      innerWork = UnpackSafety::makeWorkFolder(work, 0);
    } catch (const ExtractError&) {
      continue;
    }
    std::int64_t room = 0;
    // The archive's own size plus a twentieth must fit: 1,000,000 bytes need more than 1,050,000
    // free. A sum that overflows counts as no room. Lack of room ends the whole level, not just
    // this set.
    if (__builtin_add_overflow(plan.archiveBytes, plan.archiveBytes / 20, &room) || room >= parts_.freeSpace(work)) {
      UnpackSafety::removeTree(innerWork);
      co_return;
    }
    const std::string out = innerWork + "/out";
    bool failed = false;
    bool overBudget = false;
    try {
      UnpackSafety::makeFolder(out);
      // No progress is reported for inner archives, but they draw on the same budget as the outer
      // ones, so nesting cannot raise the download's total.
      co_await unpackSet(plan, innerWork, out, passwords, {}, budget, token);
    } catch (const UnpackTrip& trip) {
      failed = true;
      // Only the size trip is passed on. A stall or a filled disk leaves this archive packed and
      // lets the download go on.
      overBudget = trip.kind() == UnpackTrip::Kind::tooLarge;
    } catch (...) {
      failed = true;
    }
    if (overBudget) {
      // The download unpacks to more than it may: the whole step stops, and its work folders go.
      UnpackSafety::removeTree(innerWork);
      throw UnpackTrip(UnpackTrip::Kind::tooLarge);
    }
    if (!failed) {
      UnpackSafety::SweepReport report;
      // Swept before anything leaves the work folder, so that the names moved below are clean ones
      // and no link comes along.
      UnpackSafety::sweep(out, 0, report);
      if (report.files == 0) {
        UnpackSafety::removeTree(innerWork);
        continue;
      }
      co_await unpackInnerArchives(out, innerWork, passwords, depth + 1, activity, budget, token);
      // Listed after the recursion, which may have replaced archives in `out` by their contents.
      const std::vector<std::string> names = UnpackSafety::listNames(out);
      const std::string destination = set.folder();
      // A single set whose top names are all free is spread out where its archive lies. With two
      // sets, or with one name already taken, the contents go into a folder named after the set,
      // so files from different archives do not mix.
      const bool loose = sets.size() == 1 && std::none_of(names.begin(), names.end(), [&](const std::string& name) {
                           return exists(destination + "/" + name);
                         });
      try {
        if (loose) {
          for (const std::string& name : names) {
            if (!Par2Folder::moveWithoutReplacing(out + "/" + name, destination + "/" + name)) {
              throw ExtractError::failed("the unpacked folder could not be moved to its place");
            }
          }
        } else {
          UnpackSafety::moveIntoPlace(out, destination, set.baseName, set.copy);
        }
        // The inner archive is deleted only once its contents have been moved; a failed move skips
        // this and keeps the volumes.
        for (const std::string& volume : set.volumes) ::unlink(volume.c_str());
      } catch (const ExtractError&) {
        failed = true;
      }
    }
    if (failed && activity) {
      const std::string first = set.volumes.empty() ? std::string() : ArchiveFinder::lastComponent(set.volumes.front());
      activity->post("Unpack: " + quoted(UnpackSafety::cleanName(first)) + ", an archive inside the archive, was left as it is.");
    }
    UnpackSafety::removeTree(innerWork);
  }
}

// Turns an error into the outcome shown to the user. The detail goes to the activity log, while
// the outcome carries one of the PostWords sentences or the halt's own. `set` and `activity` may
// be null; `password` is the one given with the job, not a saved one.
StepOutcome UnpackStep::failureOutcome(std::exception_ptr error, const ArchiveSet* set,
                                       const std::optional<std::string>& password, ActivityCenter* activity) const {
  const auto problem = [](std::string text) { return StepOutcome{StepOutcome::Problem{std::move(text)}}; };
  const auto reason = [activity](const std::string& text) {
    if (activity && !text.empty()) activity->post("Unpack: " + text);
  };
  const bool rarSet = set && isRar(set->format);
  bool helperFirst = false;
  if (!parts_.extractors.empty()) {
    // Looks at the first extractor alone. If that is not a helper able to open RAR 5, a damaged
    // RAR set is worded as "not unpacked", without blaming the archive.
    const auto* helper = dynamic_cast<const HelperExtractor*>(parts_.extractors.front().get());
    helperFirst = helper && helper->canHandle(ArchiveFormat::rar5);
  }
  const bool rarWithoutHelper = rarSet && !helperFirst;
  try {
    std::rethrow_exception(error);
  } catch (const UnpackHalt& halt) {
    return problem(halt.sentence());
  } catch (const UnpackTrip& trip) {
    switch (trip.kind()) {
      case UnpackTrip::Kind::tooLarge: return problem(PostWords::unpackTooLarge);
      case UnpackTrip::Kind::diskFull: return problem(PostWords::diskFilledWhileUnpacking);
      case UnpackTrip::Kind::stalled: return problem(PostWords::unpackStalled);
    }
  } catch (const ExtractError& failure) {
    switch (failure.kind()) {
      case ExtractError::Kind::unsupported: reason(failure.text()); return problem(PostWords::cannotUnpackYet);
      case ExtractError::Kind::damaged:
        reason(failure.text());
        if (rarWithoutHelper) return problem(PostWords::rarNotUnpacked);
        return problem(set && set->joinedName ? PostWords::archiveDamagedOrIncomplete : PostWords::archiveDamaged);
      case ExtractError::Kind::partly: return problem(PostWords::archiveDamaged);
      case ExtractError::Kind::missingPart: return problem(PostWords::archiveIncomplete(failure.part()));
      case ExtractError::Kind::noSpace:
        // Without a figure for the space needed there is nothing to compare, so the sentence
        // without numbers is used.
        if (failure.needed() < 1) return problem(PostWords::diskFilledWhileUnpacking);
        return problem(PostWords::noRoomToUnpack(failure.needed(), failure.free()));
      case ExtractError::Kind::failed:
        reason(failure.text());
        return problem(rarSet ? PostWords::rarNotUnpacked : PostWords::unpackFailed);
      case ExtractError::Kind::needsPassword: return {StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}};
      case ExtractError::Kind::wrongPassword:
        // If the job had no password, only saved ones can have been tried, so the user is asked
        // for a password and not told that theirs was wrong.
        return {StepOutcome::NeedsPassword{std::string(password ? PostWords::wrongPassword : PostWords::needsPassword)}};
    }
  } catch (...) {
    // Any other failure is worded from the error itself below.
  }
  if (activity) activity->post("Unpack: " + plimsaMessage(error));
  return problem(PostWords::unpackFailed);
}

// Tells whether each of the files is named in a repair set that can be read. It proves only that
// they are listed, not that they were checked, so the caller also asks for the verify option. An
// empty list gives true.
bool UnpackStep::coveredByRepairFiles(const std::vector<std::string>& files, const PostJob& job) {
  Par2SetBuilder builder;
  for (const DownloadFileRow& row : job.files) {
    if ((row.role != DownloadFileRole::par2Index && row.role != DownloadFileRole::par2Volume) || row.held || !row.finalPath) continue;
    try {
      Par2Packets::read(*row.finalPath, builder);
    } catch (...) {
      // An unreadable repair file lists nothing.
    }
  }
  std::set<std::string> listed;
  for (const Par2Set& repair : builder.build().sets) {
    if (repair.sources.empty()) continue;
    // Repair files hold bare names, so these are placed in the folder of the set's first source
    // before full paths are compared.
    const std::string folder = fs::path(repair.sources.front()).lexically_normal().parent_path().string();
    for (const Par2File& file : repair.files) listed.insert(folder + "/" + file.desc.name);
  }
  for (const std::string& file : files) {
    if (!listed.contains(fs::path(file).lexically_normal().string())) return false;
  }
  return true;
}

}  // namespace plimsa
