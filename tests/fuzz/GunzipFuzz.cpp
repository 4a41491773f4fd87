// libFuzzer target: any bytes as a compressed NZB file, unpacked with a 1 MiB limit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/downloads/Gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("gz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const std::string output = "/tmp/plimsa-gunzip-fuzz-" + std::to_string(::getpid()) + ".xml";
  try {
    (void)plimsa::Gunzip::isGzip("/proc/self/fd/" + std::to_string(fd));
    plimsa::Gunzip::unpackFile("/proc/self/fd/" + std::to_string(fd), output, 1 << 20);
  } catch (const std::exception&) {
    // Not gzip, damaged, truncated or too large: all expected.
  }
  ::unlink(output.c_str());
  ::close(fd);
  return 0;
}
