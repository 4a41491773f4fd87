// libFuzzer target: our walk over RAR 4 and RAR 5 block headers (volume flags, file headers,
// extra records) on any bytes.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "MemoryFile.h"
#include "unpack/RarHeaders.h"
#include "unpack/Volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plimsa::fuzz::MemoryFile file(data, size);
  plimsa::unpack::Volumes volume;
  if (!file.ok() || !volume.open({file.path()})) return 0;
  const plimsa::unpack::RarVolumeScan scan = plimsa::unpack::scanRarVolume(volume);
  plimsa::fuzz::require(scan.format == 0 || scan.format == 4 || scan.format == 5, "a RAR format is 4 or 5");
  // Every file header takes at least a few bytes of the volume.
  plimsa::fuzz::require(scan.files.size() <= size / 7 + 1, "no more file headers than the bytes can hold");
  return 0;
}
