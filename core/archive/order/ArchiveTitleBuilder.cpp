/*
 * Turns one listed post into the fixed-size record that title sorting and grouping work on, and
 * converts that record to and from its stored bytes. The totals come from the set aggregate when
 * there is one, otherwise from the post's own flags, size and date. Subject and poster are then
 * reduced to a grouping key and to integer words that compare like the leading bytes of the folded
 * text. Encoding and decoding mirror each other offset by offset, so a layout change has to be
 * made in both.
 */
#include "core/archive/order/ArchiveTitleBuilder.h"

#include <algorithm>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/order/ArchiveSortKey.h"
#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/order/LittleEndian.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/base/text/Utf8.h"
#include "core/headers/FileKey.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/headers/LikelyTitle.h"
#include "core/headers/PosterParts.h"
#include "core/headers/SubjectParser.h"

namespace plimsa {
namespace {

std::string foldedText(std::string_view text) {
  const auto bytes = ArchiveSortKey::folded(text);
  return {bytes.begin(), bytes.end()};
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0,
// and a negative count becomes 0.
std::uint32_t cappedU32(std::int64_t value) noexcept {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFF));
}

std::uint16_t cappedU16(std::int64_t value) noexcept {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
}

}  // namespace

std::uint64_t ArchiveTitleBuilder::ownKey(std::int64_t number) noexcept {
  // The sum is taken after the cast to unsigned, so overflow wraps by definition and negative
  // numbers are accepted too.
  std::uint64_t z = static_cast<std::uint64_t>(number) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z = z ^ (z >> 31);
  return z | 1;
}

// The first byte lands in the highest bits, so comparing two words as integers orders them like
// their bytes. "ab" at offset 0 gives 0x6162000000000000, and at offset 8 gives 0. The cast to
// std::uint8_t keeps bytes from 0x80 up from being sign-extended over the bytes before them.
std::uint64_t ArchiveTitleBuilder::keyWord(std::string_view bytes, std::size_t offset) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = offset; i < offset + 8; ++i) {
    word = (word << 8) | (i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0);
  }
  return word;
}

namespace {

// Takes a finished reading so that entry() can use one parse for both the key and the name.
std::string shownNameOf(const LikelyTitle::Reading& reading, std::string_view subject, std::uint32_t setTotal) {
  if (!reading.shown.empty()) return HeaderDecoding::clean(reading.shown);
  return ArchiveListRow::postName(subject, std::nullopt, setTotal);
}

}  // namespace

std::string ArchiveTitleBuilder::shownName(std::string_view subject, std::string_view poster, std::uint32_t setTotal) {
  return shownNameOf(LikelyTitle::read(subject, poster, true), subject, setTotal);
}

std::string ArchiveTitleBuilder::titleText(std::string_view subject, std::string_view poster, std::uint32_t setTotal) {
  return foldedText(shownName(subject, poster, setTotal));
}

ArchiveTitleBuilder::Entry ArchiveTitleBuilder::entry(std::int64_t number, std::uint32_t flags, std::int64_t date,
                                                      std::int64_t bytes, std::uint32_t setTotal,
                                                      const ArchiveSetAggregate* set, std::string_view subject,
                                                      std::string_view poster) {
  const ArchiveFlags rowFlags{flags};
  // With the unknownDate flag set, the passed date is ignored and 0 stands for it.
  const std::int64_t d = rowFlags.contains(ArchiveFlags::unknownDate) ? 0 : date;
  std::int64_t partsSeen = 1, partsTotal = 1, fileTotal = 1, filesSeen = 1, filesComplete = 0, par2 = 0, archives = 0;
  Entry out;
  out.number = number;
  // A post without an aggregate counts as one file of one part, and its flags decide whether that
  // file is complete, par2 or an archive.
  if (set == nullptr) {
    filesComplete = rowFlags.contains(ArchiveFlags::complete) ? 1 : 0;
    par2 = rowFlags.contains(ArchiveFlags::par2) ? 1 : 0;
    archives = rowFlags.contains(ArchiveFlags::archive) ? 1 : 0;
    out.bytes = std::max<std::int64_t>(bytes, 0);
    out.dateMin = out.dateMax = d;
  } else {
    partsSeen = set->partsSeen;
    // Keeps the total from falling below what was seen: 12 parts seen of a stated 10 gives 12 of
    // 12.
    partsTotal = std::max(set->partsSeen, set->partsTotal);
    filesSeen = std::max<std::int64_t>(set->files, 1);
    // Files seen, the total from the subject and 1 compete, so complete <= seen <= total holds.
    // With 3 files and a setTotal of 5 this gives 5; with no files and a setTotal of 0 it gives 1.
    fileTotal = std::max({set->files, static_cast<std::int64_t>(setTotal), std::int64_t{1}});
    filesComplete = std::min(set->completeFiles(), filesSeen);
    out.bytes = set->bytes;
    par2 = set->par2;
    archives = set->archives;
    // A dateHi below 1 means the aggregate has no usable range, so both ends fall back to the
    // post's own date.
    if (set->dateHi >= 1) {
      out.dateMin = set->dateLo;
      out.dateMax = set->dateHi;
    } else {
      out.dateMin = out.dateMax = d;
    }
  }
  out.partsSeen = partsSeen;
  out.partsTotal = partsTotal;
  // Capping comes after the comparisons above and preserves their order, since all three file
  // counts are clamped to the same range.
  out.fileTotal = cappedU32(fileTotal);
  out.filesSeen = cappedU32(filesSeen);
  out.filesComplete = cappedU32(filesComplete);
  out.par2 = cappedU16(par2);
  out.archives = cappedU16(archives);

  const auto reading = LikelyTitle::read(subject, poster, true);
  // A reading key of 0 means no title was found; the number-based key then stops such posts from
  // all grouping under 0.
  out.hash = reading.key != 0 ? reading.key : ownKey(number);
  const std::string title = foldedText(shownNameOf(reading, subject, setTotal));
  out.name0 = keyWord(title, 0);
  out.name1 = keyWord(title, 8);
  // When the reading has no shown text, these words equal name0 and name1, as both come from the
  // same postName call.
  const std::string own = foldedText(ArchiveListRow::postName(subject, std::nullopt, setTotal));
  out.own0 = keyWord(own, 0);
  out.own1 = keyWord(own, 8);

  const auto keys = PosterParts::keys(poster);
  // The 0x01 byte sorts below printable characters, so "Ann" comes before "Anna" whatever e-mail
  // follows. With equal names the e-mail decides, as far as the 32 bytes kept reach.
  const std::string nameString = keys.name + '\x01' + keys.email;
  const std::string emailString = keys.email + '\x01' + keys.name;
  out.pname0 = keyWord(nameString, 0);
  out.pname1 = keyWord(nameString, 8);
  out.pname2 = keyWord(nameString, 16);
  out.pname3 = keyWord(nameString, 24);
  // Hashing the whole name can still tell apart names that agree in their first 32 bytes, where
  // the four words are equal.
  out.pnameHash = FileKey::fnv1aAppend(FileKey::kOffsetBasis, keys.name);
  out.pemail0 = keyWord(emailString, 0);
  out.pemail1 = keyWord(emailString, 8);
  out.pemail2 = keyWord(emailString, 16);
  out.pemail3 = keyWord(emailString, 24);
  out.pemailHash = FileKey::fnv1aAppend(FileKey::kOffsetBasis, keys.email);
  return out;
}

