/*
 * Finds the archive sets among a job's files and handles them one after another, each in its own
 * work folder beside the set. Plain split files are joined; other sets go to the first extractor
 * that accepts their format, and the output is swept before it is moved into place. The first set
 * that fails ends the step, while results placed before it stay. Blocking file work runs through
 * Offload, and the notes gathered on the way become the final outcome.
 */
#include "core/post/UnpackStep.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/base/Error.h"
#include "core/base/Offload.h"
#include "core/db/Database.h"
#include "core/download/SafeFileName.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/PieceJoin.h"
#include "core/post/PostState.h"
#include "core/post/PostWords.h"
#include "core/post/UnpackSafety.h"

namespace plimsa {
namespace {

// lstat looks at the entry itself, so a symbolic link to a regular file does not count.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The files the step may read: whole files of the download, or every regular file of a
// folder job's folders.
std::vector<std::string> candidateFiles(const PostJob& job) {
  std::vector<std::string> paths;
  if (job.wholeFolder) {
    for (const std::string& folder : job.folders.empty() ? std::vector<std::string>{job.destination} : job.folders) {
      std::error_code error;
      // Only the top level of each folder is read, and names that start with a dot are left out.
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && isRegularFile(path)) paths.push_back(path);
      }
    }
    // Directory order is unspecified, so sorting gives the archive search the same input on each
    // run.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  for (const DownloadFileRow& row : job.files) {
    if (!row.finalPath || row.held) continue;
    // Unrepaired files are tried only when the job says to save what is whole.
    if (row.state != DownloadFileState::done && !job.saveWhatIsWhole) continue;
    if (isRegularFile(*row.finalPath)) paths.push_back(*row.finalPath);
  }
  return paths;
}

// A work folder removed with what is left in it whatever way the set's turn ends.
struct WorkFolder {
  std::string path;
  ~WorkFolder() { UnpackSafety::removeTree(path); }
};

}  // namespace

UnpackStep::UnpackStep() : UnpackStep(Extractors::all()) {}

UnpackStep::UnpackStep(std::vector<std::shared_ptr<const Extractor>> extractors) : extractors_(std::move(extractors)) {}

StepOutcome UnpackStep::outcomeOf(const ExtractError& error) {
  switch (error.kind()) {
    case ExtractError::Kind::needsPassword: return {StepOutcome::NeedsPassword{std::string(PostWords::needsPassword)}};
    case ExtractError::Kind::wrongPassword: return {StepOutcome::NeedsPassword{std::string(PostWords::wrongPassword)}};
    // Other kinds are reported with the error's own text.
    default: return {StepOutcome::Problem{error.what()}};
  }
}

