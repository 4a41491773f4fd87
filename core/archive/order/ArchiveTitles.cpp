/*
 * Keeps title files up to date by running ArchiveTitleBuilder, either as a queued job through
 * build or at once in the caller's thread through buildNow. Folders are keyed by their
 * standardized path, so two spellings of one folder share their progress and failures. Both ways
 * end in a file on disk, which callers get through file and judge with isFresh.
 */
#include "core/archive/order/ArchiveTitles.h"

#include "core/archive/format/ArchiveError.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/headers/LikelyTitle.h"

namespace plimsa {

ArchiveTitles::ArchiveTitles(std::shared_ptr<Clock> clock) : ArchiveBuildQueue("plimsa.archive-titles", std::move(clock)) {}

// The runner calls build, which uses opened_, so it must end before the members are destroyed.
ArchiveTitles::~ArchiveTitles() { shutdown(); }

ArchiveTitles& ArchiveTitles::shared() {
  // Never destroyed: background builds may still be asked about while the process ends.
  static ArchiveTitles* const registry = new ArchiveTitles();
  return *registry;
}

void ArchiveTitles::prepare(const std::filesystem::path& folder, const std::string& libraryID, std::int64_t group) {
  // A title build makes no use of the job's sort order; date merely fills the field.
  enqueue({{folder, libraryID, group, ArchiveSortOrder::date, SortFileCalls::standardized(folder)}});
}

std::optional<double> ArchiveTitles::preparing(const std::filesystem::path& folder) {
  return progressOf(SortFileCalls::standardized(folder));
}

bool ArchiveTitles::gaveUp(const std::filesystem::path& folder) { return gaveUpKey(SortFileCalls::standardized(folder)); }

bool ArchiveTitles::isFresh(const ArchiveTitleFile& file, std::span<const std::int64_t> mark) {
  return file.rules() == LikelyTitle::rulesVersion && file.markHash() == ArchiveTitleBuilder::markHash(mark);
}

// Returns whether the build was paused. A file that is still fresh also gives false, without any
// building.
bool ArchiveTitles::build(const Job& job, ArchiveStoreSource& source, const std::function<bool()>& pause,
                          const std::function<void(double)>& progress) {
  if (const auto existing = file(job.folder); existing && isFresh(*existing, source.store().changeMark())) {
    return false;
  }
  return ArchiveTitleBuilder(source, job.folder).run(pause, progress).paused;
}

std::shared_ptr<ArchiveTitleFile> ArchiveTitles::file(const std::filesystem::path& folder) {
  return opened_.get(folder / ArchiveTitleFile::fileName);
}

std::shared_ptr<ArchiveTitleFile> ArchiveTitles::buildNow(ArchiveReadSource& source,
                                                          const std::filesystem::path& folder) {
  if (ArchiveStore::writerOpen(folder)) return nullptr;
  std::int64_t rows = 0;
  try {
    for (const auto& unit : source.units()) rows += unit.counts.listed();
  } catch (const std::exception&) {
    // The background build meets the same error and counts it.
    return nullptr;
  }
  const std::string key = SortFileCalls::standardized(folder);
  // claim comes last, so the earlier refusals leave nothing to release.
  if (rows > smallRows() || !claim(key)) return nullptr;
  std::shared_ptr<ArchiveTitleFile> result;
  try {
    ArchiveTitleBuilder(source, folder).buildFile();
    result = file(folder);
  } catch (const std::exception&) {
    // Answered as "no titles yet": the list shows posts one by one and the queue may try again.
  }
  // Reached after success and after a caught failure alike, so the folder does not stay claimed.
  release(key);
  return result;
}

}  // namespace plimsa
