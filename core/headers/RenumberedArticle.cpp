/*
 * Moves an already stored segment or text post to a higher article number when the same article
 * turns up again, and keeps the sizes and ranges derived from it in step.
 */
#include "core/headers/RenumberedArticle.h"

#include <algorithm>
#include <optional>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/headers/IngestState.h"

namespace plimsa::RenumberedArticle {

void moveSegment(Database& db, IngestState& st, FileState& f, SetState* set, std::int64_t part, std::int64_t artnum,
                 std::int64_t bytes) {
  const auto stored = std::find_if(f.parts.begin(), f.parts.end(), [&](const StoredPart& p) { return p.part == part; });
  // Only a known part with a lower number moves, so repeated or older sightings change nothing.
  if (stored == f.parts.end() || stored->artnum >= artnum) return;
  // Pending rows must reach the table first, or the queries below could miss this segment.
  db.writePendingSegments();
  const std::int64_t size = std::max<std::int64_t>(bytes, 0);
  // The old size has to be read before the UPDATE, since totals change by the difference: 500 to
  // 700 bytes adds 200.
  const std::int64_t before =
      db.intValue("SELECT bytes FROM segments WHERE file_id=? AND part_no=?", {f.id, part});
  query::runWith(db.prepared("UPDATE segments SET artnum=?, bytes=? WHERE file_id=? AND part_no=?"),
                 {artnum, size, f.id, part});
  stored->artnum = artnum;
  f.bytes += size - before;
  if (set != nullptr) {
    set->bytes += size - before;
    st.dirtySets.insert(set->id);
  }
  // The parts are exactly the file's segments, so its range is theirs.
  const auto [first, last] = std::minmax_element(
      f.parts.begin(), f.parts.end(), [](const StoredPart& a, const StoredPart& b) { return a.artnum < b.artnum; });
  // A full rescan is needed because the moved part may have been the first: with 10, 11 and 12,
  // moving 10 to 20 leaves the range 11 to 20.
  f.firstArt = first->artnum;
  f.lastArt = last->artnum;
  st.dirtyFiles.insert(f.id);
}

// True means the post is stored in this group under another number, even a higher one that stays
// unchanged.
bool moveTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                  std::int64_t msgHash, std::int64_t bytes, std::int64_t lines) {
  std::optional<std::int64_t> storedAt;
  {
    // The id text is compared besides its hash, so colliding hashes do not match.
    Statement& s = db.prepared("SELECT artnum FROM text_posts WHERE group_id=? AND msg_h=? AND message_id=? AND artnum<>?\n"
                               "  ORDER BY artnum DESC LIMIT 1");
    query::ResetOnExit guard(s);
    s.bind({group, msgHash, std::string(messageID), artnum});
    if (s.step()) storedAt = s.columnInt(0);
  }
  if (!storedAt) return false;
  // A row already at the new number (the same article seen there before) stays as it is.
  if (*storedAt < artnum) {
    query::runWith(
        db.prepared("UPDATE OR IGNORE text_posts SET artnum=?, bytes=?, lines=? WHERE group_id=? AND artnum=?"),
        {artnum, std::max<std::int64_t>(bytes, 0), std::max<std::int64_t>(lines, 0), group, *storedAt});
  }
  return true;
}

}  // namespace plimsa::RenumberedArticle
