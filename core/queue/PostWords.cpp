/*
 * Turns counts, byte sizes and names into the English texts shown for checking, repairing,
 * unpacking and joining. The functions keep no state, and many of them choose a singular wording
 * for exactly 1. Some results are full sentences; others are pieces with a small first letter and
 * no period, which sentence can trim, capitalise and join into one text. size supplies the amounts
 * in the two messages about disk room.
 */
#include "core/queue/PostWords.h"

#include <algorithm>

#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"

namespace plimsa::PostWords {
namespace {

// Keeps a negative count out of a sentence: -3 is shown as 0.
std::int64_t atLeastZero(std::int64_t n) { return std::max<std::int64_t>(n, 0); }

}  // namespace

std::string size(std::int64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr double kGiB = kMiB * 1024.0;
  const auto b = static_cast<double>(bytes);
  // The lower bound makes 0 bytes read "1 KB"; 12288 bytes read "12 KB".
  if (b < kMiB) return fixedDecimal(std::max(1.0, b / kKiB), 0) + " KB";
  if (b < kGiB) return fixedDecimal(b / kMiB, 0) + " MB";
  // One decimal is kept here: 1610612736 bytes are 1.5 GiB and read "1.5 GB".
  return fixedDecimal(b / kGiB, 1) + " GB";
}

std::string notEnoughBlocks(std::int64_t missing) {
  if (missing == 1) return "Repair is not possible: 1 more repair block is needed than this post has.";
  return "Repair is not possible: " + decimal(atLeastZero(missing)) + " more repair blocks are needed than this post has.";
}

std::string repairTooLarge(std::int64_t blocks) {
  return "Too much is missing to repair this download: " + decimal(blocks) + " repair blocks would have to be worked out at once.";
}

std::string noRoomToRepair(std::int64_t needed, std::int64_t free) {
  return "Not enough room on the disk to repair: " + size(needed) + " needed, " + size(free) + " free.";
}

std::string repairCannotWrite(const std::string& name) {
  return "The repaired copy of \u201C" + name + "\u201D could not be written. The damaged files were left as they were.";
}

std::string repairCannotRead(const std::string& name) {
  return "\u201C" + name + "\u201D could not be read, so nothing was repaired.";
}

std::string moreBlocksNeeded(std::int64_t blocks) {
  if (blocks == 1) return "1 repair block is needed";
  return decimal(blocks) + " repair blocks are needed";
}

std::string damagedNotCovered(std::int64_t files) {
  if (files == 1) return "1 file is damaged and the repair files do not cover it.";
  return decimal(files) + " files are damaged and the repair files do not cover them.";
}

std::string checkedSome(std::int64_t checked, std::int64_t listed) {
  // With 9 of 10 checked, other is 1 and the text ends "the other is not part of this download";
  // with 7 checked it says "the other 3 are".
  const std::int64_t other = listed - checked;
  return "Checked " + decimal(checked) + " of the " + decimal(listed) + " files the repair set lists; the other " +
         (other == 1 ? std::string("is") : decimal(other) + " are") + " not part of this download";
}

std::string repairedNote(std::int64_t files) {
  if (files == 1) return "repaired 1 file";
  return "repaired " + decimal(files) + " files";
}

std::string renamedNote(std::int64_t files) {
  if (files == 1) return "gave 1 file its proper name";
  return "gave " + decimal(files) + " files their proper names";
}

std::string namesGivenNote(std::int64_t files) {
  if (files == 1) return "1 file was given the name the repair files list";
  return decimal(files) + " files were given the names the repair files list";
}

// The wording follows which of trashed and kept is at least 1; repaired appears only in the head
// and need not equal their sum.
std::string folderRepairedNote(std::int64_t repaired, std::int64_t trashed, std::int64_t kept) {
  const std::string head = repairedNote(repaired);
  // Used when all the damaged files went the same way; the sum is then just the one count that is
  // not 0.
  const std::string damaged = trashed + kept == 1 ? "the damaged one" : "the damaged ones";
  if (trashed >= 1 && kept == 0) return head + "; " + damaged + " " + (trashed == 1 ? "is" : "are") + " in the Trash";
  if (kept >= 1 && trashed == 0) {
    return head + "; " + damaged + " " + (kept == 1 ? "was" : "were") + " kept as \u201Cname (2)\u201D";
  }
  // Both ways happened, so each gets its own number: 3 repaired, 1 trashed and 2 kept give
  // "repaired 3 files; 1 damaged one is in the Trash, 2 were kept as “name (2)”".
  if (trashed >= 1 && kept >= 1) {
    return head + "; " + decimal(trashed) + " damaged " + (trashed == 1 ? "one is" : "ones are") + " in the Trash, " +
           decimal(kept) + " " + (kept == 1 ? "was" : "were") + " kept as \u201Cname (2)\u201D";
  }
  // Neither count is above 0, so the note says only what was repaired.
  return head;
}

std::string damagedNoRepairFiles(std::int64_t files) {
  if (files == 1) return "1 file is damaged and there are no repair files.";
  return decimal(atLeastZero(files)) + " files are damaged and there are no repair files.";
}

std::string noticeFiles(std::int64_t files) {
  if (files == 1) return "1 file came as the server\u2019s notice instead of articles.";
  return decimal(atLeastZero(files)) + " files came as the server\u2019s notices instead of articles.";
}

std::string missingFiles(std::int64_t files) {
  if (files == 1) return "1 file is missing on the server.";
  return decimal(atLeastZero(files)) + " files are missing on the server.";
}

std::string notYEncFiles(std::int64_t files) {
  if (files == 1) return "1 file is not yEnc (uuencode is not supported yet).";
  return decimal(atLeastZero(files)) + " files are not yEnc (uuencode is not supported yet).";
}

std::string noRoomToUnpack(std::int64_t needed, std::int64_t free) {
  return "Not enough room on the disk to unpack: " + size(needed) + " needed, " + size(free) + " free.";
}

std::string keptWholeFiles(std::int64_t files, const std::string& folder) {
  const std::string head = files == 1 ? "The 1 whole file in it is" : "The " + decimal(files) + " whole files in it are";
  return head + " in \u201C" + folder + "\u201D. The archive files are kept.";
}

std::string incompleteFolder(const std::string& archive) { return archive + " (incomplete)"; }

std::string archiveIncomplete(std::int64_t part) {
  // Parts are counted from 1 in the text, so 0 or a negative number names part 1.
  return "The archive is not complete: part " + decimal(part < 2 ? 1 : part) + " is missing.";
}

std::string unpackedNote(const std::string& folder) { return "unpacked into \u201C" + folder + "\u201D"; }

std::string unpackedSeveralNote(std::int64_t archives) { return "unpacked " + decimal(archives) + " archives"; }

std::string joinedNote(const std::string& file) { return "joined into \u201C" + file + "\u201D"; }

std::optional<std::string> sentence(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    std::size_t begin = 0;
    std::size_t end = piece.size();
    while (begin < end && (piece[begin] == ' ' || piece[begin] == '\t')) ++begin;
    while (end > begin && (piece[end - 1] == ' ' || piece[end - 1] == '\t')) --end;
    // A blank piece is dropped here, so the piece cut out below has at least one byte.
    if (begin == end) continue;
    std::string text = piece.substr(begin, end - begin);
    // i ends up behind the first character, which may take several bytes; upper-casing a single
    // byte would break a letter such as "é".
    std::size_t i = 0;
    unicode::nextCodePoint(text, i);
    text = unicode::toUpper(text.substr(0, i)) + text.substr(i);
    // Only the last byte is compared. A closing curly quote ends in another byte, so "unpacked
    // into “Films”" gets its period after the quote.
    const char last = text.back();
    if (last != '.' && last != '!' && last != '?') text += '.';
    if (!out.empty()) out += ' ';
    out += text;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace plimsa::PostWords
