// FetchWords: the header-fetch texts the engine and the interface show.
#pragma once

#include <string>

#include "core/refresh/TimeLeftEstimate.h"

namespace plimsa::FetchWords {

inline constexpr const char* estimating = "Estimating the time left\u2026";

// "less than a minute left", "about 25-40 min left", "less than 2 h left", "about 1.5-2.5 h
// left": the range rounded outwards to whole minutes, 5 minutes, half hours or hours.
std::string timeLeft(SecondsRange range);

// The note shown while window answers are overdue and `askedAgain` of them are asked again.
std::string waiting(long askedAgain);

}  // namespace plimsa::FetchWords
