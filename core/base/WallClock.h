// WallClock: the date unixSeconds() reads. Normally the system's; a run that must draw the
// same pictures every time (the self-check) pins it to one instant before anything starts,
// so every date it stores and every "today" or "minutes ago" it shows comes from that
// instant. Durations and waits never read it: they run on a Clock.
#pragma once

#include <cstdint>

namespace plimsa::WallClock {

// From now on unixSeconds() answers `seconds` (since 1970, UTC) until unpin().
void pin(std::int64_t seconds) noexcept;
void unpin() noexcept;
bool pinned() noexcept;

}  // namespace plimsa::WallClock
