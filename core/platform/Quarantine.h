// The mark on files saved from the network: the extended attribute "user.xdg.origin.url",
// which file managers and desktop tools read as "this came from there". File systems
// without user attributes (vfat, some network mounts) or that refuse them get no mark;
// that is not an error.
#pragma once

#include <filesystem>
#include <string_view>

namespace plimsa {

inline constexpr const char* kOriginAttribute = "user.xdg.origin.url";

// "news:*": Usenet as a whole, for files whose article is not known to the caller.
inline constexpr std::string_view usenetOrigin = "news:*";

// Marks the file at `path` (a link is not followed: the mark belongs to the file that was
// written); true when the mark is in place. Never throws.
bool markQuarantined(const std::filesystem::path& path, std::string_view originURL = usenetOrigin) noexcept;
// The same on an open descriptor.
bool markQuarantinedFD(int fd, std::string_view originURL = usenetOrigin) noexcept;

}  // namespace plimsa
