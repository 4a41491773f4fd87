// The blocking file work of combining and of the combine-journal recovery: finishing a
// journal's moves (or moving everything back) and removing the folders the moves emptied.
// Run through Offload::run; never on an actor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/queue/CombineJournal.h"

namespace plimsa {

struct CombineMovesOutcome {
  std::map<std::int64_t, std::optional<std::string>> finalPaths;
  std::optional<std::optional<std::string>> unpackFolder;
  bool completed = false;  // every move ends at a place recorded above
  bool movedBack = false;  // every move is back at its `from`
  // Nothing was touched: an item is in neither place and its folder cannot be reached.
  bool undecided() const { return !completed && !movedBack && finalPaths.empty(); }
};

// Brings every move of `moves` (the journal's real moves) to its end: an item still at
// `from` is moved (under a numbered name when `to` is occupied meanwhile), one already at
// `to` stays, one in neither place while both folders can be reached counts as deleted by
// the user (final path none). When an item is missing and its folder cannot be reached
// nothing is touched. When a move fails every move of the journal is taken back.
CombineMovesOutcome completeCombineMoves(const CombineJournal& journal, const std::vector<CombineJournal::Move>& moves,
                                         const CombineJournal::StoreValues& start);

// Removes the emptied parent folders of moved items that lie below `oldRoot` (never the
// root itself, never a folder that is not empty). Failures are ignored.
void tidyOldFolders(const CombineJournal& journal, const std::string& oldRoot);

}  // namespace plimsa
