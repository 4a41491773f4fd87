// An archive folder's "meta.json", which any program or person may have written.
#include "core/archive/store/ArchiveMeta.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto meta = ArchiveMeta::decode(fuzz::text(data, size));
  if (meta) fuzz::require(ArchiveMeta::decode(meta->encode()) == meta, "a description reads back as it was written");
  return 0;
}
