/*
 * Lists, names and renames files in a folder through direct system calls, without following links.
 * Both folder walks start from sortedNames, which takes a complete, ordered snapshot, so
 * restoreMovedAside can rename entries without disturbing the directory stream. That function puts
 * files back through moveWithoutReplacing, whereas freeFileName only proposes a path and creates
 * nothing.
 */
#include "core/base/text/Decimal.h"
#include "core/par2/FolderHelpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <random>

#include "core/base/text/Unicode.h"
#include "core/platform/SafeFileName.h"
#include "core/par2/FileAccess.h"

namespace plimsa::Par2Folder {

namespace {

// `listed` tells an empty folder from one that could not be opened, as both return no names. The
// callers here ignore it and so treat an unopenable folder as empty.
std::vector<std::string> sortedNames(const std::string& folder, bool& listed) {
  std::vector<std::string> names;
  listed = false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  listed = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRegularNoFollow(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

using plimsa::decimal;

std::string newUUID() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  // The version and variant bits of a random (version 4) UUID: a byte 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string lowerName(std::string_view name) {
  // ICU's root locale lowers exactly A-Z in ASCII, so this gives the same result.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return unicode::toLower(name);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> listCandidateFiles(const std::string& folder) {
  bool listed = false;
  std::vector<std::string> out;
  for (const auto& name : sortedNames(folder, listed)) {
    if (name.empty() || name[0] == '.') continue;
    const std::string lower = lowerName(name);
    // Suffixes are compared with the lowered name, so "A.PAR2" is left out too, while the returned
    // path keeps the name's own case.
    if (endsWith(lower, ".par2") || endsWith(lower, kPartSuffix) || endsWith(lower, kRepairSuffix) ||
        endsWith(lower, kMoveSuffix)) {
      continue;
    }
    const std::string path = par2io::joinPath(folder, name);
    if (isRegularNoFollow(path)) out.push_back(path);
  }
  return out;
}

std::string freeFileName(const std::string& name, const std::string& folder, const std::set<std::string>& taken) {
  std::string stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos) {
    ext = name.substr(dot + 1);
    // With a trailing dot there is no extension and the stem stays the whole name. Otherwise only
    // the last extension is split off: "a.tar.gz" gives "a.tar (2).gz".
    if (!ext.empty()) stem = name.substr(0, dot);
  }
  for (int i = 2; i <= 9999; ++i) {
    std::string candidate = stem + " (" + decimal(i) + ")";
    if (!ext.empty()) candidate += "." + ext;
    const std::string path = par2io::joinPath(folder, candidate);
    // `taken` covers names that are spoken for but not yet on disk. Its entries must be
    // standardized, or the lookup misses them.
    if (!par2io::existsNoFollow(path) && !taken.contains(par2io::standardized(path))) return path;
  }
  return par2io::joinPath(folder, name + "." + newUUID());
}

void restoreMovedAside(const std::string& folder) {
  bool listed = false;
  const std::string suffix = kMoveSuffix;
  for (const auto& name : sortedNames(folder, listed)) {
    if (name.empty() || name[0] == '.' || !endsWith(name, suffix)) continue;
    const std::string path = par2io::joinPath(folder, name);
    if (!isRegularNoFollow(path)) continue;
    const std::string base = name.substr(0, name.size() - suffix.size());
    const auto dot = base.rfind('.');
    // Needs a name before the last dot and a number after it: "a.mkv.3" gives "a.mkv", while
    // "a.mkv" fails the digit test and stays as it is.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= base.size()) continue;
    const bool digits = std::all_of(base.begin() + static_cast<std::ptrdiff_t>(dot) + 1, base.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) continue;
    const std::string oldName = base.substr(0, dot);
    // The first try is the old name itself, then numbers from 2. If no move succeeds, the file
    // stays parked under its present name.
    for (int j = 1; j <= 9999; ++j) {
      const std::string target = j == 1 ? oldName : SafeFileName::numbered(oldName, j);
      if (moveWithoutReplacing(path, par2io::joinPath(folder, target))) break;
    }
  }
}

bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only errors saying that the flag or call is unsupported lead to the fallback; others, such as
  // an existing target, are final. Plain rename replaces its target, hence the check before it.
  if (errno != ENOTSUP && errno != EINVAL && errno != ENOSYS) return false;
  if (par2io::existsNoFollow(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace plimsa::Par2Folder
