// The exit statuses of plimsa-unpack: the one outcome the application reads besides the
// answer lines. Readers return one of these; only the entry program ends the process.
#pragma once

namespace plimsa::unpack::status {

inline constexpr int finished = 0;
inline constexpr int failed = 1;         // bad command line or request, the app went away
inline constexpr int needsPassword = 2;  // encrypted, and no password to try
inline constexpr int wrongPassword = 3;  // every password tried, none fits
inline constexpr int damaged = 4;
inline constexpr int missingPart = 5;
inline constexpr int unsupported = 6;    // a format or method this program cannot decode
inline constexpr int noSpace = 7;        // the output folder could not take the files

}  // namespace plimsa::unpack::status
