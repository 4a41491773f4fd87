/*
 * Takes a job from its list of files to unpacked folders or joined files beside the archives.
 * Planning comes first: it finds the sets, refuses what is incomplete, too large or without room,
 * and gathers passwords. Each set is then unpacked into a hidden work folder and swept there, and
 * a failure that ends the run removes the work folders before a result has been moved. Only when
 * the loop over the sets is through are results renamed into place, recorded in the database and
 * described in a note, and only after that may the archives be trashed. One budget is shared by
 * the sets and the archives nested in them.
 */
#include "core/post/unpack/UnpackStep.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/base/Error.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/platform/PathFacts.h"
#include "core/platform/Trash.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/PostState.h"
#include "core/queue/PostWords.h"
#include "core/post/RarVolumeHeaders.h"
#include "core/post/unpack/UnpackSafety.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Counts distinct, non-empty passwords, with the job's own among them.
constexpr std::size_t kMostPasswords = 200;
// A listing that claims more than this is ignored, not refused: the archive's own size then serves
// for the estimates, and the watcher's cap still holds while unpacking.
constexpr std::int64_t kLargestBelievedListing = std::int64_t{1} << 50;

using PostWords::quoted;

using paths::isRegularFile;

// Gives 0 for a link, a folder or a missing file, so these add nothing to a sum.
std::int64_t regularSize(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : 0;
}

// The files the step may read: whole data files of the download (a link is never
// followed), or every regular file of a folder job's folders.
std::vector<std::string> candidateFiles(const PostJob& job) {
  std::vector<std::string> paths;
  if (job.wholeFolder) {
    // A folder job without folders of its own looks in the destination. Subfolders are not entered
    // and hidden names are skipped, which also keeps work folders out.
    for (const std::string& folder : job.folders.empty() ? std::vector<std::string>{job.destination} : job.folders) {
      std::error_code error;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && isRegularFile(path)) paths.push_back(path);
      }
    }
    // The order of a directory listing is unspecified; sorting makes the sets come out in the same
    // order on each run.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  for (const DownloadFileRow& row : job.files) {
    if (!row.finalPath || row.held || row.role != DownloadFileRole::data) continue;
    // Unrepaired files are tried only when the job says to save what is whole.
    if (row.state != DownloadFileState::done && !job.saveWhatIsWhole) continue;
    if (isRegularFile(*row.finalPath)) paths.push_back(*row.finalPath);
  }
  return paths;
}

// weakly_canonical resolves links in the part of the path that exists and accepts a missing rest.
// If it fails, the path is tidied as text only.
std::string resolved(const std::string& path) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  return (error ? fs::path(path).lexically_normal() : real).string();
}

// The added slash keeps the match at a folder boundary: "/a/bc" starts with "/a/b" but not with
// "/a/b/", so it is not inside. The folder itself counts as inside. Both paths are resolved first,
// so a link that leads out of the destination is noticed.
bool inside(const std::string& folder, const std::string& destination) {
  const std::string a = resolved(folder);
  std::string b = resolved(destination);
  if (a == b) return true;
  if (b.empty() || b.back() != '/') b += '/';
  return a.starts_with(b);
}

// What planning needs on top of the sizes: the cost of x bytes on the disk.
std::int64_t costOf(std::int64_t x) { return saturatingAdd(std::max<std::int64_t>(x, 1), x > 0 ? x / 20 : 0); }

// A negative sum so far is replaced, not added to.
std::int64_t addNeeded(std::int64_t needed, std::int64_t more) { return needed < 0 ? more : saturatingAdd(needed, more); }

// One set that came through the loop. `out` still lies in its work folder, so it must be moved
// before the work folders are removed. `partly` is filled when the set failed but left whole
// files: their number at the first sweep, and the error that stopped it.
struct Result {
  UnpackStep::Plan plan;
  std::string out;
  UnpackSafety::SweepReport report;
  std::optional<std::pair<std::int64_t, ExtractError>> partly;
};

void postLine(const StepContext& context, const std::string& line) {
  if (context.activity) context.activity->post("Unpack: " + line);
}

