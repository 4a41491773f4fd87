/*
 * Groups the rows of one archived set into files and adds up what those files hold. Rows are
 * walked in article number order: each is keyed to a file, its message-id is checked, and it lands
 * in the file's segments or, when its part is already there, in the copies. Sizes, dates and
 * counts are worked out from the segments on each call, so copies do not enter them. The row
 * search is separate and needs rows already sorted by number.
 */
#include "core/archive/read/ArchivePost.h"

#include <set>
#include <unordered_map>

#include "core/base/text/Utf8.h"
#include "core/headers/FileKey.h"
#include "core/net/MessageID.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {

std::int64_t ArchivePostFile::bytes() const noexcept {
  std::int64_t sum = 0;
  // A negative stored size counts as 0, so it cannot lower the sum.
  for (const auto& s : segments) sum += std::max<std::int64_t>(s.bytes, 0);
  return sum;
}

std::int64_t ArchivePostFile::badParts() const noexcept {
  // Rows dropped for their message-id are in no list, so their count is the starting point for the
  // parts of unusable size.
  std::int64_t bad = badIDs;
  for (const auto& s : segments) {
    if (s.bytes < 1 || s.bytes > maxPartBytes) ++bad;
  }
  return bad;
}

std::vector<std::int64_t> ArchivePostFile::segmentDates() const {
  std::vector<std::int64_t> dates;
  for (const auto& s : segments) {
    if (s.date > 0) dates.push_back(s.date);
  }
  return dates;
}

std::int64_t ArchivePostFile::dateMin() const noexcept {
  std::int64_t least = 0;
  for (const auto& s : segments) {
    // A least of 0 means none found yet, so undated segments are skipped and a file without dates
    // gives 0.
    if (s.date > 0 && (least == 0 || s.date < least)) least = s.date;
  }
  return least;
}

std::int64_t ArchivePostFile::dateMax() const noexcept {
  std::int64_t most = 0;
  for (const auto& s : segments) {
    if (s.date > 0 && s.date > most) most = s.date;
  }
  return most;
}

std::int64_t ArchivePost::segmentCount() const noexcept {
  std::int64_t n = 0;
  for (const auto& f : files) n += static_cast<std::int64_t>(f.segments.size());
  return n;
}

std::int64_t ArchivePost::missingIDs() const noexcept {
  std::int64_t n = 0;
  for (const auto& f : files) {
    for (const auto& s : f.segments) {
      if (s.messageID.empty()) ++n;
    }
  }
  return n;
}

std::size_t firstRowIndex(std::int64_t number, std::span<const ArchiveRow> rows) noexcept {
  std::size_t lo = 0, hi = rows.size();
  // The answer stays within lo..hi. With numbers 10, 20, 30, a search for 20 gives 1, for 25 gives
  // 2 and for 31 gives 3, which is the size.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (rows[mid].number < number) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::vector<ArchivePostFile> assembleArchivePostFiles(std::vector<ArchiveRow> rows) {
  // Number order decides which of several rows of one part becomes the segment: the lowest number
  // with an acceptable id.
  std::stable_sort(rows.begin(), rows.end(), [](const ArchiveRow& a, const ArchiveRow& b) { return a.number < b.number; });
  std::vector<ArchivePostFile> files;
  std::vector<std::set<std::int64_t>> partsOf;
  std::unordered_map<std::uint64_t, std::size_t> byKey;
  for (const ArchiveRow& row : rows) {
    const std::int64_t total = row.partTotal > 1 ? row.partTotal : 1;
    const std::string_view subject = row.subject;
    const auto counters = SubjectParser::counters(subject);
    std::optional<std::size_t> partCounter;
    if (row.kind == static_cast<std::uint8_t>(ArchiveKind::part)) {
      partCounter = SubjectParser::partCounterIndex(subject, counters);
    }
    std::uint64_t key = 0;
    std::int64_t part = 1;
    // Only a part row with a recognised counter can share a file by its subject; another row is
    // keyed by its own article number, as part 1.
    if (partCounter) {
      key = FileKey::hashBytes(subject, counters[*partCounter], row.from, total);
      part = row.part;
    } else {
      key = static_cast<std::uint64_t>(row.number);
    }

    auto found = byKey.find(key);
    if (found == byKey.end()) {
      ArchivePostFile file;
      // The first row of a key describes the file; later rows add only segments, copies or bad
      // ids.
      const ArchiveSubjectName name = archiveSubjectName(subject, &counters);
      file.name = name.name;
      file.kind = name.kind;
      file.subject = partCounter ? SubjectParser::subjectTemplate(subject, counters[*partCounter]) : archiveCleanText(subject);
      file.poster = archiveCleanText(row.from);
      file.fileNo = row.setPart;
      file.totalParts = total;
      file.keyHash = key;
      files.push_back(std::move(file));
      partsOf.emplace_back();
      found = byKey.emplace(key, files.size() - 1).first;
    }
    ArchivePostFile& file = files[found->second];

    std::string messageID;
    if (!row.messageID.empty()) {
      auto normalized = MessageID::normalize(repairUtf8(row.messageID));
      if (!normalized) {
        // The part is not marked as present, so a later row of the same part can still become the
        // segment. The file itself stays, even when it ends up without segments.
        ++file.badIDs;
        continue;
      }
      messageID = std::move(*normalized);
    }
    ArchiveSegment segment{part,  row.number, std::move(messageID),
                           row.bytes, row.flags.contains(ArchiveFlags::unknownDate) ? 0 : row.date,
                           row.subject, row.from};
    if (partsOf[found->second].insert(part).second) {
      file.segments.push_back(std::move(segment));
    } else {
      file.copies.push_back(std::move(segment));
    }
  }
  for (auto& file : files) {
    // Parts may have been posted out of order, so number order need not be part order.
    std::stable_sort(file.segments.begin(), file.segments.end(),
                     [](const ArchiveSegment& a, const ArchiveSegment& b) { return a.part < b.part; });
  }
  std::stable_sort(files.begin(), files.end(), [](const ArchivePostFile& a, const ArchivePostFile& b) {
    return a.fileNo != b.fileNo ? a.fileNo < b.fileNo : a.name < b.name;
  });
  return files;
}

}  // namespace plimsa
