/*
 * Turns counts, byte sizes and file names into the finished English phrases that report how
 * checking and repairing went. Each function builds its text from its arguments alone and keeps no
 * state, so calls may come in any order. Counts go through number and byte sizes through size,
 * which keeps the digits independent of the locale. Where the wording depends on a count, exactly
 * 1 takes the singular and other values, 0 included, take the plural.
 */
#include "core/post/PostWords.h"

#include <algorithm>
#include <charconv>

namespace plimsa::PostWords {
namespace {

// to_chars writes no terminating zero, so the string is cut at the end pointer it returns. A value
// too long for the buffer gives "0" instead of a partial number; the largest 64-bit size in GB has
// ten digits before the point and fits easily.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::int64_t atLeastZero(std::int64_t n) { return std::max<std::int64_t>(n, 0); }

}  // namespace

std::string number(std::int64_t n) {
  // The lowest 64-bit value takes 20 characters with its sign, so 24 always suffice and the error
  // code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

std::string size(std::int64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr double kGiB = kMiB * 1024.0;
  const auto b = static_cast<double>(bytes);
  // The floor of 1 keeps small files from showing as 0 KB: 512 bytes are 0.5 KiB and give "1 KB".
  if (b < kMiB) return fixed(std::max(1.0, b / kKiB), 0) + " KB";
  if (b < kGiB) return fixed(b / kMiB, 0) + " MB";
  return fixed(b / kGiB, 1) + " GB";
}

std::string notEnoughBlocks(std::int64_t missing) {
  if (missing == 1) return "Repair is not possible: 1 more repair block is needed than this post has.";
  // A negative shortfall is worded as 0.
  return "Repair is not possible: " + number(atLeastZero(missing)) + " more repair blocks are needed than this post has.";
}

std::string repairTooLarge(std::int64_t blocks) {
  return "Too much is missing to repair this download: " + number(blocks) + " repair blocks would have to be worked out at once.";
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
  return number(blocks) + " repair blocks are needed";
}

std::string damagedNotCovered(std::int64_t files) {
  if (files == 1) return "1 file is damaged and the repair files do not cover it.";
  return number(files) + " files are damaged and the repair files do not cover them.";
}

std::string checkedSome(std::int64_t checked, std::int64_t listed) {
  // With 7 checked of 10 listed the text ends "the other 3 are not part of this download"; with 9
  // of 10 it is "the other is".
  const std::int64_t other = listed - checked;
  return "Checked " + number(checked) + " of the " + number(listed) + " files the repair set lists; the other " +
         (other == 1 ? std::string("is") : number(other) + " are") + " not part of this download";
}

std::string repairedNote(std::int64_t files) {
  if (files == 1) return "repaired 1 file";
  return "repaired " + number(files) + " files";
}

std::string renamedNote(std::int64_t files) {
  if (files == 1) return "gave 1 file its proper name";
  return "gave " + number(files) + " files their proper names";
}

std::string namesGivenNote(std::int64_t files) {
  if (files == 1) return "1 file was given the name the repair files list";
  return number(files) + " files were given the names the repair files list";
}

std::string folderRepairedNote(std::int64_t repaired, std::int64_t trashed, std::int64_t kept) {
  const std::string head = repairedNote(repaired);
  // This wording serves the two branches where all damaged files went the same way; the mixed case
  // counts each group itself.
  const std::string damaged = trashed + kept == 1 ? "the damaged one" : "the damaged ones";
  if (trashed >= 1 && kept == 0) return head + "; " + damaged + " " + (trashed == 1 ? "is" : "are") + " in the Trash";
  if (kept >= 1 && trashed == 0) {
    return head + "; " + damaged + " " + (kept == 1 ? "was" : "were") + " kept as \u201Cname (2)\u201D";
  }
  // For 2 repaired, 1 trashed and 1 kept: "repaired 2 files; 1 damaged one is in the Trash, 1 was
  // kept as" and the sample name.
  if (trashed >= 1 && kept >= 1) {
    return head + "; " + number(trashed) + " damaged " + (trashed == 1 ? "one is" : "ones are") + " in the Trash, " +
           number(kept) + " " + (kept == 1 ? "was" : "were") + " kept as \u201Cname (2)\u201D";
  }
  return head;
}

}  // namespace plimsa::PostWords
