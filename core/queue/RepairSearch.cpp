/*
 * Finds PAR2 files in the stored headers that belong to a download, and adds chosen ones to it.
 * repairSearch collects the sets the download's files came from, gathers names to match by, and
 * looks through the same posters' PAR2 files around the same dates. If nothing matches, it works
 * out whether the post lies near an edge of the fetched headers, where fetching more could help;
 * text words the outcome. addRepairFiles copies the given files and their segments into the
 * download's rows and resets the download's progress, in one transaction.
 */
#include "core/queue/RepairSearch.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/base/PlimsaError.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/db/GroupRecords.h"
#include "core/db/QuerySupport.h"
#include "core/queue/DownloadStore.h"
#include "core/headers/SetKey.h"
#include "core/queue/DownloadFileRole.h"

namespace plimsa {

namespace {

// In seconds. It widens the date window of the search and also decides what counts as near an
// edge.
constexpr std::int64_t kTwoDays = 172800;

// The base a PAR2 file and a download file are matched by: PAR2 endings cut, archive
// endings cut, words folded; a step that would leave nothing is skipped.
std::string baseOf(std::string_view name) {
  std::string text(name);
  if (auto cut = SetKey::par2BaseName(text); cut && !cut->empty()) text = *cut;
  if (auto cut = SetKey::archiveBaseName(text); cut && !cut->empty()) text = *cut;
  return SetKey::foldWords(text);
}

struct SearchSet {
  std::int64_t id, group, poster, dateMin, dateMax;
  std::string name;
};

}  // namespace

std::string RepairSearch::text() const {
  switch (outcome) {
    case Outcome::notFromList:
      return "This download came from an NZB file, so there are no headers to look in.";
    case Outcome::none:
      if (nearOldest || nearNewest) {
        return "No repair files for it are in the headers fetched so far. Fetching more headers around its date may "
               "find them.";
      }
      return "No repair files for it are in the headers fetched so far.";
    case Outcome::found:
      break;
  }
  std::string text = "Found " + countedDecimal(static_cast<std::int64_t>(files.size()), "repair file", "repair files");
  if (volumes != 0) {
    text += " with ";
    text += countedDecimal(blocks, "repair block", "repair blocks");
    text += ". Whether that is enough shows when they are checked.";
  } else {
    text += ". It holds no repair blocks, only the list of files, so it cannot fill gaps by itself.";
  }
  return text;
}

RepairSearch DownloadStore::repairSearch(std::int64_t download) {
  std::vector<SearchSet> sets;
  {
    // Rows without a library file drop out of the join. DISTINCT is needed because several files
    // can share one set.
    Statement& s = db_.prepared(
        "SELECT DISTINCT s.id, s.group_id, s.poster_id, s.date_min, s.date_max, s.name\nFROM download_files df JOIN "
        "files f ON f.id = df.file_id JOIN sets s ON s.id = f.set_id WHERE df.download_id=?");
    query::ResetOnExit guard(s);
    s.bind({download});
    while (s.step()) {
      sets.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnInt(3), s.columnInt(4), s.columnText(5)});
    }
  }
  if (sets.empty()) return RepairSearch{.outcome = RepairSearch::Outcome::notFromList};

  std::set<std::string> names;
  for (const auto& set : sets) names.insert(SetKey::foldWords(set.name));
  // File ids the download already has, whatever their role; not the same thing as the column named
  // held.
  std::set<std::int64_t> held;
  {
    Statement& s = db_.prepared("SELECT name, file_id, role FROM download_files WHERE download_id=?");
    query::ResetOnExit guard(s);
    s.bind({download});
    while (s.step()) {
      if (!s.isNull(1)) held.insert(s.columnInt(1));
      if (s.columnInt(2) != 0) continue;
      const std::string name = s.columnText(0);
      // Several forms of the name go in, since a PAR2 file may be named after the file, its series
      // or the whole set; one hit is enough.
      names.insert(baseOf(name));
      const auto series = SetKey::series(name);
      names.insert(series.member);
      names.insert(series.stem);
      names.insert(SetKey::foldWords(series.name));
      if (series.bare) names.insert(*series.bare);
      if (series.key.find(SetKey::kRecordSeparator) == std::string::npos) names.insert(series.key);
    }
  }

  RepairSearch result;
  // Rows with held=1 are left out, so parts of repair volumes that are kept back do not count as
  // missing.
  result.missingParts = db_.intValue(
      "SELECT coalesce(sum(missing_parts + crc_bad_parts + failed_parts), 0) FROM download_files WHERE download_id=? "
      "AND held=0",
      {download});
  result.groupID = sets.front().group;
  std::int64_t oldest = sets.front().dateMin;
  std::int64_t newest = sets.front().dateMax;
  // The date span for each group and poster, so that sets sharing both are searched once: spans
  // 100 to 200 and 150 to 400 become 100 to 400.
  std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& set : sets) {
    oldest = std::min(oldest, set.dateMin);
    newest = std::max(newest, set.dateMax);
    auto [it, fresh] = pairs.try_emplace({set.group, set.poster}, set.dateMin, set.dateMax);
    if (!fresh) {
      it->second.first = std::min(it->second.first, set.dateMin);
      it->second.second = std::max(it->second.second, set.dateMax);
    }
  }
  result.postDate = newest;

  std::set<std::int64_t> met;
  // One statement serves all pairs, with the guard resetting it at the end of each round. The
  // window tests the set's date_max, from two days before the span to two days after it, and the
  // poster must match on the set and on the file.
  Statement& par2 = db_.prepared(
      "SELECT f.id, f.name FROM sets x JOIN files f ON f.set_id = x.id\nWHERE x.group_id=? AND x.date_max BETWEEN ? "
      "AND ? AND x.poster_id=? AND f.poster_id=? AND lower(f.name) LIKE '%.par2'\nORDER BY f.name, f.id");
  for (const auto& [key, dates] : pairs) {
    query::ResetOnExit guard(par2);
    par2.bind({key.first, dates.first - kTwoDays, dates.second + kTwoDays, key.second, key.second});
    while (par2.step()) {
      const std::int64_t id = par2.columnInt(0);
      const std::string name = par2.columnText(1);
      if (held.count(id) > 0 || !met.insert(id).second) continue;
      if (names.count(baseOf(name)) == 0) continue;
      result.files.push_back(id);
      result.names.push_back(name);
      const auto classified = DownloadFileRoles::classify(name);
      if (classified.role == DownloadFileRole::par2Volume) {
        ++result.volumes;
        // Counts come from volume names in outside NZB files; a sum past the top stays at the top.
        if (__builtin_add_overflow(result.blocks, classified.recoveryBlocks, &result.blocks))
          result.blocks = std::numeric_limits<std::int64_t>::max();
      }
    }
  }
  if (!result.files.empty()) {
    result.outcome = RepairSearch::Outcome::found;
    return result;
  }
  result.outcome = RepairSearch::Outcome::none;

  // Nothing matched. The article numbers of the download's files tell which stored range the post
  // lies in; both stay empty if no file has numbers.
  std::optional<std::int64_t> first, last;
  {
    Statement& s = db_.prepared(
        "SELECT min(f.first_artnum), max(f.last_artnum) FROM download_files df JOIN files f ON f.id = df.file_id WHERE "
        "df.download_id=?");
    query::ResetOnExit guard(s);
    s.bind({download});
    if (s.step()) {
      first = s.columnOptionalInt(0);
      last = s.columnOptionalInt(1);
    }
  }
  const auto ranges = db_.storedRanges(*result.groupID);
  // Points into ranges, which lives until the return. The range with the first article is
  // preferred; the one with the last is tried only if that fails.
  const StoredRange* holding = nullptr;
  if (first && last) {
    for (const auto& range : ranges) {
      if (range.lo <= *first && *first <= range.hi) {
        holding = &range;
        break;
      }
    }
    if (holding == nullptr) {
      for (const auto& range : ranges) {
        if (range.lo <= *last && *last <= range.hi) {
          holding = &range;
          break;
        }
      }
    }
  }
  if (holding != nullptr && (holding->loDate || holding->hiDate)) {
    std::int64_t low = 1;
    {
      Statement& s = db_.prepared("SELECT low FROM groups WHERE id=?");
      query::ResetOnExit guard(s);
      s.bind({*result.groupID});
      if (s.step()) low = s.columnInt(0);
    }
    // With low at 500 and a range from 800, older articles exist. When low is below 1 it is not
    // used, and a range starting after 1 counts.
    const bool olderExist = low >= 1 ? low < holding->lo : holding->lo > 1;
    if (holding->loDate && oldest - *holding->loDate < kTwoDays && olderExist) {
      result.nearOldest = true;
      result.olderAnchor = holding->lo;
    }
    if (holding->hiDate && *holding->hiDate - newest < kTwoDays) {
      result.nearNewest = true;
      std::optional<std::int64_t> next;
      for (const auto& range : ranges) {
        if (range.lo > holding->hi && (!next || range.lo < *next)) next = range.lo;
      }
      // Article numbers strictly between the two ranges: hi 1000 and a next lo of 1501 leave 500.
      const std::int64_t gap = next ? *next - holding->hi - 1 : 0;
      // With nothing between this range and the next one there is nothing to fetch.
      if (next && gap > 0) {
        // rate is three days' worth of articles at the range's own pace: 100000 articles over two
        // days give 150000. At least 5000 are asked for where the gap allows, and never more than
        // the gap. The lower bound of 1 keeps the division from a zero span.
        const double span = std::max<double>(1, static_cast<double>(*holding->hiDate - holding->loDate.value_or(0)));
        const double rate = static_cast<double>(holding->hi - holding->lo + 1) / span * 86400.0 * 3.0;
        const double n = rate >= 5000 ? std::min(rate, static_cast<double>(gap)) : std::min<double>(5000, gap);
        const std::int64_t count = std::max<std::int64_t>(1, static_cast<std::int64_t>(n));
        // Both ends are included: hi 1000 with a count of 500 gives 1001 to 1500, right up to a
        // next range that starts at 1501.
        result.newerRange = std::make_pair(holding->hi + 1, holding->hi + count);
      }
    }
    return result;
  }

  // No stored range with a date holds the post, so the dates of the group's sets stand in for it.
  // Only the two flags are set here, not olderAnchor or newerRange.
  const std::int64_t group = *result.groupID;
  {
    Statement& s = db_.prepared("SELECT min(date_max), max(date_max) FROM sets WHERE group_id=?");
    query::ResetOnExit guard(s);
    s.bind({group});
    if (s.step()) {
      const auto minimum = s.columnOptionalInt(0);
      const auto maximum = s.columnOptionalInt(1);
      result.nearOldest = minimum && oldest - *minimum < kTwoDays;
      result.nearNewest = maximum && *maximum - newest < kTwoDays;
    }
  }
  return result;
}

