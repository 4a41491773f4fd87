#include "core/refresh/archive/ArchiveLines.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

namespace {

// A string of a spent row, emptied, with its memory unless that is more than rows
// commonly need (one long line's worth is not kept for every later row).
std::string emptied(std::string& text) {
  constexpr std::size_t kKeptRoom = 256;
  std::string out = text.capacity() <= kKeptRoom ? std::move(text) : std::string();
  out.clear();
  return out;
}

// A spent row made a fresh one, its strings keeping their memory.
ArchiveRow& renewed(ArchiveRow& row) {
  std::string subject = emptied(row.subject), from = emptied(row.from), messageID = emptied(row.messageID),
              references = emptied(row.references);
  std::vector<std::uint32_t> crossposts = std::move(row.crossposts);
  crossposts.clear();
  row = ArchiveRow();
  row.subject = std::move(subject);
  row.from = std::move(from);
  row.messageID = std::move(messageID);
  row.references = std::move(references);
  row.crossposts = std::move(crossposts);
  return row;
}

}  // namespace

ArchiveLines ArchiveLines::read(const LineBatch& batch, SpentRows* spent) {
  ArchiveLines out;
  if (spent != nullptr) out.rows = spent->take();
  const std::size_t kept = out.rows.size();
  out.rows.reserve(batch.count());
  out.lines.resize(batch.count());
  ArchiveRowClass::Memo memo;
  std::size_t used = 0;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    const ByteView bytes = batch.line(i);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Read straight into its place: a line without a number leaves the row untouched, and
    // giving it back costs nothing (a spent one stays for the next line).
    ArchiveRow& row = used < kept ? renewed(out.rows[used]) : out.rows.emplace_back();
    if (ArchiveLine::readInto(text, row, out.lines[i], true, &memo)) {
      out.lines[i].row = used++;
    } else if (used >= kept) {
      out.rows.pop_back();
    }
  }
  if (used < out.rows.size()) out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(used), out.rows.end());
  return out;
}

std::optional<ArchiveLine::Words> ArchiveLines::words(std::int64_t lo, std::int64_t hi) const {
  return ArchiveLine::wordsOf(std::span<const ArchiveRow>(rows), lo, hi);
}

}  // namespace plimsa
