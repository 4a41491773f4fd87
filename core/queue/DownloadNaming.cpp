// Titles and folders of new downloads: chosen sets of one likely title form a title group
// that becomes one download under one folder; each set's folder follows its title, reuses
// the folder an earlier download of the set used in the same destination, and otherwise
// avoids every name other downloads or items on disk already hold.
#include <sys/stat.h>

#include <tuple>

#include "core/base/text/Unicode.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/DownloadStore.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// The number at which the search for a free folder name ends.
constexpr int kLastCandidate = 999;

struct Member {
  std::int64_t set = 0;
  std::int64_t dateMax = 0;
  std::string title;
};

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Nothing there, or only a symbolic link: the name is free on disk. Attributes that cannot
// be read count as free too, so a disk question never fails an enqueue.
bool freeOnDisk(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  return S_ISLNK(st.st_mode);
}

}  // namespace

// Fills `titleOf` and `groupOf`, which `folderForSet` reads, so it has to run first for grouped
// sets to share a folder. The first pass finds each set's key and title; the second gives groups
// of two or more a common title. Ids without a row are skipped.
void DownloadStore::downloadTitles(std::span<const std::int64_t> sets,
                                   const std::map<std::int64_t, DownloadTitle>& titles, DownloadNaming& naming) {
  std::map<std::uint64_t, std::vector<Member>> groups;
  Statement& s = db_.prepared(
      "SELECT s.name, coalesce(p.name, ''), s.date_max FROM sets s LEFT JOIN posters p ON p.id = s.poster_id WHERE "
      "s.id=?");
  for (const std::int64_t set : sets) {
    std::string name, poster;
    std::int64_t dateMax = 0;
    {
      // The block ends the guard before the title reading, so the one prepared statement is reset
      // for every set, also on `continue`.
      ResetOnExit guard(s);
      s.bindInt(1, set);
      if (!s.step()) continue;
      name = s.columnText(0);
      poster = s.columnText(1);
      dateMax = s.columnInt(2);
    }
    naming.titleOf[set] = name;
    std::uint64_t key = 0;
    std::string title;
    // A title handed in wins over the reader. With neither, the key stays 0, which means the set
    // joins no group.
    if (const auto given = titles.find(set); given != titles.end()) {
      key = given->second.key;
      title = given->second.title;
    } else if (titles_) {
      const auto reading = titles_(name, poster);
      key = reading.key;
      title = reading.shownTitle.empty() ? name : HeaderDecoding::clean(reading.shownTitle);
    } else {
      title = name;
    }
    if (key != 0) groups[key].push_back({set, dateMax, title.empty() ? name : title});
  }
  for (const auto& [key, members] : groups) {
    // A set alone under its key keeps its plain name as title, not the one read from it.
    if (members.size() < 2) continue;
    const Member* newest = &members.front();
    for (const auto& m : members) {
      // Equal dates are decided by the larger id, so the order of the chosen sets does not matter:
      // with date 100 for both, set 9 wins over set 4.
      if (std::tie(m.dateMax, m.set) > std::tie(newest->dateMax, newest->set)) newest = &m;
    }
    std::vector<std::int64_t> ids;
    for (const auto& m : members) ids.push_back(m.set);
    for (const auto& m : members) {
      naming.groupOf[m.set] = ids;
      naming.titleOf[m.set] = newest->title;
    }
  }
}

// Counts the downloads the sets would become. A set without a given title or with key 0 counts by
// itself, a shared key once: keys 5, 5, 0 and one missing make 3.
std::size_t DownloadStore::rowsOf(std::span<const std::int64_t> sets, const std::map<std::int64_t, DownloadTitle>& titles) {
  std::set<std::uint64_t> keys;
  std::size_t rows = 0;
  for (const std::int64_t set : sets) {
    const auto given = titles.find(set);
    if (given == titles.end() || given->second.key == 0 || keys.insert(given->second.key).second) ++rows;
  }
  return rows;
}

// Answers from `chosenFolder` first, then from an earlier download's folder, then by searching for
// a free name. The answer is stored for the whole group, so later calls for its members return at
// once.
std::string DownloadStore::folderForSet(DownloadNaming& naming, std::int64_t set, const std::string& setName,
                                        const std::string& destination) {
  if (const auto chosen = naming.chosenFolder.find(set); chosen != naming.chosenFolder.end()) return chosen->second;

  // Loaded once per `naming`, for the destination of the first call, so one `naming` must serve
  // one destination.
  if (!naming.usedFolders) {
    naming.usedFolders.emplace();
    // Rows come with the highest file id last, so the later assignment to `earlierFolder` leaves
    // each set's newest folder. Files without a set are gathered under -1 and still keep their
    // folder names occupied.
    Statement& s = db_.prepared(
        "SELECT df.folder, coalesce(f.set_id, -1), max(df.id) FROM download_files df JOIN downloads d ON d.id = "
        "df.download_id\nLEFT JOIN files f ON f.id = df.file_id WHERE d.dest_dir=? GROUP BY 1, 2 ORDER BY 3");
    ResetOnExit guard(s);
    s.bindText(1, destination);
    while (s.step()) {
      const std::string folder = s.columnText(0);
      const std::int64_t owner = s.columnInt(1);
      (*naming.usedFolders)[unicode::toLower(folder)].insert(owner);
      naming.earlierFolder[owner] = folder;
    }
  }

  std::vector<std::int64_t> members{set};
  if (const auto group = naming.groupOf.find(set); group != naming.groupOf.end()) members = group->second;
  const auto titled = naming.titleOf.find(set);
  const std::string title = titled != naming.titleOf.end() ? titled->second : setName;

  std::optional<std::string> answer;
  // The first member in group order that has an earlier folder decides for all of them.
  for (const std::int64_t m : members) {
    if (const auto earlier = naming.earlierFolder.find(m); earlier != naming.earlierFolder.end()) {
      answer = earlier->second;
      break;
    }
  }
  if (!answer) {
    // If another set holds "Show" and "Show (2)" exists on disk, the answer is "Show (3)".
    const std::string base = SafeFileName::folderName(title);
    for (int number = 1; number <= kLastCandidate && !answer; ++number) {
      const std::string candidate = number == 1 ? base : base + " (" + query::decimal(number) + ")";
      // The last number is taken without asking the store or the disk, so the search ends with an
      // answer.
      if (number == kLastCandidate) {
        answer = candidate;
        break;
      }
      // Looked up in lower case, as the names were stored, so "show" collides with "Show".
      const auto used = naming.usedFolders->find(unicode::toLower(candidate));
      if (used != naming.usedFolders->end()) {
        for (const std::int64_t m : members) {
          if (used->second.count(m) != 0) answer = candidate;
        }
        continue;
      }
      if (freeOnDisk(joinPath(destination, SafeFileName::sanitize(candidate, "download")))) answer = candidate;
    }
  }
  const std::string lowered = unicode::toLower(*answer);
  // Marks the folder as used too, so that a later set in the same run does not pick it as free.
  for (const std::int64_t m : members) {
    naming.chosenFolder[m] = *answer;
    (*naming.usedFolders)[lowered].insert(m);
  }
  return *answer;
}

}  // namespace plimsa
