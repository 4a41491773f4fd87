/*
 * Makes the private folder that unpacking works in, cleans what was unpacked there, and moves the
 * result to its final name. The intended order is makeWorkFolder, sweep on the unpacked tree,
 * moveIntoPlace, then removeTree on what remains.
 */
#include "core/post/UnpackSafety.h"

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "core/download/SafeFileName.h"
#include "core/par2/FolderHelpers.h"
#include "core/post/ExtractError.h"

namespace plimsa::UnpackSafety {

void removeTree(const std::string& path) noexcept {
  // remove_all removes links themselves and does not descend through them.
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

std::string makeWorkFolder(const std::string& folder, std::int64_t download) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t value = (std::uint64_t(random()) << 32) | random();
    std::string digits;
    do {
      // Digits come out lowest first and are therefore put in front: 71 gives "z", then "1", so
      // "1z".
      digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
      value /= 36;
    } while (value > 0);
    const std::string path = folder + "/.plimsa-unpack-" + std::to_string(download) + "-" + digits;
    // mkdir both tests and creates in one step, so an existing folder is never taken over. Only a
    // name clash is worth another random number; other errors end the loop.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  throw ExtractError::failed("the work folder could not be made");
}

void sweep(const std::string& folder) {
  namespace fs = std::filesystem;
  // Entries are collected first and removed after the walk, so the iterator does not run over a
  // tree that is changing.
  std::vector<fs::path> doomed;
  std::error_code error;
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
    std::error_code statusError;
    const fs::file_status status = walk->symlink_status(statusError);
    if (statusError) continue;
    if (fs::is_symlink(status) || (!fs::is_regular_file(status) && !fs::is_directory(status))) doomed.push_back(walk->path());
  }
  for (const fs::path& path : doomed) fs::remove(path, error);
}

std::string moveIntoPlace(const std::string& from, const std::string& folder, const std::string& name) {
  const std::string safe = SafeFileName::sanitize(name, "Unpacked");
  for (long long n = 1; n < 1000; ++n) {
    const std::string candidate = n == 1 ? safe : SafeFileName::numbered(safe, n);
    if (Par2Folder::moveWithoutReplacing(from, folder + "/" + candidate)) return candidate;
    std::error_code error;
    // If the source itself is gone, no other name can help; otherwise the next numbered name is
    // tried, up to 999.
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) break;
  }
  throw ExtractError::failed("the unpacked files could not be moved into place");
}

}  // namespace plimsa::UnpackSafety
