// libFuzzer target: any bytes as a compressed NZB file, unpacked with a 1 MiB limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "MemoryFile.h"
#include "core/queue/Gunzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plimsa::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const std::string output = "/tmp/plimsa-gunzip-fuzz-" + std::to_string(::getpid()) + ".xml";
  try {
    (void)plimsa::Gunzip::isGzip(file.path());
    plimsa::Gunzip::unpackFile(file.path(), output, 1 << 20);
  } catch (const std::exception&) {
    // Not gzip, damaged, truncated or too large: all expected.
  }
  ::unlink(output.c_str());
  return 0;
}