void postRemoved(const StepContext& context, std::int64_t removed, const std::string& baseName) {
  if (removed <= 0) return;
  postLine(context, "left out " + countedDecimal(removed, "link or special file", "links or special files") +
                        " from " + quoted(UnpackSafety::cleanName(baseName)) + ".");
}

void removeAll(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) UnpackSafety::removeTree(folder);
}

// A joined split file comes out as one file: it is placed as that file, not in a folder.
std::optional<std::string> loneFile(const std::string& out) {
  // The listing includes hidden entries, so a second entry of whatever kind means there is no lone
  // file. A link does not count as one either.
  const std::vector<std::string> names = UnpackSafety::listNames(out);
  if (names.size() == 1 && isRegularFile(out + "/" + names.front())) return names.front();
  return std::nullopt;
}

}  // namespace

UnpackStep::UnpackStep() : UnpackStep(Parts{}) {}

UnpackStep::UnpackStep(std::vector<std::shared_ptr<const Extractor>> extractors)
    : UnpackStep(Parts{.extractors = std::move(extractors)}) {}

// Fills in the parts the caller left empty, so the other methods can call them without a check.
// The extractors have no default: without them, a set that needs unpacking ends in "cannot unpack
// yet", though plain pieces can still be joined.
UnpackStep::UnpackStep(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.freeSpace) parts_.freeSpace = [](const std::string& folder) { return UnpackSafety::freeBytes(folder); };
  if (!parts_.trash) parts_.trash = [](const std::string& file) { plimsa::Trash().trash(file); };
  if (!parts_.savedPasswords) parts_.savedPasswords = [] { return std::vector<std::string>{}; };
  if (!parts_.clock) parts_.clock = Clock::system();
}

// Keeps the order of the extractors. The first match is the preferred one: it is asked for the
// listing, and unpackSet tries it first.
std::vector<std::shared_ptr<const Extractor>> UnpackStep::enginesFor(const ArchiveSet& set) const {
  std::vector<std::shared_ptr<const Extractor>> engines;
  for (const auto& engine : parts_.extractors) {
    if (engine->canHandle(set.format)) engines.push_back(engine);
  }
  return engines;
}

// The set's share of the progress bar: the listed size if there is one, otherwise the archive's
// size. The least is 1, so an empty listing still moves the bar.
std::int64_t UnpackStep::weight(const Plan& plan) noexcept {
  return std::max<std::int64_t>(1, plan.listed.value_or(plan.archiveBytes));
}

// Places one set's byte count within the whole run. With base 100, a weight of 50 and a total of
// 400, a report of 70 is cut to 50 and shown as 150 of 400; a report of -5 shows as 100. A set
// that unpacks to more than expected therefore cannot run into the next one's share.
ExtractProgress UnpackStep::planProgress(std::function<void(std::int64_t, std::int64_t)> progress, std::int64_t base,
                                         const Plan& plan, std::int64_t total) {
  const std::int64_t limit = weight(plan);
  return [progress = std::move(progress), base, limit, total](std::int64_t n) {
    if (!progress) return;
    const std::int64_t v = std::min(limit, std::max<std::int64_t>(n, 0));
    progress(base < 0 ? v : saturatingAdd(base, v), total);
  };
}

bool UnpackStep::isSideFile(const std::string& name) {
  static const std::set<std::string> side = {"nfo", "txt", "diz", "sfv", "md5", "sha1", "sha256", "par2", "url", "htm", "html"};
  std::string extension = ArchiveFinder::pathExtension(name);
  // Only A to Z are lowered, by adding 32 ('N', 78, becomes 'n', 110), so the result does not
  // depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return side.contains(extension);
}

