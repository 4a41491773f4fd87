// Texts of post-processing that other parts of the core show as well.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa::PostWords {

// A byte count for people, in binary units: "12 KB" below 1 MiB (at least 1), "340 MB"
// below 1 GiB, else "2.0 GB". No locale is involved.
std::string size(std::int64_t bytes);

}  // namespace plimsa::PostWords