Task<StepOutcome> UnpackStep::perform(const PostJob& job, const StepContext& context) {
  // `job` may be captured by reference because the coroutine waits here until the work is done.
  const std::vector<std::string> paths = co_await Offload::run([&job](const Offload::CancelCheck&) { return candidateFiles(job); });
  std::vector<ArchiveSet> sets = co_await Offload::run([paths](const Offload::CancelCheck&) { return ArchiveFinder::find(paths); });
  // When both options are set, unpack wins and no set is dropped.
  const bool joinOnly = job.options.contains(PostOptions::joinOnly()) && !job.options.contains(PostOptions::unpack());
  if (joinOnly) {
    std::erase_if(sets, [](const ArchiveSet& set) { return set.format != ArchiveFormat::splitPlain; });
  }
  if (sets.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};

  std::vector<std::string> passwords;
  // An empty password is treated as none, so the extractor gets an empty list.
  if (job.password && !job.password->empty()) passwords.push_back(*job.password);
  std::vector<std::string> notes;
  std::int64_t unpacked = 0;
  std::optional<std::string> lastFolder;
  for (const ArchiveSet& set : sets) {
    context.cancel.throwIfCancelled();
    // Checked before any work folder is made, so an incomplete set leaves nothing on the disk.
    if (set.missingPart) co_return StepOutcome{StepOutcome::Problem{PostWords::archiveIncomplete(*set.missingPart)}};
    const std::string folder = set.folder();

    if (set.format == ArchiveFormat::splitPlain) {
      // The name becomes part of a path in the work folder, so it is sanitized before use.
      const std::string name = SafeFileName::sanitize(set.joinedName.value_or(set.baseName), "joined");
      const WorkFolder holder{UnpackSafety::makeWorkFolder(folder, job.downloadID)};
      const std::string& work = holder.path;
      try {
        co_await Offload::run([&](const Offload::CancelCheck& cancelled) {
          PieceJoin::joinPieces(set.volumes, work + "/" + name, [&](std::int64_t n) { if (context.progress) context.progress(n, 0); },
                                cancelled);
        }, context.cancel);
        // The pieces are joined under the work folder first, so a failed or cancelled join never
        // shows a partial file beside the originals. The note carries the name really used, which
        // may be a numbered one.
        notes.push_back(PostWords::joinedNote(UnpackSafety::moveIntoPlace(work + "/" + name, folder, name)));
      } catch (const ExtractError& error) {
        co_return outcomeOf(error);
      }
      continue;
    }
    if (joinOnly) continue;

    std::shared_ptr<const Extractor> extractor;
    // The order of `extractors_` is the order of preference, since the search stops at the first
    // match.
    for (const auto& candidate : extractors_) {
      if (candidate->canHandle(set.format)) {
        extractor = candidate;
        break;
      }
    }
    if (!extractor) co_return StepOutcome{StepOutcome::Problem{std::string(PostWords::cannotUnpackYet)}};

    const WorkFolder holder{UnpackSafety::makeWorkFolder(folder, job.downloadID)};
    const std::string& work = holder.path;
    // The output gets a subfolder of its own because that folder is later moved as a whole; a
    // joined archive stays outside it and is removed with the work folder.
    const std::string out = work + "/out";
    try {
      if (::mkdir(out.c_str(), 0700) != 0) throw ExtractError::failed("the work folder could not be made");
      // A copy, because its volume list may be replaced by the single joined file while `set`
      // stays as found.
      ArchiveSet toUnpack = set;
      if (extractor->wantsOneFile(set)) {
        const std::string joined = work + "/" + SafeFileName::sanitize(set.joinedName.value_or(set.baseName), "archive");
        co_await Offload::run([&](const Offload::CancelCheck& cancelled) {
          PieceJoin::joinPieces(set.volumes, joined, {}, cancelled);
        }, context.cancel);
        toUnpack.volumes = {joined};
      }
      auto progress = context.progress;
      co_await extractor->unpack(toUnpack, out, passwords,
                                 [progress](std::int64_t n) { if (progress && n >= 0) progress(n, 0); }, context.cancel);
      // Links and special files must go before extensions are added and before the move, so that
      // they never reach the user's folder.
      co_await Offload::run([&](const Offload::CancelCheck&) {
        UnpackSafety::sweep(out);
        MediaFiles::addMissingExtensions(out);
      });
      // The whole output folder takes the set's base name, even when it holds a single file.
      const std::string placed = UnpackSafety::moveIntoPlace(out, folder, set.baseName);
      lastFolder = folder + "/" + placed;
      notes.push_back(PostWords::unpackedNote(placed));
      ++unpacked;
    } catch (const ExtractError& error) {
      co_return outcomeOf(error);
    }
  }
  // Reached only when no set failed. Three unpacked sets store the folder of the last one and 2
  // more; joined files alone store nothing.
  if (lastFolder && context.db) {
    const std::int64_t id = job.downloadID;
    const std::string where = *lastFolder;
    const std::int64_t more = unpacked - 1;
    co_await context.db->perform([id, where, more](Database& db) { PostState(db).setUnpackFolder(id, where, more); });
  }
  if (notes.empty()) co_return StepOutcome{StepOutcome::NothingToCheck{}};
  // Several unpacked sets share one counting sentence. Otherwise the notes are strung together
  // with commas, for example one join and one unpack as "first, second".
  if (unpacked > 1) co_return StepOutcome{StepOutcome::Whole{PostWords::unpackedSeveralNote(unpacked)}};
  std::string note = notes.front();
  for (std::size_t i = 1; i < notes.size(); ++i) note += ", " + notes[i];
  co_return StepOutcome{StepOutcome::Whole{note}};
}

}  // namespace plimsa
