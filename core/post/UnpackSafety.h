// File-system rules of unpacking that several parts share.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa::UnpackSafety {

// Removes a file or a folder with everything in it, never following a symbolic link (a
// link is removed, not what it points at). Failures are ignored: what is left stays.
void removeTree(const std::string& path) noexcept;

}  // namespace plimsa::UnpackSafety

namespace plimsa::UnpackSafety {

// A fresh hidden work folder (mode 0700) in `folder`: ".plimsa-unpack-", the download id,
// "-" and a random base-36 number. Throws ExtractError::failed when none can be made.
std::string makeWorkFolder(const std::string& folder, std::int64_t download);

// Removes every symbolic link and every entry that is neither a regular file nor a folder
// below `folder`, never following a link.
void sweep(const std::string& folder);

// Moves `from` to `folder`/`name`, or to the first free numbered variant ("name (2)" ...),
// never replacing anything; gives the name used.
std::string moveIntoPlace(const std::string& from, const std::string& folder, const std::string& name);

}  // namespace plimsa::UnpackSafety
