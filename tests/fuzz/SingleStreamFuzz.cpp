// libFuzzer target: single-stream files (gzip members, bzip2 and xz streams) on any bytes, as
// each of the three formats, extracted into one output file.
#include <cstddef>
#include <cstdint>

#include "HelperReader.h"
#include "MemoryFile.h"
#include "unpack/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const plimsa::fuzz::HelperReader reader;
  const plimsa::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  for (const char* format : {"gz", "bz2", "xz"}) reader.listAndExtract(plimsa::unpack::runSingle, format, file.path());
  return 0;
}