std::uint64_t ArchiveTitleBuilder::markHash(std::span<const std::int64_t> mark) noexcept { return fnv1aHash64(mark); }

// Seven 8-byte fields fill bytes 0 to 55, three 4-byte counts reach 67 and two 2-byte counts reach
// 71. Changing a field's width moves every offset after it.
void ArchiveTitleBuilder::encode(const Entry& e, std::span<std::uint8_t, entrySize> out) noexcept {
  using LittleEndian::put;
  std::uint8_t* at = out.data();
  put(at + 0, e.hash);
  put(at + 8, e.number);
  put(at + 16, e.dateMin);
  put(at + 24, e.dateMax);
  put(at + 32, e.bytes);
  put(at + 40, e.partsSeen);
  put(at + 48, e.partsTotal);
  put(at + 56, e.fileTotal);
  put(at + 60, e.filesSeen);
  put(at + 64, e.filesComplete);
  put(at + 68, e.par2);
  put(at + 70, e.archives);
  const std::uint64_t words[] = {e.name0,  e.name1,   e.pname0,  e.pname1,  e.pname2,  e.pname3,
                                 e.pnameHash, e.pemail0, e.pemail1, e.pemail2, e.pemail3, e.pemailHash};
  // Twelve words from offset 72 end at 72 + 96 = 168, where own0 starts; own1 then ends at 184,
  // the entrySize.
  for (std::size_t i = 0; i < std::size(words); ++i) put(at + 72 + 8 * i, words[i]);
  put(at + 168, e.own0);
  put(at + 176, e.own1);
}

ArchiveTitleBuilder::Entry ArchiveTitleBuilder::decode(std::span<const std::uint8_t, entrySize> in) noexcept {
  using LittleEndian::read;
  const std::uint8_t* at = in.data();
  Entry e;
  e.hash = read<std::uint64_t>(at + 0);
  e.number = read<std::int64_t>(at + 8);
  e.dateMin = read<std::int64_t>(at + 16);
  e.dateMax = read<std::int64_t>(at + 24);
  e.bytes = read<std::int64_t>(at + 32);
  e.partsSeen = read<std::int64_t>(at + 40);
  e.partsTotal = read<std::int64_t>(at + 48);
  e.fileTotal = read<std::uint32_t>(at + 56);
  e.filesSeen = read<std::uint32_t>(at + 60);
  e.filesComplete = read<std::uint32_t>(at + 64);
  e.par2 = read<std::uint16_t>(at + 68);
  e.archives = read<std::uint16_t>(at + 70);
  // Pointers let the loop fill the fields in place; their order must match the array in encode(),
  // or values would silently land in the wrong fields.
  std::uint64_t* words[] = {&e.name0,  &e.name1,   &e.pname0,  &e.pname1,  &e.pname2,  &e.pname3,
                            &e.pnameHash, &e.pemail0, &e.pemail1, &e.pemail2, &e.pemail3, &e.pemailHash};
  for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = read<std::uint64_t>(at + 72 + 8 * i);
  e.own0 = read<std::uint64_t>(at + 168);
  e.own1 = read<std::uint64_t>(at + 176);
  return e;
}

}  // namespace plimsa
