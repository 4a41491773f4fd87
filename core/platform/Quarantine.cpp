#include "core/platform/Quarantine.h"

#include <sys/xattr.h>

namespace plimsa {

bool markQuarantined(const std::string& path, const std::string& origin) noexcept {
  // Never through a symbolic link: the mark belongs to the file that was written.
  return ::lsetxattr(path.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) == 0;
}

}  // namespace plimsa
