// NameOrder: names in the order a file manager lists them: letters compared without regard
// to case, runs of digits by their value ("Disc 2" before "Disc 10"). One ICU collator of
// the root locale stands behind it, so the order is the same on every machine; each thread
// compares with a copy of its own.
#pragma once

#include <string_view>

namespace plimsa::NameOrder {

// Below zero when `a` comes first, zero when the two compare as the same, above zero when
// `b` comes first. Input that is not valid UTF-8 compares as its repaired form.
int compare(std::string_view a, std::string_view b);

inline bool before(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

}  // namespace plimsa::NameOrder
