// SafeFileName: names that arrive from the network (subjects, NZB entries, yEnc headers,
// PAR2 packets, archive listings) turned into names that are safe to create inside a
// chosen folder, and numbered variants of a name. Pure functions, any thread.
#pragma once

#include <string>

namespace plimsa::SafeFileName {

// One safe path component: NFC; only what follows the last "/" or "\"; control
// characters, format characters, "/", ":" and "\" removed; white space trimmed and leading
// dots removed; shortened to at most 200 UTF-8 bytes (keeping an extension of up to 11
// characters); `fallback` when nothing usable is left.
std::string sanitize(const std::string& name, const std::string& fallback);

// True when the name has a "." that is not its first character and 1 to 5 ASCII letters
// or digits follow its last ".".
bool hasExtension(const std::string& name);

// "film.mkv", 2 -> "film (2).mkv"; "README", 2 -> "README (2)".
std::string numbered(const std::string& name, long long n);

// True when `path`, with symbolic links resolved and "." and ".." removed, is `root` or
// lies below it (so "/a/bc" is not inside "/a/b").
bool isInside(const std::string& path, const std::string& root);

}  // namespace plimsa::SafeFileName
