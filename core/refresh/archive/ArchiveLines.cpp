#include "core/refresh/archive/ArchiveLines.h"

#include <string_view>

#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

ArchiveLines ArchiveLines::read(const LineBatch& batch) {
  ArchiveLines out;
  out.rows.reserve(batch.count());
  out.lines.resize(batch.count());
  ArchiveRowClass::Memo memo;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    const ByteView bytes = batch.line(i);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Read straight into its place: a line without a number leaves the row untouched, and
    // giving it back costs nothing.
    ArchiveRow& row = out.rows.emplace_back();
    if (ArchiveLine::readInto(text, row, out.lines[i], true, &memo)) {
      out.lines[i].row = out.rows.size() - 1;
    } else {
      out.rows.pop_back();
    }
  }
  return out;
}

std::optional<ArchiveLine::Words> ArchiveLines::words(std::int64_t lo, std::int64_t hi) const {
  return ArchiveLine::wordsOf(std::span<const ArchiveRow>(rows), lo, hi);
}

}  // namespace plimsa
