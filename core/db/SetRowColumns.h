// The one column list that every read of a library set uses, and the reader that turns a
// row of it into a SetRow. Gone counts come from gone_sets; a set without a row there has
// none (its NULLs read as 0).
#pragma once

#include <string>

#include "core/db/SetRecords.h"
#include "core/db/Statement.h"

namespace plimsa {

// Eighteen columns over `sets s`, which the statement joins with `posters p`.
extern const std::string kSetRowColumns;

// The SetRow of the current row, reading the columns of kSetRowColumns from column
// `first` on. Texts are repaired UTF-8 (NULL as ""), numbers read NULL as 0, a kind
// outside 0 to 6 as other; posts is 1.
SetRow readSetRow(const Statement& s, int first = 0);

}  // namespace plimsa
