// markQuarantined: marks a file as downloaded from the internet, the freedesktop way: the
// extended attribute "user.xdg.origin.url" names where it came from. File systems without
// user attributes (vfat, some network mounts) simply keep no mark.
#pragma once

#include <string>

namespace plimsa {

// "news:*": Usenet as a whole, for files whose article is not known to the caller.
inline constexpr const char* usenetOrigin = "news:*";

// Sets the mark; true when it is in place. Never throws.
bool markQuarantined(const std::string& path, const std::string& origin = usenetOrigin) noexcept;

}  // namespace plimsa
