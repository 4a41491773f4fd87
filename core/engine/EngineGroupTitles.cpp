// The title counts of archived groups in the group rows the engine hands out. A group whose
// list groups its archive's posts by title shows one row per title of the archive's title
// file, however old the file is, so the number the group list shows for the group is that
// file's count of titles.
#include <map>

#include "core/archive/order/ArchiveTitleFile.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"

namespace plimsa {

Task<std::vector<GroupRow>> Engine::withTitleCounts(std::vector<GroupRow> rows) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const GroupRow& row : rows) ids.push_back(row.id);
  auto archived = co_await db_->perform([ids](Database& d) {
    std::map<std::int64_t, ArchiveGroupRow> found;
    for (const std::int64_t id : ids) {
      if (auto row = d.archiveGroup(id); row && row->state == "ready") found.emplace(id, std::move(*row));
    }
    return found;
  });
  if (archived.empty()) co_return rows;
  const auto counts = co_await Offload::run(
      [archived = std::move(archived), registries = registries_](const Offload::CancelCheck&) {
        std::map<std::int64_t, std::int64_t> titles;
        for (const auto& [id, row] : archived) {
          try {
            if (const auto file = registries->titles.file(readyArchiveFolder(row))) titles[id] = file->titleCount();
          } catch (const std::exception&) {
            // An archive whose folder cannot be found has no titles to show.
          }
        }
        return titles;
      },
      {}, executors_->offload());
  for (GroupRow& row : rows) {
    if (const auto it = counts.find(row.id); it != counts.end()) row.titleCount = it->second;
  }
  co_return rows;
}

}  // namespace plimsa
