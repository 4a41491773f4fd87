// Recording rebuilt files in the download's rows: the row that stands for a rebuilt file
// is the one already pointing at it, else one of the same name without a file, else (for a
// download) the file that holds most of the rebuilt file's slices.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/platform/PathFacts.h"
#include "core/platform/SafeFileName.h"
#include "core/post/repair/RepairRows.h"
#include "core/post/repair/RepairStep.h"

namespace plimsa {

namespace {
// A row without a path counts as having no file.
bool isRegularFile(const std::optional<std::string>& path) { return path && paths::isRegularFile(*path); }
}  // namespace

// Each rebuilt file tries three ways to find its row, from the surest to the weakest, and a later
// way runs only if the earlier ones found nothing. Paths whose rows were taken over in the last
// way are appended to `obsolete` for the caller. A rebuilt file without a matching row is passed
// over.
Task<void> RepairStep::recordRebuilt(const Par2Set& set, const std::vector<FileVerdict>& perFile,
                                     const FoundSlices& found, const std::vector<std::string>& rebuilt,
                                     const PostJob& job, std::shared_ptr<Database> db,
                                     std::vector<std::string>& obsolete) {
  auto rows = co_await RepairRows::read(db, job.downloadID);
  // Held rows and the repair files' own rows can never stand for a rebuilt file. The list must not
  // change after this, since `match` points into it.
  std::erase_if(rows, [](const DownloadFileRow& row) {
    if (row.held) return true;
    const auto& name = row.name;
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".par2";
  });
  // `rows` is a snapshot that does not show the updates made below, so this set is what keeps one
  // row from being used for two files.
  std::set<std::int64_t> updated;
  std::set<std::string> targets;
  for (const auto& verdict : perFile) targets.insert(verdict.target);

  for (const auto& verdict : perFile) {
    if (verdict.state == FileVerdict::State::complete) continue;
    if (std::find(rebuilt.begin(), rebuilt.end(), verdict.target) == rebuilt.end()) continue;
    const DownloadFileRow* match = nullptr;
    for (const auto& row : rows) {
      if (!updated.contains(row.id) && row.finalPath == verdict.target) {
        match = &row;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& row : rows) {
        if (updated.contains(row.id) || row.state == DownloadFileState::done) continue;
        // The row's name is sanitized first, since a raw name could differ from the verdict's name
        // only by characters changed for the disk.
        if (SafeFileName::sanitize(row.name, "unnamed") != verdict.name) continue;
        if (isRegularFile(row.finalPath)) continue;
        match = &row;
        break;
      }
    }
    std::optional<std::string> misnamed;
    if (match == nullptr && !job.wholeFolder) {
      const Par2File& file = set.files[verdict.index];
      std::map<std::string, std::int64_t> counts;
      for (std::size_t j = 0; j < file.sums.size(); ++j) {
        // Slices are numbered across the whole set: a file with firstSlice 10 and 3 sums looks up
        // 10, 11 and 12. Slices found in a target file are not counted, because that file belongs
        // to an entry of the set itself.
        const auto at = found.find(file.firstSlice + static_cast<std::int64_t>(j));
        if (at == found.end() || targets.contains(at->second.file)) continue;
        ++counts[at->second.file];
      }
      std::optional<std::string> winner;
      std::int64_t best = 0;
      for (const auto& [path, count] : counts) {  // in path order, so ties go to the smaller path
        // With 3 slices in one file and 5 in another, the second wins. No counted slices leave
        // `winner` empty.
        if (count > best) {
          best = count;
          winner = path;
        }
      }
      if (winner) {
        for (const auto& row : rows) {
          // A row that is already done keeps its file, even if that file holds the most slices.
          if (!updated.contains(row.id) && row.state != DownloadFileState::done && row.finalPath == *winner) {
            match = &row;
            misnamed = *winner;
            break;
          }
        }
      }
    }
    if (match == nullptr) continue;
    updated.insert(match->id);
    co_await RepairRows::markDone(db, match->id, verdict.target);
    // The row now points at the rebuilt file, so its former path is handed on here, after the row
    // has been updated.
    if (misnamed) obsolete.push_back(*misnamed);
  }
}

}  // namespace plimsa
