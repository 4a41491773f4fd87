// libFuzzer target: any bytes as an NZB file, read to the end or to the first refusal with
// the limits the import uses (the parser's memory kept small so the fuzzer stays fast).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/downloads/NZBImporter.h"
#include "core/downloads/NZBReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("nzb", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  plimsa::NZBLimits limits = plimsa::NZBImportSettings{}.limits;
  limits.parserBytes = 4 << 20;
  try {
    plimsa::NZBReader reader("/proc/self/fd/" + std::to_string(fd), limits);
    plimsa::NZBContentKey key;
    std::int64_t index = 0;
    while (auto item = reader.next()) {
      if (auto* file = std::get_if<plimsa::NZBFileEntry>(&*item)) plimsa::NZBImporter::prepare(*file, ++index, key);
    }
    (void)plimsa::NZBImporter::folderName(reader.head().title.value_or(""));
  } catch (const std::exception&) {
    // Refusals are the expected outcome of most inputs.
  }
  ::close(fd);
  return 0;
}
