/*
 * Decides whether a group's headers have to move, checks the disk for room and words the progress
 * and refusal texts. The group's phase is one meta row whose mere presence marks a move under way,
 * so isNeeded follows whatever setMetaValue last wrote or deleted. Sizes are estimates built from
 * the segments figure in the group's row, not from counting its segments.
 */
#include "core/engine/HeaderMove.h"

#include <algorithm>

#include "core/base/text/Decimal.h"
#include "core/base/text/FileSizeText.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"

namespace plimsa {
namespace {

constexpr const char* kSegmentsOfGroup = "SELECT segments FROM groups WHERE id=?";

bool finds(Database& db, const char* sql, std::int64_t group) {
  Statement& s = db.prepared(sql);
  s.bindInt(1, group);
  const bool found = s.step();
  s.reset();
  return found;
}

std::int64_t segmentsOf(Database& db, std::int64_t group) {
  Statement& s = db.prepared(kSegmentsOfGroup);
  s.bindInt(1, group);
  // A group without a row counts as zero segments, so a total over several groups passes over it.
  const std::int64_t segments = s.step() ? s.columnInt(0) : 0;
  s.reset();
  return segments;
}

}  // namespace

std::string HeaderMove::line() const {
  // Once groupsDone has reached groupsTotal, the cap keeps the text at "group 3 of 3" instead of 4
  // of 3.
  const std::int64_t n = std::min(groupsDone + 1, groupsTotal);
  std::int64_t percent = 0;
  // Cut down, not rounded, then capped: 1 of 3 gives 33 and 3 of 3 gives 99.
  if (total >= 1) percent = std::min<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total)), 99);
  return "Moving stored headers into the new store: " + group + " (group " + decimal(n) + " of " +
         decimal(groupsTotal) + ", " + decimal(percent) + "%).";
}

std::string HeaderMove::metaKey(std::int64_t group) { return "headers_move." + decimal(group); }

std::optional<std::string> HeaderMove::metaValue(Database& db, std::int64_t group) {
  Statement& s = db.prepared("SELECT value FROM meta WHERE key=?");
  s.bindText(1, metaKey(group));
  std::optional<std::string> value;
  if (s.step()) value = s.columnText(0);  // a NULL reads as empty text
  s.reset();
  return value;
}

void HeaderMove::setMetaValue(Database& db, std::int64_t group, const std::optional<std::string>& value) {
  if (value) {
    Statement& s = db.prepared(
        "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    s.bindText(1, metaKey(group));
    s.bindText(2, *value);
    s.run();
    s.reset();
  } else {
    // No value deletes the row; an empty text stored instead would still count as a move under
    // way.
    Statement& s = db.prepared("DELETE FROM meta WHERE key=?");
    s.bindText(1, metaKey(group));
    s.run();
    s.reset();
  }
}

// The phase row is asked first, so an interrupted move counts as needed even if the group already
// has a store. Without that row a set store means no, and otherwise one file or one fetched range
// is enough.
bool HeaderMove::isNeeded(Database& db, std::int64_t group) {
  if (metaValue(db, group)) return true;
  Statement& store = db.prepared("SELECT store FROM groups WHERE id=?");
  store.bindInt(1, group);
  const bool stored = store.step() && !store.isNull(0);
  store.reset();
  if (stored) return false;
  if (finds(db, "SELECT 1 FROM files WHERE group_id=? LIMIT 1", group)) return true;
  return finds(db, "SELECT 1 FROM fetched_ranges WHERE group_id=? LIMIT 1", group);
}

std::int64_t HeaderMove::segmentTotal(Database& db, std::span<const std::int64_t> groups) {
  std::int64_t total = 0;
  for (const auto group : groups) total += segmentsOf(db, group);
  return total;
}

std::int64_t HeaderMove::bytesNeeded(std::int64_t segments, std::int64_t spooled) {
  // With 1000 segments and 400 spooled lines this gives 600 * 300 + 1000 * 62 = 242000 bytes. More
  // spooled lines than segments count as nothing left to spool.
  const std::int64_t remaining = std::max<std::int64_t>(segments - spooled, 0);
  return remaining * kSpoolBytesPerLine + segments * kArchiveBytesPerHeader;
}

std::optional<std::string> HeaderMove::roomRefusal(const DiskSpace& disk, std::int64_t needed, const std::string& groupName) {
  const std::int64_t reserve = disk.reserve();
  // The reserve must remain after the move: with 10 free and a reserve of 6, needing 4 passes,
  // while needing 5 is refused and the text names 11.
  if (disk.free - needed >= reserve) return std::nullopt;
  return "There is not enough free space on \u201c" + disk.name + "\u201d to move the stored headers of " + groupName +
         " into its own store: about " + fileSizeText(needed + reserve) + " is needed, " +
         fileSizeText(std::max<std::int64_t>(disk.free, 0)) + " is free. Free some space; the move goes on at the next start.";
}

std::string HeaderMove::diskFull(const std::string& groupName) {
  return "The disk is full: the stored headers of " + groupName +
         " could not all be moved into its own store. Free some space; the move goes on at the next start.";
}

Task<void> HeaderMove::checkFreeSpace(Database& db, FreeSpaceSource freeSpace, std::int64_t group, std::filesystem::path folder,
                          std::int64_t spooled) {
  struct Facts {
    std::int64_t segments;
    std::string name;
  };
  const Facts facts = co_await db.perform([group](Database& d) {
    const auto row = d.group(group);
    return Facts{segmentsOf(d, group), row ? row->name : std::string("this group")};
  });
  const std::optional<DiskSpace> disk = probeOf(std::move(freeSpace), folder)();
  if (!disk) co_return;  // no disk answers: the move is not held back on a guess
  if (auto refusal = roomRefusal(*disk, bytesNeeded(facts.segments, spooled), facts.name))
    throw PlimsaError::invalid(std::move(*refusal));
}

}  // namespace plimsa
