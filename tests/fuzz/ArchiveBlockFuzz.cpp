// One stored block as it comes from a pack file: header checks and every sub-block.
#include "core/archive/format/ArchiveBlock.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const ByteView bytes(data, size);
  ArchiveBlock::Header header;
  try {
    header = ArchiveBlock::Header::parse(bytes, static_cast<std::int64_t>(size), std::nullopt);
  } catch (const ArchiveError&) {
    // Without a header there is no row count or entry to compare with, so the input ends here.
    // Only ArchiveError is a proper refusal; another exception escapes and fails the run.
    return 0;
  }
  require(header.rows <= 65536, "at most 65536 rows");
  for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
    // Each sub-block has its own try, so a damaged one does not keep the later ones from being
    // read.
    try {
      const SubBlock sub = ArchiveBlock::subBlock(i, bytes, header);
      require(static_cast<std::int64_t>(sub.count()) == header.subs[static_cast<std::size_t>(i)].rows,
              "a sub-block has the rows its entry says");
    } catch (const ArchiveError&) {
    }
  }
  try {
    const auto rows = ArchiveBlock::rows(bytes, std::nullopt);
    require(static_cast<std::int64_t>(rows.size()) == header.rows, "a block has the rows its header says");
    // Strictly ascending: two rows with the same number fail as well.
    for (std::size_t i = 1; i < rows.size(); ++i) require(rows[i].number > rows[i - 1].number, "rows ascending");
  } catch (const ArchiveError&) {
  }
  return 0;
}
