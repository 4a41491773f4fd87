// GroupMove: the library side of moving one group's headers into its archive: which
// article-number windows the archive ingest is handed, and the statements that close the
// first half of the move (after them the library rows only wait for the header removal).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/MoveSpool.h"

namespace plimsa {

class Database;

namespace GroupMove {

inline constexpr std::int64_t kSubBlock = 8192;  // a window never crosses an archive sub-block
inline constexpr const char* kMovedReason = "The group's headers were moved into its own store.";

// The fetched ranges and the spool's extents outside them, merged where they touch, cut at
// sub-block edges and clipped below zero. Every fetched range becomes windows even where
// the spool holds no line: the archive then learns those numbers were fetched and empty.
std::vector<ArticleSpan> moveWindows(const std::vector<ArticleSpan>& ranges, const std::vector<ArticleSpan>& extents);

// Closes the first half: the removal in phase 'moved' is queued, the group's open fetch
// jobs are cancelled, its fetched and empty ranges go and the phase becomes "rows". The
// caller holds the library transaction, so all of it happens or none.
void finishMove(Database& db, std::int64_t group, std::int64_t nowSeconds);

}  // namespace GroupMove
}  // namespace plimsa
