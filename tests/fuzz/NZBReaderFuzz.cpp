// libFuzzer target: any bytes as an NZB file, read to the end or to the first refusal with
// the limits the import uses (the parser's memory kept small so the fuzzer stays fast), and
// every file entry prepared for storing as the import does.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "MemoryFile.h"
#include "core/queue/NZBImporter.h"
#include "core/queue/NZBReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const plimsa::fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  plimsa::NZBLimits limits = plimsa::NZBImportSettings{}.limits;
  limits.parserBytes = 4 << 20;
  try {
    plimsa::NZBReader reader(file.path(), limits);
    plimsa::NZBContentKey key;
    std::int64_t index = 0;
    while (auto item = reader.next()) {
      if (auto* entry = std::get_if<plimsa::NZBFileEntry>(&*item)) plimsa::NZBImporter::prepare(*entry, ++index, key);
    }
    (void)plimsa::NZBImporter::folderName(reader.head().title.value_or(""));
  } catch (const std::exception&) {
    // Refusals are the expected outcome of most inputs.
  }
  return 0;
}
