#include "core/headers/RenumberedArticle.h"

#include <algorithm>
#include <optional>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/headers/IngestState.h"

namespace plimsa::RenumberedArticle {

void moveSegment(Database& db, IngestState& st, FileState& f, std::int64_t part, std::int64_t artnum) {
  const auto stored = std::find_if(f.parts.begin(), f.parts.end(), [&](const StoredPart& p) { return p.part == part; });
  if (stored == f.parts.end() || stored->artnum >= artnum) return;
  db.writePendingSegments();
  query::runWith(db.prepared("UPDATE segments SET artnum=? WHERE file_id=? AND part_no=?"), {artnum, f.id, part});
  stored->artnum = artnum;
  // The parts are exactly the file's segments, so its range is theirs.
  const auto [first, last] = std::minmax_element(
      f.parts.begin(), f.parts.end(), [](const StoredPart& a, const StoredPart& b) { return a.artnum < b.artnum; });
  f.firstArt = first->artnum;
  f.lastArt = last->artnum;
  st.dirtyFiles.insert(f.id);
}

bool moveTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                  std::int64_t msgHash) {
  std::optional<std::int64_t> storedAt;
  {
    Statement& s = db.prepared("SELECT artnum FROM text_posts WHERE group_id=? AND msg_h=? AND message_id=? AND artnum<>?\n"
                               "  ORDER BY artnum DESC LIMIT 1");
    query::ResetOnExit guard(s);
    s.bind({group, msgHash, std::string(messageID), artnum});
    if (s.step()) storedAt = s.columnInt(0);
  }
  if (!storedAt) return false;
  // A row already at the new number (the same article seen there before) stays as it is.
  if (*storedAt < artnum) {
    query::runWith(db.prepared("UPDATE OR IGNORE text_posts SET artnum=? WHERE group_id=? AND artnum=?"),
                   {artnum, group, *storedAt});
  }
  return true;
}

}  // namespace plimsa::RenumberedArticle
