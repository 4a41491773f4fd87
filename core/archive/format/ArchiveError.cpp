/*
 * Makes every archive error through one private constructor, which has sentenceFor() turn kind,
 * text and number into the what() sentence once, so the accessors only hand back stored values.
 */
#include "core/archive/format/ArchiveError.h"

#include <cerrno>

#include "core/base/SystemErrorText.h"
#include "core/base/text/Decimal.h"

namespace plimsa {

// The base is initialised before the members, so the sentence is built while `text` is still
// whole; only then is it moved into text_.
ArchiveError::ArchiveError(Kind kind, std::string text, std::int64_t number)
    : Error(sentenceFor(kind, text, number)), kind_(kind), text_(std::move(text)), number_(number) {}

ArchiveError ArchiveError::fromErrno(int code, std::string text) {
  // The text is dropped here: a full disk gives the same sentence whatever the operation was.
  if (code == ENOSPC || code == EDQUOT) return diskFull();
  return io(code, std::move(text));
}

ArchiveError ArchiveError::readOnly() { return io(EPERM, "the archive was opened for reading"); }

std::string ArchiveError::sentenceFor(Kind kind, const std::string& text, std::int64_t number) {
  switch (kind) {
    case Kind::damaged: return "archive damaged: " + text;
    case Kind::newerFormat: return "made by a newer Plimsa (format " + decimal(number) + ")";
    case Kind::badRows: return "rows not storable: " + text;
    case Kind::io: return text + ": " + systemErrorText(static_cast<int>(number));
    case Kind::wrongArchive: return "not this group's archive: " + text;
    case Kind::busy: return "in use: " + text;
    case Kind::diskFull: return "the disk is full";
    case Kind::codecUnavailable:
      return "codec not available: the archive holds columns compressed with codec " + decimal(number) +
             ", which this computer cannot read";
  }
  // Reached only by a Kind value outside the enumerators.
  return text;
}

}  // namespace plimsa
