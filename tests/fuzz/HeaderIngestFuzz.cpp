// Overview lines from a hostile server into an in-memory library: any bytes, cut into lines
// at LF. The ingest must store or count every line and never corrupt the library.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/LineBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<plimsa::Database> db = [] {
    auto opened = std::make_unique<plimsa::Database>(":memory:");
    opened->addGroup("alt.fuzz");
    return opened;
  }();
  plimsa::LineBatch batch;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      batch.appendLine(plimsa::ByteView(data + start, i - start));
      start = i + 1;
    }
  }
  const auto counts =
      plimsa::LibraryIngest::of(*db).ingestBatch(1, std::span(&batch, 1), 1, 1000, false, std::nullopt, true);
  if (counts.lines != static_cast<std::int64_t>(batch.count())) __builtin_trap();
  return 0;
}
