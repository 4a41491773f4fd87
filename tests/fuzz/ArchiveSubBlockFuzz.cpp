// One stored sub-block as it comes from a pack file or a staged window: the reader must
// take any bytes, and what it decodes must store and read back the same.
#include <optional>

#include "core/archive/format/ArchiveSubBlock.h"
#include "tests/fuzz/FuzzInput.h"

// Runs the narrow readers of a sub-block first (layout, stored sizes, chosen columns, codec check,
// dates), each in its own try so that a refusal by one leaves the others to run. The whole decode
// then decides: if it refuses, the input is done; if it succeeds, the block's columns are checked
// against each other and its rows go through two round trips, one with changed flags and one
// encoded anew.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  const ByteView bytes(data, size);
  // Row numbers are counted from here: 8192 * 7 = 57344, so a block at this base may hold numbers
  // 57344 to 65535.
  constexpr std::int64_t base = 8192 * 7;
  try {
    const auto layout = ArchiveSubBlock::layout(bytes, "fuzz", false);
    require(layout.rows <= 8192, "at most 8192 rows");
    require(layout.headerBytes <= size, "the header lies in the bytes");
  } catch (const ArchiveError& e) {
    require(e.kind() == ArchiveError::Kind::damaged, "a layout fails only as damage");
  }
  try {
    ArchiveSubBlock::storedSizes(bytes);
  } catch (const ArchiveError& e) {
    require(e.kind() == ArchiveError::Kind::damaged, "sizes fail only as damage");
  }
  try {
    const SubBlock some = ArchiveSubBlock::decode(bytes, base, "fuzz", ArchiveColumns{ArchiveColumn::present, ArchiveColumn::subject});
    require(some.subjects.size() == some.count(), "one subject a row");
  } catch (const ArchiveError&) {
  }
  try {
    // No subjects are asked for, so their column must stay empty while kinds has one entry a row.
    const SubBlock few = ArchiveSubBlock::decodeColumns(bytes, base, "fuzz", ArchiveColumns{ArchiveColumn::present, ArchiveColumn::kind});
    require(few.kinds.size() == few.count() && few.subjects.size() == 0, "asked columns only");
  } catch (const ArchiveError&) {
  }
  try {
    ArchiveSubBlock::packedAs(bytes, ColumnCodecs::standard);
  } catch (const ArchiveError& e) {
    require(e.kind() == ArchiveError::Kind::damaged, "a codec check fails only as damage");
  }
  // Declared outside the try because the whole decode is compared with it below. It stays empty if
  // the dates are refused, and a block that decodes all the same then fails that comparison.
  std::optional<ArchiveSubBlock::Dates> dates;
  try {
    dates = ArchiveSubBlock::dates(bytes, "fuzz");
  } catch (const ArchiveError& e) {
    require(e.kind() == ArchiveError::Kind::damaged, "dates fail only as damage");
  }
  SubBlock block;
  try {
    block = ArchiveSubBlock::decode(bytes, base, "fuzz");
  } catch (const ArchiveError&) {
    return 0;
  }
  const std::size_t n = block.count();
  require(n <= 8192, "at most 8192 rows");
  // What the header alone says of the dates is what a whole read says.
  require(dates && dates->rows == n && dates->dated == block.datedRows && dates->min == block.dateMin &&
              dates->max == block.dateMax,
          "the header's dates are the block's");
  require(block.dates.size() == n && block.bytes.size() == n && block.lines.size() == n && block.kinds.size() == n &&
              block.setRefs.size() == n && block.flags.size() == n && block.subjects.size() == n &&
              block.froms.size() == n && block.crossposts.size() == n,
          "one entry a row in every column");
  for (std::size_t i = 0; i < n; ++i) {
    require(block.numbers[i] >= base && block.numbers[i] < base + 8192, "numbers inside the sub-block");
    // Strictly ascending, so no number can occur twice.
    require(i == 0 || block.numbers[i] > block.numbers[i - 1], "numbers ascending");
  }
  // References are held by row index, not by article number, hence the bound n.
  for (const auto& [row, text] : block.references) require(row < n, "references of existing rows");
  const auto rows = block.rows();
  // The same rows with other flags, their other columns moved as they are, read back so.
  auto flagged = rows;
  // The flag is turned over in each row, so for a block with rows the comparison below cannot pass
  // on flags left as they were.
  for (auto& row : flagged) {
    if (row.flags.contains(ArchiveFlags::complete)) {
      row.flags.remove(ArchiveFlags::complete);
    } else {
      row.flags.insert(ArchiveFlags::complete);
    }
  }
  if (const auto moved = ArchiveSubBlock::reflagged(bytes, flagged, ColumnCodecs::standard)) {
    require(ArchiveSubBlock::decode(*moved, base, "moved").rows() == flagged, "moved rows read back with their flags");
  }
  const Bytes again = ArchiveSubBlock::encode(rows, base, ColumnCodec::lz4);
  require(ArchiveSubBlock::decode(again, base, "again").rows() == rows, "decoded rows store and read back the same");
  return 0;
}
