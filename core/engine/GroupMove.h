// GroupMove: the library side of moving one group's headers into its archive: the
// statements that close the first half of the move (after them the library rows only wait
// for the header removal). The windows the archive ingest is handed are MoveWindows'.
#pragma once

#include <cstdint>

namespace plimsa {

class Database;

namespace GroupMove {

inline constexpr std::int64_t kSubBlock = 8192;  // a window never crosses an archive sub-block
inline constexpr const char* kMovedReason = "The group's headers were moved into its own store.";

// Closes the first half: the removal in phase 'moved' is queued, the group's open fetch
// jobs are cancelled, its fetched and empty ranges go and the phase becomes "rows". The
// caller holds the library transaction, so all of it happens or none.
void finishMove(Database& db, std::int64_t group, std::int64_t nowSeconds);

}  // namespace GroupMove
}  // namespace plimsa