std::int64_t DownloadStore::addRepairFiles(std::int64_t download, std::span<const std::int64_t> files,
                                           PostOptions options) {
  return db_.transaction([&]() -> std::int64_t {
    std::optional<std::string> folder;
    {
      // The new files go where most role 0 files are. The next query takes any row's folder when
      // none has that role, and a download with no rows at all is reported as not found.
      Statement& s = db_.prepared(
          "SELECT folder FROM download_files WHERE download_id=? AND role=0 GROUP BY folder ORDER BY count(*) DESC "
          "LIMIT 1");
      query::ResetOnExit guard(s);
      s.bind({download});
      if (s.step()) folder = s.columnText(0);
    }
    if (!folder) {
      Statement& s = db_.prepared("SELECT folder FROM download_files WHERE download_id=? LIMIT 1");
      query::ResetOnExit guard(s);
      s.bind({download});
      if (s.step()) folder = s.columnText(0);
    }
    if (!folder) throw PlimsaError::notFound("download");

    std::set<std::int64_t> held;
    {
      Statement& s = db_.prepared("SELECT file_id FROM download_files WHERE download_id=? AND file_id IS NOT NULL");
      query::ResetOnExit guard(s);
      s.bind({download});
      while (s.step()) held.insert(s.columnInt(0));
    }
    std::int64_t added = 0;
    for (const auto file : files) {
      // Ids join held below as they go in, so a duplicate in files is added once.
      if (held.count(file) > 0) continue;
      std::string name, group;
      std::int64_t totalParts = 0, partsSeen = 0, bytes = 0;
      {
        Statement& s = db_.prepared(
            "SELECT f.name, f.total_parts, f.parts_seen, f.bytes_sum, g.name FROM files f JOIN groups g ON g.id = "
            "f.group_id WHERE f.id=?");
        query::ResetOnExit guard(s);
        s.bind({file});
        if (!s.step()) continue;
        name = s.columnText(0);
        totalParts = s.columnInt(1);
        partsSeen = s.columnInt(2);
        bytes = s.columnInt(3);
        group = s.columnText(4);
      }
      const auto classified = DownloadFileRoles::classify(name);
      const bool volume = classified.role == DownloadFileRole::par2Volume;
      // Volumes are stored with held=1, other files with held=0. Missing parts come from the
      // headers: 20 in total and 18 seen give 2; more seen than the total gives 0.
      query::runWith(db_.prepared("INSERT INTO download_files(download_id,file_id,group_name,name,folder,total_parts,"
                                  "bytes_total,state,missing_parts,\n  role,held,recovery_blocks)\nVALUES(?,?,?,?,?,?,?,0,"
                                  "?,?,?,?)"),
                     {download, file, group, name, *folder, totalParts, bytes, std::max<std::int64_t>(0, totalParts - partsSeen),
                      DownloadFileRoles::rawValue(classified.role), std::int64_t{volume ? 1 : 0},
                      classified.recoveryBlocks});
      // Must be read before the segment insert, which would replace the last row id.
      const std::int64_t row = sqlite3_last_insert_rowid(db_.connection());
      query::runWith(db_.prepared("INSERT INTO download_segments(download_file_id,part_no,message_id,bytes,state)\n"
                                  "SELECT ?, part_no, message_id, bytes, 0 FROM segments WHERE file_id=?"),
                     {row, file});
      held.insert(file);
      ++added;
    }
    if (added == 0) return 0;
    // The caller's options count only when the download has none stored.
    PostOptions stored = options;
    {
      Statement& s = db_.prepared("SELECT post_options FROM downloads WHERE id=?");
      query::ResetOnExit guard(s);
      s.bind({download});
      if (s.step() && !s.isNull(0)) stored = PostOptions{s.columnInt(0)};
    }
    // verify is added in either case: a stored 6 (unpack and removeArchives) becomes 7, and the
    // other choices are kept.
    stored = stored | PostOptions::verify();
    // Clears the marks of the earlier finish and sets the post-processing counters to 0, so the
    // rounds and starts of the last run do not carry over.
    query::runWith(db_.prepared("UPDATE downloads SET state=0, message=NULL, finished_at=NULL, post_options=?, "
                                "post_stage=?, post_message=NULL, post_done=0,\n  post_total=0, post_rounds=0, "
                                "post_starts=0, post_once=NULL, cleared_at=NULL WHERE id=?"),
                   {stored.raw, std::int64_t{3}, download});
    return added;
  });
}

}  // namespace plimsa
