// Archive rows made from the built-in server's synthetic stream, filled the way the
// header fetch fills them from overview lines (raw subject, poster and message-id bytes,
// part and file counters from the subject, set references, file-kind flags), so tests
// and benchmarks of the header archive work on realistic rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/headers/FileKind.h"
#include "core/headers/OverviewParser.h"
#include "core/headers/SubjectParser.h"
#include "testsupport/SyntheticStream.h"

namespace plimsa::test {

inline ArchiveRow syntheticRow(const testsupport::SyntheticStream& stream, std::int64_t number) {
  const auto line = stream.line(number);
  ArchiveRow row;
  row.number = number;
  if (!line) return row;
  const std::string_view text(reinterpret_cast<const char*>(line->data()), line->size());
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  const auto parsed = OverviewParser::parse(text);
  row.subject = std::string(fields.at(1));
  row.from = std::string(fields.at(2));
  if (parsed && parsed->date) {
    row.date = *parsed->date;
  } else {
    row.flags.insert(ArchiveFlags::unknownDate);
  }
  row.messageID = std::string(fields.at(4));
  row.references = std::string(fields.at(5));
  row.bytes = parsed ? parsed->bytes : 0;
  row.lines = parsed ? parsed->lines : 0;

  const auto counters = SubjectParser::counters(row.subject);
  const auto partIndex = SubjectParser::partCounterIndex(row.subject, counters);
  if (partIndex) {
    row.part = static_cast<std::uint32_t>(counters[*partIndex].n);
    row.partTotal = static_cast<std::uint32_t>(counters[*partIndex].total);
  }
  if (const auto file = SubjectParser::fileCounter(counters, partIndex)) {
    row.setPart = static_cast<std::uint32_t>(file->no);
    row.setTotal = static_cast<std::uint32_t>(file->total);
  }
  row.kind = static_cast<std::uint8_t>(row.partTotal > 1 ? ArchiveKind::part : ArchiveKind::file);
  const std::int64_t perSet = std::max<std::int64_t>(stream.partsPerFile, 1) * std::max<std::int64_t>(stream.filesPerSet, 1);
  row.setRef = (number - stream.base) % perSet;
  const auto name = SubjectParser::fileName(row.subject, counters);
  switch (FileKinds::of(name)) {
    case FileKind::archive: row.flags.insert(ArchiveFlags::archive); break;
    case FileKind::par2: row.flags.insert(ArchiveFlags::par2); break;
    case FileKind::picture: row.flags.insert(ArchiveFlags::picture); break;
    default: break;
  }
  row.flags.insert(ArchiveFlags::complete);
  return row;
}

// The rows of numbers first ... first + count - 1 of the stream.
inline std::vector<ArchiveRow> syntheticRows(const testsupport::SyntheticStream& stream, std::int64_t first,
                                             std::int64_t count) {
  std::vector<ArchiveRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t n = first; n < first + count; ++n) rows.push_back(syntheticRow(stream, n));
  return rows;
}

// A stream shaped like a busy binary group: 40-part files, 12 files a set, a post every
// two seconds.
inline testsupport::SyntheticStream busyStream(std::int64_t count = 1'000'000) {
  testsupport::SyntheticStream stream;
  stream.name = "alt.binaries.test.archive";
  stream.base = 1;
  stream.count = count;
  stream.partsPerFile = 40;
  stream.filesPerSet = 12;
  stream.startDate = 1'700'000'000;
  return stream;
}

}  // namespace plimsa::test
