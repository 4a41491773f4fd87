// Joining the pieces of a split file (name.001, name.002 ...) into one new file, in order,
// byte for byte. A joined file is either complete or absent: every failure removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plimsa::PieceJoin {

// Writes the pieces one after another into `target`, which must not exist yet. `stop` is
// asked before every read; when it says stop the join ends with Cancelled. `progress`, when
// given, sees the bytes written so far after each buffer. Throws ExtractError (failed,
// noSpace) or Cancelled.
void joinPieces(const std::vector<std::string>& pieces, const std::string& target,
                const std::function<void(std::int64_t)>& progress, const std::function<bool()>& stop);

}  // namespace plimsa::PieceJoin
