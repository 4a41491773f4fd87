// Overview lines from a hostile server into a group's header archive: any bytes, cut into
// lines at LF, taken in as one window. Every line is stored or counted, never lost and never
// stored outside its window, and the archive takes the rows without complaint. Read into the
// rows of the input before, the lines make the same rows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

constexpr std::int64_t kLo = 8192;
constexpr std::int64_t kHi = 16383;

struct Archive {
  explicit Archive(const std::string& name)
      : folder(std::filesystem::temp_directory_path() /
               ("plimsa-fuzz-archive-ingest-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder);
    store = std::make_unique<plimsa::ArchiveStore>(folder, "00112233445566778899aabbccddeeff", 1, false);
    // A high far above the window: nothing is sealed, every input is staged afresh.
    ingest = std::make_unique<plimsa::ArchiveIngest>(*store, "alt.fuzz", 1, 1'000'000);
    ingest->keepsText = true;
  }
  std::filesystem::path folder;
  std::unique_ptr<plimsa::ArchiveStore> store;
  std::unique_ptr<plimsa::ArchiveIngest> ingest;
  ~Archive() { std::filesystem::remove_all(folder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same lines landed twice: read on landing, and read beforehand as the fetch reads
  // them on its work pool. Both must store and count alike.
  static Archive archive("raw");
  static Archive early("early");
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
  plimsa::ArchiveLines read = plimsa::ArchiveLines::read(batch);
  {
    // Read again into the rows the input before left: the same rows, the same lines.
    static plimsa::SpentRows spent(1);
    plimsa::ArchiveLines again = plimsa::ArchiveLines::read(batch, &spent);
    plimsa::fuzz::require(again.rows == read.rows, "lines read into spent rows made other rows");
    plimsa::fuzz::require(again.lines.size() == read.lines.size(), "lines read into spent rows were lost");
    for (std::size_t i = 0; i < read.lines.size(); ++i) {
      plimsa::fuzz::require(again.lines[i].row == read.lines[i].row && again.lines[i].facts == read.lines[i].facts,
                            "a line read into a spent row was read otherwise");
    }
    spent.giveBack(std::move(again.rows));
  }
  // The word filter is built beside the reading too, as the fetch builds it.
  const auto words = read.words(kLo, kHi);
  const auto earlyBefore = early.ingest->counts();
  early.ingest->ingest(kLo, kHi, batch, plimsa::ArchiveStore::WindowState::accepted, 0, &read,
                       words ? &*words : nullptr);
  plimsa::fuzz::require(early.ingest->counts().minus(earlyBefore) == delta, "lines read beforehand counted otherwise");
  plimsa::fuzz::require(early.store->stagedRowsOfStretch(kLo) == archive.store->stagedRowsOfStretch(kLo),
                        "lines read beforehand stored otherwise");
  plimsa::fuzz::require(early.ingest->takeTexts() == archive.ingest->takeTexts(), "lines read beforehand kept other texts");
  if (words) {
    // Each input restages the same window, so the stretch holds this input's rows alone.
    const auto staged = archive.store->stagedRowsOfStretch(kLo);
    plimsa::fuzz::require(words->rows == staged.size(), "the word filter counted other rows");
    plimsa::fuzz::require(words->filter == plimsa::ArchiveSubBlock::tokenFilter(staged), "the word filter is not staging's");
  }
  return 0;
}
