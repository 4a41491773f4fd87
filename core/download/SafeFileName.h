// Names from the network (subjects, NZB entries, titles) made safe to create inside a
// chosen folder. Pure functions, any thread. Every file or folder the system names from
// network data passes through these rules before it touches the disk.
//
// Still to come with the download engine: resolving a name against a download folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plimsa::SafeFileName {

// Characters of a download folder name before it is shortened word-wise.
inline constexpr std::size_t folderNameLimit = 100;

// One safe path component: NFC; only what follows the last "/" or "\"; no control, format,
// "/", ":" or "\" characters; no surrounding spaces or leading dots; at most 200 bytes
// (the stem shrinks first, so a short extension survives). `fallback` when nothing usable
// is left (also for "." and "..").
std::string sanitize(std::string_view name, std::string_view fallback);

// The folder name of a new download from its title: slashes become "-", the name is made
// safe, shortened to about 100 characters at a word break and 180 bytes, and loses
// dangling punctuation at its ends. Never empty ("download" at worst).
std::string folderName(std::string_view title);

// True when the name has a "." that is not its first character and 1 to 5 ASCII letters
// or digits follow its last ".".
bool hasExtension(std::string_view name);

// "film.mkv", 2 -> "film (2).mkv"; "README", 2 -> "README (2)". Not made safe again.
std::string numbered(std::string_view name, long long n);

// True when `path`, with symbolic links resolved and "." and ".." removed, is `root` or lies
// below it (so "/a/bc" is not inside "/a/b").
bool isInside(const std::string& path, const std::string& root);

}  // namespace plimsa::SafeFileName
