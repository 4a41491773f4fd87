/*
 * Writes the origin by path or by descriptor; flags of 0 let it replace an earlier value, and a
 * failure just returns false.
 */
#include "core/platform/Quarantine.h"

#include <sys/xattr.h>

namespace plimsa {

bool markQuarantined(const std::filesystem::path& path, std::string_view originURL) noexcept {
  return ::lsetxattr(path.c_str(), kOriginAttribute, originURL.data(), originURL.size(), 0) == 0;
}

bool markQuarantinedFD(int fd, std::string_view originURL) noexcept {
  return ::fsetxattr(fd, kOriginAttribute, originURL.data(), originURL.size(), 0) == 0;
}

}  // namespace plimsa
