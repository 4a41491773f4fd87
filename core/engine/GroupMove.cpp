/*
 * Ends the library half of a group's header move with a run of statements that relies on the
 * caller's open transaction.
 */
#include "core/engine/GroupMove.h"

#include "core/db/Database.h"
#include "core/engine/HeaderMove.h"

namespace plimsa::GroupMove {

void finishMove(Database& db, std::int64_t group, std::int64_t nowSeconds) {
  // A removal already queued for the group keeps its phase and cursor, so a repeated call does not
  // restart it.
  Statement& removal =
      db.prepared("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'moved', 0) ON CONFLICT(group_id) DO NOTHING");
  removal.bindInt(1, group);
  removal.run();
  removal.reset();
  db.setFetchJobsState(group, kMovedReason, nowSeconds);
  Statement& ranges = db.prepared("DELETE FROM fetched_ranges WHERE group_id=?");
  ranges.bindInt(1, group);
  ranges.run();
  ranges.reset();
  db.dropEmptyRanges(group);
  HeaderMove::setMetaValue(db, group, std::string(HeaderMove::kRows));
}

}  // namespace plimsa::GroupMove
