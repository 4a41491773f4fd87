// Overview lines from a hostile server into a group's header archive: any bytes, cut into
// lines at LF, taken in as one window. Every line is stored or counted, never lost and never
// stored outside its window, and the archive takes the rows without complaint.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "core/archive/store/ArchiveStore.h"
#include "core/net/LineBuffer.h"
#include "core/refresh/ArchiveIngest.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

constexpr std::int64_t kLo = 8192;
constexpr std::int64_t kHi = 16383;

struct Archive {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("plimsa-fuzz-archive-ingest-" + std::to_string(::getpid()));
  std::unique_ptr<plimsa::ArchiveStore> store;
  std::unique_ptr<plimsa::ArchiveIngest> ingest;
  Archive() {
    std::filesystem::remove_all(folder);
    store = std::make_unique<plimsa::ArchiveStore>(folder, "00112233445566778899aabbccddeeff", 1, false);
    // A high far above the window: nothing is sealed, every input is staged afresh.
    ingest = std::make_unique<plimsa::ArchiveIngest>(*store, "alt.fuzz", 1, 1'000'000);
    ingest->keepsText = true;
  }
  ~Archive() { std::filesystem::remove_all(folder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Archive archive;
  plimsa::LineBatch batch;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      batch.appendLine(plimsa::ByteView(data + start, i - start));
      start = i + 1;
    }
  }
  const auto before = archive.ingest->counts();
  archive.ingest->ingest(kLo, kHi, batch, plimsa::ArchiveStore::WindowState::accepted, 0);
  const auto delta = archive.ingest->counts().minus(before);
  plimsa::fuzz::require(delta.lines == static_cast<std::int64_t>(batch.count()), "a line went uncounted");
  plimsa::fuzz::require(delta.rows + delta.unnumbered + delta.outside == delta.lines, "a line was lost");
  for (const auto& row : archive.store->stagedRowsOfStretch(kLo)) {
    plimsa::fuzz::require(row.number >= kLo && row.number <= kHi, "a row was stored outside its window");
  }
  archive.ingest->takeTexts();
  return 0;
}