// The order of the phases matters: nothing appears under its final name until the loop has dealt
// with the sets, and no archive is trashed before the results are in place and recorded.
Task<StepOutcome> UnpackStep::perform(const PostJob& job, const StepContext& context) {
  const CancelToken& cancel = context.cancel;
  // Planning: which sets, and whether they may be unpacked as they are.
  const std::vector<std::string> paths = co_await Offload::run([&job](const Offload::CancelCheck&) { return candidateFiles(job); });
  std::vector<ArchiveSet> sets = co_await Offload::run([paths](const Offload::CancelCheck&) { return ArchiveFinder::find(paths); });
  const bool joinOnly = job.options.contains(PostOptions::joinOnly());
  if (joinOnly) {
    // With join-only, just sets made of pieces remain. Marking them as plain makes unpackSet join
    // them and stop there, so no engine or saved password is needed.
    std::erase_if(sets, [](const ArchiveSet& set) { return set.format != ArchiveFormat::splitPlain && !set.joinedName; });
    for (ArchiveSet& set : sets) set.format = ArchiveFormat::splitPlain;
  }
  if (sets.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};
  if (job.wholeFolder && std::any_of(sets.begin(), sets.end(), [](const ArchiveSet& s) { return s.sameNumberTwice; })) {
    co_return StepOutcome{StepOutcome::Problem{PostWords::sameNamedArchives}};
  }
  for (const ArchiveSet& set : sets) {
    // Both the work folder and the result go into the set's own folder, so a set that has come to
    // lie outside the destination ends the step before anything is written.
    if (!inside(set.folder(), job.destination)) co_return StepOutcome{StepOutcome::Problem{PostWords::filesMoved}};
  }
  if (job.saveWhatIsWhole) {
    std::vector<ArchiveSet> cut;
    for (ArchiveSet& set : sets) {
      if (!set.missingPart) {
        cut.push_back(std::move(set));
      } else if (isRar(set.format) && *set.missingPart >= 2) {
        set.volumes.resize(std::min<std::size_t>(set.volumes.size(), std::size_t(*set.missingPart - 1)));
        cut.push_back(std::move(set));
      }
    }
    sets = std::move(cut);
    if (sets.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};
  } else {
    for (const ArchiveSet& set : sets) {
      if (set.missingPart) co_return StepOutcome{StepOutcome::Problem{PostWords::archiveIncomplete(*set.missingPart)}};
    }
    for (const ArchiveSet& set : sets) {
      if (!isRar(set.format) || set.volumes.empty()) continue;
      // A missing last volume leaves no gap in the numbers, so the last one present is asked
      // whether the archive goes on. If the third of three says yes, part 4 is reported as
      // missing.
      const bool continues = co_await Offload::run(
          [&set](const Offload::CancelCheck&) { return RarVolumeHeaders::volumeContinues(set.volumes.back(), set.format); });
      if (continues) {
        co_return StepOutcome{StepOutcome::Problem{PostWords::archiveIncomplete(std::int64_t(set.volumes.size()) + 1)}};
      }
    }
  }

  // Passwords, told apart by their exact bytes: two spellings that look alike are two passwords.
  std::optional<std::string> jobPassword;
  if (job.password && !job.password->empty()) jobPassword = job.password;
  std::vector<std::string> passwords;
  {
    std::vector<std::string> offered;
    // The job's own password goes first, so it is offered before the saved ones and cannot fall to
    // the limit.
    if (jobPassword) offered.push_back(*jobPassword);
    if (!joinOnly) {
      for (std::string& saved : parts_.savedPasswords()) offered.push_back(std::move(saved));
    }
    std::set<std::string> seen;
    for (std::string& password : offered) {
      if (passwords.size() >= kMostPasswords) break;
      // The set keeps its own copy of the text, which is why the password can be moved into the
      // list on the next line.
      if (password.empty() || !seen.insert(password).second) continue;
      passwords.push_back(std::move(password));
    }
  }

  {
    std::vector<std::string> folders;
    for (const ArchiveSet& set : sets) {
      // Sets often share a folder; each folder is cleared once, in the order found.
      if (std::find(folders.begin(), folders.end(), set.folder()) == folders.end()) folders.push_back(set.folder());
    }
    const std::int64_t id = job.downloadID;
    // Done before free space is measured below, so what an interrupted run left behind does not
    // count as used.
    co_await Offload::run([folders, id](const Offload::CancelCheck&) {
      for (const std::string& folder : folders) UnpackSafety::clearWorkFolders(folder, id);
    });
  }

  // One budget for the whole download: its archives' own size by the ratio and floor of the limits.
  std::int64_t downloadBytes = 0;
  for (const ArchiveSet& set : sets) {
    for (const std::string& volume : set.volumes) downloadBytes = saturatingAdd(downloadBytes, regularSize(volume));
  }
  // The second number is what has been used so far. unpackSet adds to it after extractions,
  // including those that fail with an extraction error.
  UnpackBudget budget{parts_.limits.allowedSize(downloadBytes), 0};
  std::int64_t listedTotal = 0;

  std::vector<Plan> plans;
  std::int64_t needed = 0;
  for (const ArchiveSet& set : sets) {
    Plan plan{set, {}, 0, std::nullopt};
    for (const std::string& volume : set.volumes) plan.archiveBytes = saturatingAdd(plan.archiveBytes, regularSize(volume));
    if (set.format == ArchiveFormat::splitPlain) {
      needed = addNeeded(needed, costOf(plan.archiveBytes));
      plans.push_back(std::move(plan));
      continue;
    }
    plan.engines = enginesFor(set);
    const std::string first = set.volumes.empty() ? std::string() : ArchiveFinder::lastComponent(set.volumes.front());
    if (plan.engines.empty()) {
      postLine(context, "nothing here can unpack " + quoted(UnpackSafety::cleanName(first)) + ".");
      co_return StepOutcome{StepOutcome::Problem{PostWords::cannotUnpackYet}};
    }
    std::int64_t size = plan.archiveBytes;
    std::optional<std::vector<ArchiveEntry>> listing;
    try {
      // Only the job's password is tried for the listing. Should it not fit, the listing fails and
      // the size of the archive is used instead.
      listing = co_await plan.engines.front()->list(set, jobPassword, cancel);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      // The extraction itself meets whatever made the listing fail.
    }
    if (listing) {
      std::int64_t total = 0;
      for (const ArchiveEntry& entry : *listing) {
        // Entries with a negative size are left out of the sum.
        if (entry.size >= 0) total = saturatingAdd(total, entry.size);
      }
      if (total <= kLargestBelievedListing) {
        plan.listed = total;
        listedTotal = saturatingAdd(listedTotal, total);
        // The listed sizes are summed over the sets. With 100 GB allowed, two archives that list
        // 60 GB each pass one by one, but the second brings the sum to 120 GB and the step stops
        // before unpacking.
        if (listedTotal > budget.allowed) {
          postLine(context, quoted(UnpackSafety::cleanName(first)) + " says it unpacks to " + PostWords::size(total) + ", from " +
                                PostWords::size(plan.archiveBytes) + ".");
          co_return StepOutcome{StepOutcome::Problem{PostWords::unpackTooLarge}};
        }
        size = total;
      }
    }
    // An engine that wants one file needs room for the joined copy on top of the contents. For
    // 1000 bytes of archive listing 2000, that is 1000 + 2000 + 100 = 3100.
    if (plan.engines.front()->wantsOneFile(set)) needed = addNeeded(needed, plan.archiveBytes);
    needed = addNeeded(needed, costOf(size));
    plans.push_back(std::move(plan));
  }
  cancel.throwIfCancelled();
  {
    std::optional<std::int64_t> free;
    for (const ArchiveSet& set : sets) {
      const std::int64_t here = parts_.freeSpace(set.folder());
      // The need of all sets together is held against the folder with the least room. That is
      // right when they share a disk, and on the strict side when they do not.
      free = free ? std::min(*free, here) : here;
    }
    if (free.value_or(0) < needed) {
      co_return StepOutcome{StepOutcome::Problem{PostWords::noRoomToUnpack(needed, free.value_or(0))}};
    }
  }
  std::int64_t total = 0;
  for (const Plan& plan : plans) total = saturatingAdd(total, weight(plan));

  // The archive loop: every set into a work folder of its own; nothing is visible yet.
  std::vector<Result> results;
  std::vector<std::string> workFolders;
  std::int64_t done = 0;
  // The last error that save-what-is-whole passed over. It becomes the run's failure if no set
  // gives a result.
  std::exception_ptr skipped;
  std::optional<std::string> savedUsed;
  const auto report = [&context, &total](std::int64_t value) {
    if (context.progress) context.progress(value, total);
  };
  std::exception_ptr failure;
  // Points into `plans`, which must not change from here until the failure has been worded.
  const ArchiveSet* failedSet = nullptr;
  for (const Plan& plan : plans) {
    std::string out;
    std::exception_ptr error;
    try {
      cancel.throwIfCancelled();
      const std::string work = UnpackSafety::makeWorkFolder(plan.set.folder(), job.downloadID);
      // Noted as soon as it exists, so that whatever fails afterwards, the cleanup finds the
      // folder.
      workFolders.push_back(work);
      out = work + "/out";
      UnpackSafety::makeFolder(out);
      const Extracted extracted =
          co_await unpackSet(plan, work, out, passwords, planProgress(context.progress, done, plan, total), budget, cancel);
      // Remembers a password that is not the job's own, so that it can be stored with the download
      // and mentioned in the note.
      if (extracted.password && (!jobPassword || *extracted.password != *jobPassword)) savedUsed = extracted.password;
      std::vector<std::string> inner = passwords;
      // A saved password that has just opened an archive is the likeliest one for the archives
      // inside it, so it goes to the front.
      if (savedUsed) inner.insert(inner.begin(), *savedUsed);
      co_await unpackInnerArchives(out, work, inner, 1, context.activity, budget, cancel);
      // unpackInnerArchives returns quietly when cancelled, so the cancellation has to be raised
      // here.
      cancel.throwIfCancelled();
      UnpackSafety::SweepReport swept;
      co_await Offload::run([&](const Offload::CancelCheck&) {
        // Extensions are added before the sweep, so that the names they give are cleaned as well.
        if (!joinOnly) MediaFiles::addMissingExtensions(out);
        UnpackSafety::sweep(out, 0, swept);
      });
      postRemoved(context, swept.removed, plan.set.baseName);
      if (swept.files < 1) throw UnpackHalt(PostWords::archiveEmpty);
      results.push_back({plan, out, swept, std::nullopt});
      done = saturatingAdd(done, weight(plan));
      report(done);
      continue;
    } catch (...) {
      error = std::current_exception();
    }
    // The failure of one set: whole files of a damaged set are kept; with save-what-is-whole
    // an extraction error skips the set; anything else ends the run.
    bool ends = true;
    try {
      std::rethrow_exception(error);
    } catch (const ExtractError& problem) {
      if (problem.kind() == ExtractError::Kind::partly || problem.kind() == ExtractError::Kind::missingPart) {
        // The first sweep finds out whether anything whole was left. Its count goes into the
        // message about kept files; the second one, taken after extensions were added, is the
        // report that stays with the result.
        UnpackSafety::SweepReport first;
        if (!out.empty()) UnpackSafety::sweep(out, 0, first);
        if (first.files > 0 && !cancel.cancelled()) {
          UnpackSafety::SweepReport second;
          if (!joinOnly) MediaFiles::addMissingExtensions(out);
          UnpackSafety::sweep(out, 0, second);
          postRemoved(context, second.removed, plan.set.baseName);
          if (second.files < 1) {
            error = std::make_exception_ptr(UnpackHalt(PostWords::archiveEmpty));
          } else {
            results.push_back({plan, out, second, std::make_pair(first.files, problem)});
            done = saturatingAdd(done, weight(plan));
            report(done);
            ends = false;
          }
        } else if (first.files == 0 && job.saveWhatIsWhole) {
          ends = false;
          skipped = error;
          // A set that is passed over still counts with its full weight, so the next one starts at
          // the right place on the progress bar.
          done = saturatingAdd(done, weight(plan));
        }
      } else if (job.saveWhatIsWhole) {
        ends = false;
        skipped = error;
        done = saturatingAdd(done, weight(plan));
      }
    } catch (...) {
      // Any other failure ends the run with the set's own error.
    }
    if (ends) {
      failure = error;
      // One set that ends the run ends it for the sets before it too: their results still lie in
      // work folders, which are removed below.
      failedSet = &plan.set;
      break;
    }
  }
  if (!failure && results.empty() && skipped) {
    failure = skipped;
    failedSet = plans.empty() ? nullptr : &plans.back().set;
  }
  // Catches a cancellation that came after the last check in the loop, before the first result is
  // moved.
  if (!failure && cancel.cancelled()) failure = std::make_exception_ptr(Cancelled());
  if (failure) {
    co_await Offload::run([workFolders](const Offload::CancelCheck&) { removeAll(workFolders); });
    bool cancelled = cancel.cancelled();
    try {
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      cancelled = true;
    } catch (...) {
      // Any other failure is worded below as the set's.
    }
    // A cancellation outranks the set's own error, so a user who stopped the run is not shown a
    // failure that came of stopping it.
    if (cancelled) throw Cancelled();
    co_return failureOutcome(failure, failedSet, jobPassword, context.activity.get());
  }

  // Finishing: into place, recorded, told.
  std::vector<std::string> finals;
  std::optional<std::string> incomplete;
  bool moveFailed = false;
  try {
    for (const Result& result : results) {
      const std::string folder = result.plan.set.folder();
      std::string placed;
      // Only plain joins are placed as a bare file. An archive that holds a single file still gets
      // its folder.
      const std::optional<std::string> file =
          result.plan.set.format == ArchiveFormat::splitPlain ? loneFile(result.out) : std::nullopt;
      if (file) {
        placed = UnpackSafety::moveFileIntoPlace(result.out + "/" + *file, folder, *file);
      } else {
        const std::string wanted =
            result.partly ? PostWords::incompleteFolder(result.plan.set.baseName) : result.plan.set.baseName;
        placed = UnpackSafety::moveIntoPlace(result.out, folder, wanted, result.plan.set.copy);
      }
      finals.push_back(placed);
      // Keeps the first incomplete folder, which the message about kept files names further down.
      if (result.partly && !incomplete) incomplete = placed;
    }
  } catch (const ExtractError&) {
    // The first failed move ends the loop. Results moved before it are in `finals`; the others are
    // removed with their work folders.
    moveFailed = true;
  }
  removeAll(workFolders);
  if (moveFailed) {
    // What was moved stays where it is, recorded, and the user hears what that was.
    std::vector<std::string> pieces{PostWords::unpackFailed};
    if (!finals.empty()) {
      pieces.push_back(finals.size() == 1 ? PostWords::unpackedNote(ArchiveFinder::lastComponent(finals.front()))
                                          : PostWords::unpackedSeveralNote(std::int64_t(finals.size())));
      const std::int64_t id = job.downloadID;
      const std::vector<std::string> moved = finals;
      if (context.db) {
        co_await context.db->perform([id, moved](Database& db) {
          // Stored as the first path and the number of further ones: three moved results give the
          // first path and 2.
          PostState(db).setUnpackFolder(id, moved.front(), std::int64_t(moved.size()) - 1);
        });
      }
    }
    co_return StepOutcome{StepOutcome::Problem{*PostWords::sentence(pieces)}};
  }

  if (context.db) {
    const std::int64_t id = job.downloadID;
    const std::vector<std::string> moved = finals;
    const std::optional<std::string> saved = savedUsed;
    co_await context.db->perform([id, moved, saved](Database& db) {
      PostState state(db);
      const auto [stored, more] = state.unpackFolder(id);
      std::int64_t kept = 0;
      struct stat info {};
      // An earlier result that still exists stays in the count. If 3 were placed before (a path
      // and 2 more) and 2 are placed now, the new first path is stored with 1 + 3 = 4 more. Only
      // the stored path itself is looked up; if it is gone, the earlier ones are no longer
      // counted.
      if (stored && ::lstat(stored->c_str(), &info) == 0) kept = more + 1;
      state.setUnpackFolder(id, moved.front(), std::int64_t(moved.size()) - 1 + kept);
      if (saved) DownloadStore(db).setArchivePassword(id, saved);
    });
  }

  const bool anyPartly = std::any_of(results.begin(), results.end(), [](const Result& r) { return r.partly.has_value(); });
  // A partly unpacked set makes the outcome a problem even though files were kept. This returns
  // ahead of the trash step, so the archives stay.
  if (anyPartly) {
    std::int64_t good = 0;
    const Result* firstPartly = nullptr;
    for (const Result& result : results) {
      if (!result.partly) continue;
      if (!firstPartly) firstPartly = &result;
      good = saturatingAdd(good, result.partly->first);
      const ExtractError& problem = result.partly->second;
      if (problem.kind() == ExtractError::Kind::partly) {
        // At most 20 names per set are written, so a badly damaged archive does not flood the
        // activity log.
        for (std::size_t i = 0; i < problem.bad().size() && i < 20; ++i) {
          postLine(context, quoted(UnpackSafety::cleanName(problem.bad()[i])) + " is damaged and was left out.");
        }
      }
    }
    const ExtractError& opening = firstPartly->partly->second;
    const std::string start = opening.kind() == ExtractError::Kind::missingPart ? PostWords::archiveIncomplete(opening.part())
                                                                               : std::string(PostWords::archiveIsDamaged);
    // `incomplete` has a value here: each result with `partly` went through the move loop, and the
    // first of them set it.
    co_return StepOutcome{
        StepOutcome::Problem{start + " " + PostWords::keptWholeFiles(good, ArchiveFinder::lastComponent(*incomplete))}};
  }

  std::int64_t files = 0;
  for (const Result& result : results) files = saturatingAdd(files, result.report.files);
  {
    std::string line = countedDecimal(files, "file", "files") + " unpacked into " +
                       quoted(UnpackSafety::cleanName(ArchiveFinder::lastComponent(finals.front()))) + "";
    if (finals.size() >= 2) line += " and " + decimal(std::int64_t(finals.size()) - 1) + " more";
    postLine(context, line + ".");
  }
  std::string note = finals.size() == 1 ? PostWords::unpackedNote(ArchiveFinder::lastComponent(finals.front()))
                                        : PostWords::unpackedSeveralNote(std::int64_t(finals.size()));
  if (savedUsed) note += std::string(", ") + PostWords::openedWithSaved;
  const bool joined = std::all_of(results.begin(), results.end(),
                                  [](const Result& r) { return r.plan.set.format == ArchiveFormat::splitPlain; });
  // Replaces the whole note, including a mention of a saved password.
  if ((joinOnly || joined) && finals.size() == 1) note = PostWords::joinedNote(ArchiveFinder::lastComponent(finals.front()));
  std::vector<std::string> bsdtarRar;
  for (const Result& result : results) {
    const Plan& plan = result.plan;
    // Judged by the set's first engine, the one unpackSet tries before the others.
    if (isRar(plan.set.format) && !plan.engines.empty() && plan.engines.front()->name() == "bsdtar") {
      bsdtarRar.insert(bsdtarRar.end(), plan.set.volumes.begin(), plan.set.volumes.end());
    }
  }
  if (!bsdtarRar.empty()) {
    // The verify option is tested first, so the repair files are read only when the answer can
    // matter.
    const bool covered = job.options.contains(PostOptions::verify()) &&
                         co_await Offload::run([&](const Offload::CancelCheck&) { return coveredByRepairFiles(bsdtarRar, job); });
    if (!covered) note += std::string(". ") + PostWords::rarNotChecked;
  }
  // Save-what-is-whole keeps the archives even when the job asks for their removal, since sets may
  // have been cut short or passed over.
  if (job.options.contains(PostOptions::removeArchives()) && !job.saveWhatIsWhole) {
    // Only now, with every unpacked tree in its place, do the archives go.
    std::vector<std::string> volumes;
    for (const Plan& plan : plans) volumes.insert(volumes.end(), plan.set.volumes.begin(), plan.set.volumes.end());
    const Trash trash = parts_.trash;
    const std::int64_t failed = co_await Offload::run([volumes, trash](const Offload::CancelCheck&) {
      std::int64_t count = 0;
      for (const std::string& volume : volumes) {
        try {
          trash(volume);
        } catch (...) {
          // One file that cannot be trashed does not stop the rest. The outcome stays Whole, and a
          // single failure is enough to change the closing words of the note.
          ++count;
        }
      }
      return count;
    });
    note += std::string(". ") + (failed > 0 ? PostWords::archivesNotTrashed : PostWords::archivesTrashed);
  }
  co_return StepOutcome{StepOutcome::Whole{note}};
}

}  // namespace plimsa
