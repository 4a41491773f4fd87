// FetchWords: the header-fetch texts the engine and the interface show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/refresh/tuning/TimeLeftEstimate.h"

namespace plimsa::FetchWords {

inline constexpr const char* estimating = "Estimating the time left\u2026";

// "less than a minute left", "about 25-40 min left", "less than 2 h left", "about 1.5-2.5 h
// left": the range rounded outwards to whole minutes, 5 minutes, half hours or hours.
std::string timeLeft(SecondsRange range);

// The note shown while window answers are overdue and `askedAgain` of them are asked again.
std::string waiting(long askedAgain);

// What the activity panel shows about a window ask that failed.
// A silent window that is asked again (the deadline rounded to whole seconds).
std::string silentRetry(double deadline);
// A window that got no answer within the read time-out; `attempt` tries failed of `of`.
std::string timeoutRetry(double readTimeout, int attempt, int of);
// A lost connection to the named server.
std::string lostRetry(std::string_view server, int attempt, int of);
inline constexpr const char* hole =
    "One stretch of headers could not be fetched now. The next Update asks for it again.";
inline constexpr const char* lastRound =
    "One stretch of headers keeps failing. Veldrian goes on with the others and asks for it once more at the end.";

// How a refresh of a fetch job that cannot go on ends.
inline constexpr const char* jobEnded = "This fetch has ended.";
std::string jobEndedBecause(std::string_view reason);
inline constexpr const char* jobHeldElsewhere =
    "Another copy of Veldrian is fetching these headers. Try again when it has finished.";
// The reason a fetch job keeps when the disk ran full.
std::string onlyBytesFree(std::int64_t free);

}  // namespace plimsa::FetchWords
