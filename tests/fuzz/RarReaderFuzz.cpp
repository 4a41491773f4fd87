// libFuzzer target: the RAR reader (our walk over the volume's headers, then libarchive's RAR 4
// and RAR 5 readers, the entries written through the Output) on any bytes, listed and then
// extracted.
#include <cstddef>
#include <cstdint>

#include "HelperReader.h"
#include "MemoryFile.h"
#include "unpack/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const plimsa::fuzz::HelperReader reader;
  const plimsa::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  reader.listAndExtract(plimsa::unpack::runRar, "rar", file.path());
  return 0;
}
