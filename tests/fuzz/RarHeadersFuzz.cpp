// libFuzzer target: our walk over RAR 4 and RAR 5 block headers (volume flags, file headers,
// extra records) on any bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "unpack/RarHeaders.h"
#include "unpack/Volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("volume", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  plimsa::unpack::Volumes volume;
  if (volume.open({"/proc/self/fd/" + std::to_string(fd)})) {
    const plimsa::unpack::RarVolumeScan scan = plimsa::unpack::scanRarVolume(volume);
    (void)scan;
  }
  ::close(fd);
  return 0;
}
