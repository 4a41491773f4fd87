/*
 * Works out the contents of one cell of the set list from a row, a column and the context. The
 * fill function first settles rows whose record is absent, then hands each column to a helper for
 * sets or for files, or builds the cell in place. The column table ties column positions to sort
 * keys, so a header click and the current sort can be translated both ways. Nothing is kept
 * between calls apart from that constant table.
 */
#include "ui/views/center/BrowserCells.h"

#include <algorithm>

#include "core/base/text/Decimal.h"
#include "core/db/LibraryRows.h"
#include "core/db/SetRecords.h"
#include "core/headers/PosterParts.h"
#include "ui/model/base/ShownText.h"
#include "ui/model/base/Words.h"

namespace plimsa::ui {

namespace BrowserColumns {

// The table's order must match both the enumeration and the positions used by callers, since the
// column number is the index. Out-of-range numbers are clamped: -1 answers for Name, 9 for Date. A
// null sort key marks a column that does not sort.
const BrowserColumnInfo& at(int column) {
  static const BrowserColumnInfo columns[count] = {
      {BrowserColumn::name, "name", "Name", 240, 96, "name", true},
      {BrowserColumn::files, "files", "Files / Parts", 84, 62, nullptr, false},
      {BrowserColumn::size, "size", "Size", 72, 52, "size", false},
      {BrowserColumn::complete, "complete", "Complete", 100, 64, "complete", false},
      {BrowserColumn::poster, "poster", "Poster", 104, 52, "poster", true},
      {BrowserColumn::date, "date", "Date", 124, 116, "date", false},
  };
  return columns[std::clamp(column, 0, count - 1)];
}

const char* keyOf(SetSort sort) {
  switch (sort) {
    case SetSort::name: return "name";
    case SetSort::size: return "size";
    case SetSort::posterName:
    case SetSort::posterEmail: return "poster";
    case SetSort::completeness: return "complete";
    case SetSort::date: break;
  }
  return "date";
}

// Searches the table for the key of the sort, so both poster sorts lead to column 4. The key is
// held as a string view to compare the characters rather than the pointers. Without a match the
// last column, Date, is the answer.
int ofSort(SetSort sort) {
  const std::string_view key = keyOf(sort);
  for (int column = 0; column < count; ++column) {
    if (at(column).sortKey && key == at(column).sortKey) return column;
  }
  return count - 1;
}

}  // namespace BrowserColumns

namespace BrowserCells {
namespace {

// The whole must not be zero; both callers check for at least 1 first.
double cellShare(std::int64_t part, std::int64_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

// The most of a poster's beginning and of its end that is split into name and address: a
// cell shows a few dozen characters, and a poster of tens of thousands would cost each row
// as much as the whole list.
constexpr std::size_t posterPart = 256;

// A poster above 512 bytes is cut to its first and last 256 around an ellipsis before parsing, so
// an address at the end survives: 10,000 bytes become 517. Sorting by address shows the address;
// every other sort shows the name.
std::string posterText(const std::string& poster, SetSort sort) {
  std::string shortened;
  if (poster.size() > 2 * posterPart) {
    shortened = poster.substr(0, posterPart) + " \u2026 " + poster.substr(poster.size() - posterPart);
  }
  const auto parts = PosterParts::parse(shortened.empty() ? poster : shortened);
  return ShownText::line(sort == SetSort::posterEmail ? parts.email : parts.name);
}

// The set's tool tip around its name as shown.
std::string toolTipOf(const SetRow& set, std::string shownName) {
  if (const auto mark = Words::goneMark(set)) return shownName + "\n" + *mark + ". " + Words::goneHelp();
  return shownName;
}

// The fraction multiplies the share of parts by the share of files: 90 of 100 parts in 8 of 10
// files gives 0.9 × 0.8 = 0.72. Without known parts or files it stays 0, which is still a value,
// unlike the absent fraction of other columns.
CellFill setCompleteness(const SetRow& set) {
  CellFill fill;
  // The larger count is the divisor, so the share of files cannot pass 1 when more files were seen
  // than announced.
  const std::int64_t files = std::max(set.filesSeen, set.fileTotal);
  double fraction = 0;
  if (set.partsTotal >= 1 && files >= 1) {
    fraction = std::min(1.0, cellShare(set.partsSeen, set.partsTotal) * cellShare(set.filesSeen, files));
  }
  fill.fraction = fraction;
  // Judged by file counts, not by the fraction: at least one file seen, every seen file complete,
  // and no announced file absent.
  fill.complete = set.filesSeen > 0 && set.filesComplete == set.filesSeen && set.filesSeen >= set.fileTotal;
  return fill;
}

// A bad part counts as seen but blocks completeness: 50 of 50 parts with one bad fills the
// fraction to 1.0 and still leaves complete false.
CellFill fileCompleteness(const FileRow& file) {
  CellFill fill;
  fill.fraction = file.totalParts >= 1 ? std::min(1.0, cellShare(file.partsSeen, file.totalParts)) : 0.0;
  fill.complete = file.partsSeen >= file.totalParts && file.partsBad == 0;
  return fill;
}

// A top-level row of two or more posts shows its title's file summary, and the gone mark is not
// consulted. Any other row shows the mark in place of the count if it has one.
CellFill setFiles(const SetRow& set, bool setRow) {
  CellFill fill;
  if (setRow && set.posts >= 2) {
    fill.text = Words::titleFiles(set);
    if (set.filesSeen < set.fileTotal) fill.tone = CellFill::Tone::orange;
    return fill;
  }
  if (const auto mark = Words::goneMark(set)) {
    fill.text = *mark;
    fill.tone = plimsa::isGone(set) ? CellFill::Tone::red : CellFill::Tone::orange;
    return fill;
  }
  // With no announced total the seen count serves for both: 4 seen of 0 reads "4 of 4".
  fill.text = decimal(set.filesSeen) + " of " + decimal(std::max(set.fileTotal, set.filesSeen));
  if (set.filesSeen < set.fileTotal) fill.tone = CellFill::Tone::orange;
  return fill;
}

// Serves top-level sets and the posts beneath a title. A post is indented by 22 and its tool tip
// is the bare name, without the gone explanation.
CellFill nameOfSet(const SetRow& set, bool topLevel, bool expanded) {
  CellFill fill;
  fill.text = ShownText::line(set.name);
  fill.symbol = setSymbol(set, topLevel);
  fill.medium = true;
  fill.toolTip = topLevel ? toolTipOf(set, fill.text) : fill.text;
  fill.indent = topLevel ? 0 : 22;
  fill.disclosure = expanded ? CellFill::Disclosure::open : CellFill::Disclosure::closed;
  fill.accessibleText = fill.text + (expanded ? ", set, opened" : ", set");
  fill.accessibleHelp = expanded ? "Hide the files of this set" : "Show the files of this set";
  return fill;
}

}  // namespace

std::string kindSymbol(FileKind kind) {
  switch (kind) {
    case FileKind::picture: return "photo";
    case FileKind::archive: return "archivebox";
    case FileKind::par2: return "cross.case";
    case FileKind::audio: return "music.note";
    case FileKind::video: return "film";
    case FileKind::text: return "doc.text";
    case FileKind::other: break;
  }
  return "doc";
}

// The order matters: a gone set shows the cross whatever its kind, and only then can a top-level
// archive with repair files get its own symbol.
std::string setSymbol(const SetRow& set, bool topLevel) {
  if (plimsa::isGone(set)) return "xmark.circle";
  if (topLevel && set.kind == FileKind::archive && set.par2Files >= 1) return "shippingbox";
  return kindSymbol(set.kind);
}

std::string setToolTip(const SetRow& set) { return toolTipOf(set, ShownText::line(set.name)); }

std::string sizeText(std::int64_t bytes) { return byteCountText(approximateFileBytes(bytes)); }

CellFill fill(const BrowserRow& row, BrowserColumn column, const CellContext& context) {
  const bool isSet = row.kind == BrowserRow::Kind::set;
  const bool isFile = row.kind == BrowserRow::Kind::file;
  // A set whose page has not come yet, or a row without its record: a placeholder.
  if ((isSet || row.kind == BrowserRow::Kind::post) && !row.set) {
    CellFill fill;
    if (column == BrowserColumn::name) {
      fill.text = "\u2026";
      fill.symbol = "ellipsis";
      // A top-level set still loading, never a file of the set above it.
      fill.accessibleText = fill.text + ", set";
    }
    return fill;
  }
  if (isFile && !row.file) return {};
  switch (column) {
    case BrowserColumn::name: {
      if (!isFile) return nameOfSet(*row.set, isSet, row.expanded);
      const FileRow& file = *row.file;
      CellFill fill;
      fill.text = ShownText::line(file.name);
      fill.symbol = kindSymbol(file.kind);
      fill.toolTip = ShownText::line(file.subject);
      // One step deeper than the parent: a file sits at 22 under a top-level set, and at 44 under
      // a post that is itself at 22.
      fill.indent = context.underTitle ? 44 : 22;
      fill.accessibleText = fill.text + ", file in the set above";
      return fill;
    }
    case BrowserColumn::files: {
      if (!isFile) return setFiles(*row.set, isSet);
      const FileRow& file = *row.file;
      CellFill fill;
      fill.text = decimal(file.partsSeen) + "/" + decimal(file.totalParts) + " parts";
      // Missing parts turn a file red, while missing files turn a set only orange.
      fill.tone = file.partsSeen < file.totalParts ? CellFill::Tone::red : CellFill::Tone::secondary;
      return fill;
    }
    case BrowserColumn::size: {
      CellFill fill;
      fill.text = sizeText(isFile ? row.file->bytes : row.set->bytes);
      fill.alignRight = true;
      return fill;
    }
    case BrowserColumn::complete: return isFile ? fileCompleteness(*row.file) : setCompleteness(*row.set);
    case BrowserColumn::poster: {
      CellFill fill;
      fill.text = posterText(isFile ? row.file->poster : row.set->poster, context.sort);
      // The column gives way where the list is narrow: the whole name is the cell's tip.
      if (!fill.text.empty()) fill.toolTip = fill.text;
      if (isFile) fill.tone = CellFill::Tone::secondary;
      return fill;
    }
    case BrowserColumn::date: {
      CellFill fill;
      // The current time, calendar and locale come from the context instead of the system, so
      // equal inputs give equal text.
      fill.text = shortDateText(isFile ? row.file->dateMax : row.set->dateMax, context.now, context.calendar,
                                context.locale);
      if (isFile) fill.tone = CellFill::Tone::secondary;
      return fill;
    }
  }
  return {};
}

}  // namespace BrowserCells

}  // namespace plimsa::ui
