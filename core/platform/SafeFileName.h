// Names from the network (subjects, NZB entries, titles) made safe to create inside a
// chosen folder. Pure functions, any thread. Every file or folder the system names from
// network data passes through these rules before it touches the disk.
#pragma once

#include <cstddef>
#include <filesystem>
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

// The same component made acceptable to FAT file systems (vfat, exFAT), which refuse more
// than Linux does: no <>:"/\|?* and no trailing dots or spaces, and the old device names
// (CON, NUL, COM1, ...) get a "_" in front. Used once a FAT disk has refused a name.
std::string sanitizeForFAT(std::string_view name, std::string_view fallback);

// The file of `name` in the download folder `folder` under `destination`, both made safe
// (fallbacks "download" and "unnamed"). Throws PlimsaError::pathEscapes(name) when the
// result would not lie under the destination. Links are not resolved.
std::filesystem::path resolve(const std::filesystem::path& destination, std::string_view folder,
                              std::string_view name);

// True when `path` lies strictly under `root` by its text alone, after "." and ".." are
// removed.
bool lexicallyUnder(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace plimsa::SafeFileName
