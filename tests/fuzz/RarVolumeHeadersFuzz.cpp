// libFuzzer target: the post-processor's reading of RAR volume numbers and of the "another
// volume follows" marks, and the archive signature check, on any bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzInput.h"
#include "core/post/ArchiveFinder.h"
#include "core/post/RarVolumeHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto format = ArchiveFinder::magic(std::span<const std::uint8_t>(data, size));
  plimsa::fuzz::require(format != ArchiveFormat::splitPlain, "no signature says split file");
  const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  for (const ArchiveFormat rar : {ArchiveFormat::rar4, ArchiveFormat::rar5}) {
    const auto number = RarVolumeHeaders::volumeNumber(fd, rar);
    plimsa::fuzz::require(!number || *number >= 0, "a volume number is never below zero");
    (void)RarVolumeHeaders::volumeContinues(fd, rar);
  }
  ::close(fd);
  return 0;
}
