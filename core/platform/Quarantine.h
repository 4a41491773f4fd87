// The mark on files saved from the network: the extended attribute "user.xdg.origin.url",
// which file managers and desktop tools read as "this came from there". File systems
// without user attributes (or that refuse them) get no mark; that is not an error.
#pragma once

#include <filesystem>
#include <string_view>

namespace plimsa {

inline constexpr const char* kOriginAttribute = "user.xdg.origin.url";

// Marks the file at `path` (a link is not followed); true when the mark is in place.
bool markQuarantined(const std::filesystem::path& path, std::string_view originURL);
// The same on an open descriptor.
bool markQuarantinedFD(int fd, std::string_view originURL);

}  // namespace plimsa
