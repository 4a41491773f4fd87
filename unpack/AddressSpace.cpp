#include "unpack/AddressSpace.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace plimsa::unpack {
namespace {

// The bytes of address space the process holds now (its libraries, its threads' stacks and,
// in a sanitizer build, the shadow memory), or 0 when that cannot be read.
std::uint64_t addressSpaceInUse() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? pages * static_cast<std::uint64_t>(pageSize) : 0;
}

}  // namespace

void limitAddressSpace(std::uint64_t work) {
  const std::uint64_t inUse = addressSpaceInUse();
  if (inUse == 0) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  auto wanted = static_cast<rlim_t>(inUse + work);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) wanted = limit.rlim_cur;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) wanted = limit.rlim_max;
  const rlimit lowered{wanted, wanted};
  ::setrlimit(RLIMIT_AS, &lowered);
}

}  // namespace plimsa::unpack
