/*
 * Turns a listed archive row into the SetRow the library shows, and packs its group and article
 * number into one negative set ID that can be unpacked again. Names come from the raw subject
 * bytes, repaired and cleaned on the way out. Counts come from the set's totals when the row has
 * them, and otherwise from the row's own flags.
 */
#include "core/archive/read/ArchiveListRow.h"

#include <algorithm>

#include "core/base/text/Utf8.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {
namespace {

constexpr std::uint64_t kNumberMask = (std::uint64_t{1} << ArchiveListRow::numberBits) - 1;
constexpr std::uint64_t kGroupLimit = std::uint64_t{1} << ArchiveListRow::groupBits;
constexpr std::uint64_t kTopBits = std::uint64_t{3} << 62;

}  // namespace

std::string archiveCleanText(std::string_view bytes) { return HeaderDecoding::clean(repairUtf8(bytes)); }

std::string archiveHeaderText(std::string_view bytes) {
  std::string text = repairUtf8(bytes);
  // Decoding comes before cleaning, so that whatever the encoded words unpack to is cleaned as
  // well.
  if (text.find("=?") != std::string::npos) text = HeaderDecoding::decodeRFC2047(text);
  return HeaderDecoding::clean(std::move(text));
}

std::int64_t ArchiveListRow::setID(std::int64_t group, std::int64_t number) noexcept {
  const auto n = static_cast<std::uint64_t>(number);
  const auto g = static_cast<std::uint64_t>(group);
  // A negative input becomes a huge unsigned value and fails these checks too, so it cannot spill
  // into the other field's bits.
  if (n > kNumberMask || g >= kGroupLimit) return unopenable;
  // The complement makes packed values negative: group 0, number 5 packs to 5 and gives -6, and
  // archiveRef(-6) returns 5 again.
  return static_cast<std::int64_t>(~((g << numberBits) + n));
}

std::optional<ArchiveRef> ArchiveListRow::archiveRef(std::int64_t setID) noexcept {
  const auto id = static_cast<std::uint64_t>(setID);
  // A packed value below 2^62 has both top bits set once complemented; zero and positive IDs lack
  // the sign bit and give none.
  if ((id & kTopBits) != kTopBits) return std::nullopt;
  const std::uint64_t packed = ~id;
  return ArchiveRef{static_cast<std::int64_t>(packed >> numberBits), static_cast<std::int64_t>(packed & kNumberMask)};
}

std::optional<std::int64_t> ArchiveListRow::number(std::int64_t setID) noexcept {
  if (const auto ref = archiveRef(setID)) return ref->number;
  return std::nullopt;
}

// Both pointers are optional results of earlier parsing. A null pointer means not computed yet,
// while a nameSpan pointing to an empty optional means the search ran and found no name, so it is
// not repeated.
ArchiveSubjectName archiveSubjectName(std::string_view subject, const std::vector<SubjectParser::Counter>* counters,
                                      const std::optional<SubjectParser::NameRange>* nameSpan) {
  std::vector<SubjectParser::Counter> found;
  if (!counters) {
    found = SubjectParser::counters(subject);
    counters = &found;
  }
  std::optional<SubjectParser::NameRange> located;
  if (!nameSpan) {
    located = SubjectParser::fileNameRange(subject, *counters);
    nameSpan = &located;
  }
  if (!*nameSpan) return {archiveCleanText(subject), FileKind::other};
  const auto& span = **nameSpan;
  // The upper end is clamped first and the lower end to it, so the length cannot go below zero and
  // substr cannot throw on a range past the subject.
  const std::size_t upper = std::min(span.name.upper, subject.size());
  const std::size_t lower = std::min(span.name.lower, upper);
  std::string_view name = subject.substr(lower, upper - lower);
  // The size check keeps a name that is a single quote mark, which would otherwise count as both
  // the opening and the closing one.
  if (name.size() > 1 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  const std::size_t extUpper = std::min(span.ext.upper, subject.size());
  const std::size_t extLower = std::min(span.ext.lower, extUpper);
  return {archiveCleanText(name), FileKinds::ofExtension(subject.substr(extLower, extUpper - extLower))};
}

std::string ArchiveListRow::postName(std::string_view subject, const std::optional<std::string>& fileName,
                                     std::int64_t files) {
  std::string title = SubjectParser::postTitle(subject);
  if (!title.empty()) return title;
  std::string name = fileName ? *fileName : archiveSubjectName(subject).name;
  // A post of several files is named by the stem they share, a single file by its full name.
  return files <= 1 ? name : SubjectParser::fileStem(name);
}

SetRow ArchiveListRow::setRow(std::int64_t group) const {
  const std::string_view subject = row.subject;
  // Counters and name range are parsed once and passed to both the name and the title lookup
  // below.
  const auto counters = SubjectParser::counters(subject);
  const auto nameSpan = SubjectParser::fileNameRange(subject, counters);
  const ArchiveSubjectName subjectName = archiveSubjectName(subject, &counters, &nameSpan);
  std::string title = SubjectParser::postTitle(subject, &counters, &nameSpan);

  SetRow s;
  if (!title.empty()) {
    s.name = std::move(title);
  } else {
    s.name = row.setTotal < 2 ? subjectName.name : SubjectParser::fileStem(subjectName.name);
  }
  s.kind = subjectName.kind;
  const std::int64_t d = row.flags.contains(ArchiveFlags::unknownDate) ? 0 : row.date;
  // Without set totals the row stands for a set of one file, complete or not by its own flag.
  if (!set) {
    s.fileTotal = 1;
    s.filesSeen = 1;
    s.filesComplete = row.flags.contains(ArchiveFlags::complete) ? 1 : 0;
    s.par2Files = row.flags.contains(ArchiveFlags::par2) ? 1 : 0;
    s.archiveFiles = row.flags.contains(ArchiveFlags::archive) ? 1 : 0;
    s.bytes = std::max<std::int64_t>(row.bytes, 0);
    s.partsSeen = 1;
    s.partsTotal = 1;
    s.dateMin = s.dateMax = d;
  } else {
    const ArchiveSetAggregate& a = *set;
    // The larger count wins: a subject announcing 5 files with 7 found gives 7. Together with the
    // floors of 1 below, this keeps filesSeen from exceeding fileTotal.
    const std::int64_t total = std::max<std::int64_t>(row.setTotal, a.files);
    s.fileTotal = total < 2 ? 1 : total;
    s.filesSeen = a.files > 0 ? a.files : 1;
    s.filesComplete = a.completeFiles();
    s.par2Files = a.par2;
    s.archiveFiles = a.archives;
    s.bytes = a.bytes;
    s.partsSeen = a.partsSeen;
    s.partsTotal = std::max(a.partsTotal, a.partsSeen);
    // A high date of zero or less means the totals hold no usable date, so the row's own date
    // fills both ends, or 0 when that is unknown.
    if (a.dateHi > 0) {
      s.dateMin = a.dateLo;
      s.dateMax = a.dateHi;
    } else {
      s.dateMin = s.dateMax = d;
    }
  }
  s.id = setID(group, row.number);
  s.groupID = group;
  s.poster = archiveHeaderText(row.from);
  s.goneFiles = 0;
  s.goneParts = 0;
  s.deadFiles = 0;
  s.posts = 1;
  return s;
}

}  // namespace plimsa
