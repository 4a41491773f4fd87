// The archive search's matcher against its own definition: the input's first line is the
// search text, the second the poster filter, and every further pair of lines a stored
// subject and poster (any bytes). Whatever the bytes, the fast column matcher must find
// exactly the rows the row-by-row definition finds; the display forms of the same bytes
// must not fail; every line the Latin table folds, it folds as ICU does; and every line it
// folds without decoding, it folds as the decoded header folds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveMatcher.h"
#include "core/archive/read/LatinFold.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/HeaderDecoding.h"
#include "tests/fuzz/FuzzInput.h"

using namespace plimsa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> lines;
  std::string_view rest = fuzz::text(data, size);
  while (!rest.empty() && lines.size() < 200) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (const auto line : lines) {
    if (const auto folded = LatinFold::fold(line)) {
      fuzz::require(*folded == unicode::foldCaseAndDiacritics(line), "the Latin table folds as ICU folds");
    }
    std::string room;
    if (const auto folded = LatinFold::foldHeader(line, room)) {
      fuzz::require(*folded == ArchiveSearchQuery::fold(HeaderDecoding::decodeHeader(line)),
                    "header bytes folded by table fold as their decoded header does");
    }
  }
  if (lines.size() < 2) return 0;
  const std::optional<std::string> poster = lines[1].empty() ? std::nullopt : std::optional<std::string>(lines[1]);
  const ArchiveSearchQuery query(lines[0], poster);
  const ArchiveMatcher matcher(query);

  std::vector<ArchiveRow> rows;
  for (std::size_t i = 2; i + 1 < lines.size(); i += 2) {
    ArchiveRow row;
    row.number = static_cast<std::int64_t>(rows.size());
    row.kind = static_cast<std::uint8_t>(ArchiveKind::file);
    row.subject = std::string(lines[i]);
    row.from = std::string(lines[i + 1]);
    row.messageID = "<m@fuzz.example>";
    rows.push_back(std::move(row));
    (void)archiveHeaderText(lines[i]);
    (void)archiveSubjectName(lines[i]);
  }
  const SubBlock sub = ArchiveSubBlock::decode(ArchiveSubBlock::encode(rows, 0, ColumnCodec::stored), 0, "fuzz");
  ArchiveSearchWork work;
  const auto found = matcher.match(sub, work);
  for (const ArchiveRow& row : rows) {
    const bool expected = query.matchesByDefinition(row.subject, row.from);
    const bool matched = found && found->has(row.number);
    fuzz::require(expected == matched, "the matcher finds exactly the rows the definition finds");
  }
  return 0;
}
