/*
 * Looks in a folder for a download's files and, when at least one is there, points the download's
 * rows at that folder. scanRelocation does the disk lookups and yields a plan; Relocator::plan
 * feeds it rows from the database and runs it on the offload pool. relocatePlan only turns the
 * plan into counts, while relocate first claims the download, checks that it is settled, and makes
 * a fresh plan to store.
 */
#include "core/queue/Relocator.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"
#include "core/platform/PathFacts.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

using paths::normal;

std::string lastComponent(const std::string& path) { return fs::path(normal(path)).filename().string(); }

}  // namespace

std::int64_t RelocationPlan::found() const {
  std::int64_t count = 0;
  for (const auto& [id, path] : finalPaths) count += path ? 1 : 0;
  return count;
}

RelocationPlan scanRelocation(const std::vector<DownloadFileRow>& files, const std::string& folder, const DownloadRow& row) {
  RelocationPlan plan;
  for (const auto& file : files) {
    if (!file.finalPath) continue;
    const std::string candidate = folder + "/" + lastComponent(*file.finalPath);
    // lstat does not follow links, so a symbolic link is never a match. A smaller file fits as
    // well; with bytesTotal 0 or less the size is not compared.
    struct stat info {};
    const bool fits = ::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                      (file.bytesTotal <= 0 || info.st_size <= file.bytesTotal);
    // A file not found keeps its entry without a path, so the map's size stays the number looked
    // for.
    plan.finalPaths[file.id] = fits ? std::optional<std::string>(candidate) : std::nullopt;
  }
  if (row.unpackFolder) {
    const auto entries = static_cast<std::int64_t>(plan.finalPaths.size());
    // More than half of the files must be here before an unpack folder is looked for in the same
    // place: 3 of 5 is enough (5 < 6), 2 of 4 is not (4 < 4).
    if (entries < 2 * plan.found()) {
      const std::string candidate = normal(folder + "/" + lastComponent(*row.unpackFolder));
      struct stat info {};
      if (candidate != normal(*row.unpackFolder) && ::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        plan.unpackFolder = std::optional<std::string>(candidate);
        return plan;
      }
    }
    // An outer value with nothing inside differs from no value: it says the old unpack folder can
    // no longer be looked up. If it can, the plan leaves it as it is.
    struct stat old {};
    if (::lstat(row.unpackFolder->c_str(), &old) != 0) plan.unpackFolder = std::optional<std::string>();
  }
  return plan;
}

Relocator::Relocator(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery::Movable movable,
                     asio::any_io_executor pool)
    : db_(db), held_(std::move(held)), movable_(std::move(movable)), pool_(std::move(pool)) {}

Task<RelocationPlan> Relocator::plan(std::int64_t download, const std::string& folder) {
  auto row = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row) throw PlimsaError::notFound("download");
  auto files = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
  std::erase_if(files, [](const DownloadFileRow& f) { return !f.finalPath; });
  const std::string place = normal(folder);
  co_return co_await Offload::run(
      [&](const Offload::CancelCheck&) { return scanRelocation(files, place, *row); }, {}, pool_);
}

Task<RelocationPreview> Relocator::relocatePlan(std::int64_t download, std::string folder) {
  const auto found = co_await plan(download, folder);
  RelocationPreview preview{.found = found.found(), .of = static_cast<std::int64_t>(found.finalPaths.size())};
  if (found.unpackFolder && *found.unpackFolder) preview.unpacked = **found.unpackFolder;
  co_return preview;
}

Task<std::int64_t> Relocator::relocate(std::int64_t download, std::string folder) {
  const std::int64_t ids[] = {download};
  // Claimed before the row is read, so the checks and the update below belong to one claim.
  if (!held_->claim(ids)) co_return 0;
  HeldDownloads::Release release(*held_, download);
  const auto row = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  if (!row || row->isFolderJob) co_return 0;
  if (!CombineRecovery::isSettled(*row) || (movable_ && !co_await movable_(*row))) co_return 0;
  const fs::path place(normal(folder));
  // "/" alone has one component and is refused; "/Films" has two. The update stores the parent and
  // the last name separately, so both must exist.
  if (std::distance(place.begin(), place.end()) <= 1 || !place.has_filename()) {
    throw PlimsaError::invalid("That is not a folder.");
  }
  const auto found = co_await plan(download, place.string());
  const auto count = found.found();
  if (count == 0) co_return 0;
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> paths(found.finalPaths.begin(),
                                                                               found.finalPaths.end());
  co_await db_.perform([&](Database& d) {
    DownloadStore(d).relocateRows(download, place.parent_path().string(), place.filename().string(), paths,
                                  found.unpackFolder);
  });
  co_return count;
}

}  // namespace plimsa
