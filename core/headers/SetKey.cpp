/*
 * Works out the texts by which a file finds the set it belongs to and under which others find that
 * set. Names are reduced step by step: par2BaseName and archiveBaseName cut volume and repair
 * endings, seriesSplit takes the member number out, and foldWords gives the form used for
 * comparing. make picks a primary key and an alias from these and has KeyBuilder fill the lookups
 * and registers, while keys parses a stored subject template again and ends in make too. No state
 * is kept between calls, so equal input gives equal keys; changing a folding rule or a prefix
 * letter changes the texts that later files are matched by.
 */
#include "core/headers/SetKey.h"

#include <algorithm>
#include <array>

#include "core/base/text/Decimal.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/ByteText.h"
#include "core/headers/SubjectParser.h"

namespace plimsa::SetKey {
namespace {

using Byte = std::uint8_t;

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isSeparator(char c) noexcept { return c == ' ' || c == '#' || c == '-' || c == '.' || c == '_'; }

// Folds only `s`, so `suffix` has to be passed in lower case or it can't match.
bool endsWithFolded(std::string_view s, std::string_view suffix) noexcept {
  if (s.size() < suffix.size()) return false;
  const auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (bytetext::lowerAscii(tail[i]) != suffix[i]) return false;
  }
  return true;
}

std::size_t trailingDigits(std::string_view s) noexcept {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[s.size() - 1 - n])) ++n;
  return n;
}

bool isAsciiText(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<Byte>(c) < 0x80; });
}

// Plain ASCII takes the cheap byte-wise path, and only text with a byte of 0x80 or above pays for
// the Unicode one.
std::string lowerText(std::string_view text) {
  if (isAsciiText(text)) {
    return bytetext::lowerAscii(text);
  }
  return unicode::toLower(text);
}

std::string_view trimTrailingSeparators(std::string_view s) noexcept {
  while (!s.empty() && isSeparator(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimSeparators(std::string_view s) noexcept {
  while (!s.empty() && isSeparator(s.front())) s.remove_prefix(1);
  return trimTrailingSeparators(s);
}

// The separators keep the fields apart: poster "ab" with text "c" gives another key than poster
// "a" with text "bc". The prefix letter keeps equal texts of different origin from meeting.
std::string keyText(char prefix, std::string_view poster, std::string_view text) {
  std::string out;
  out.reserve(poster.size() + text.size() + 5);
  out += prefix;
  out += kUnitSeparator;
  out += poster;
  out += kUnitSeparator;
  out += text;
  return out;
}

// Expects the extension in lower case and without its dot. For these types series keeps the
// extension as a marker in the key, so a numbered run of pdf files stays apart from the same run
// as epub.
bool isSeriesExtension(std::string_view ext) noexcept {
  static constexpr std::array<std::string_view, 14> kSeries = {"pdf", "epub", "mobi", "azw3", "cbz", "cbr", "djvu",
                                                               "txt", "doc",  "docx", "rtf",  "srt", "sub", "idx"};
  return std::find(kSeries.begin(), kSeries.end(), ext) != kSeries.end();
}

// Holds a view and a reference, so poster and keys have to outlive it. Lookups and registers keep
// the order in which they are added.
struct KeyBuilder {
  std::string_view poster;
  Keys& keys;

  void lookup(char prefix, std::string_view text, Rule rule, std::optional<Series> reading = std::nullopt) {
    keys.lookups.push_back({keyText(prefix, poster, text), rule, std::move(reading)});
  }
  void enter(char prefix, std::string_view text) { keys.registers.push_back(keyText(prefix, poster, text)); }

  // Used when the subject says more than the file name. The file enters its texts under 'K' only,
  // while a file keyed by its name enters its series under 'N'; looking up 'N' as well is what
  // lets the two sorts find each other. The series key is skipped when it equals the subject,
  // which would only repeat the entry.
  void subjectKeys(const std::string& cs, std::string_view fileName) {
    const auto sr = series(fileName);
    lookup('K', cs, Rule::companionsOnly);
    lookup('N', cs, Rule::companionsOnly);
    enter('K', cs);
    if (sr.key != cs) {
      lookup('N', sr.key, Rule::companionsOnly);
      enter('K', sr.key);
    }
  }

  // For "book 01.pdf" the series key is "book" plus the pdf marker, the bare key is "book" and the
  // stem "book 01". The series is looked up and entered under 'N', the bare key is looked up under
  // 'N' but entered under 'K', and the stem is only looked up.
  void nameKeys(std::string_view text) {
    const auto sr = series(text);
    lookup('N', sr.key, Rule::series, sr);
    enter('N', sr.key);
    if (sr.bare) {
      lookup('N', *sr.bare, Rule::companionsOnly);
      enter('K', *sr.bare);
    }
    // The stem counts only where it differs from the keys handled above. A numbered member's stem
    // names that one member rather than the series, so it isn't entered.
    if (sr.stem != sr.key && (!sr.bare || sr.stem != *sr.bare)) {
      lookup('N', sr.stem, Rule::companionsOnly);
      if (!sr.numbered) enter('K', sr.stem);
    }
  }
};

}  // namespace

// The separators are ASCII, so collapsing them before the UTF-8 check can't cut a character in
// two. Dots stay, hence "a.b" and "a b" fold to different texts.
std::string foldWords(std::string_view bytes) {
  auto folded = bytetext::collapseRuns(bytes, [](char c) { return c == ' ' || c == '\t' || c == '-' || c == '_'; });
  if (!isValidUtf8(folded)) folded = repairUtf8(folded);
  if (!isAsciiText(folded)) return unicode::toLower(folded);
  for (auto& c : folded) c = bytetext::lowerAscii(c);
  return folded;
}

// "a.vol03+04.par2" loses ".par2", then "04", "+", "03" and ".vol", leaving "a". When any piece of
// that pattern is absent, only ".par2" is cut. The result can be empty, which baseName checks for.
std::optional<std::string> par2BaseName(std::string_view name) {
  if (!endsWithFolded(name, ".par2")) return std::nullopt;
  const auto rest = name.substr(0, name.size() - 5);
  auto r = rest.substr(0, rest.size() - trailingDigits(rest));
  if (r.size() < rest.size() && !r.empty() && r.back() == '+') {
    r.remove_suffix(1);
    const auto digits = trailingDigits(r);
    const auto before = r.substr(0, r.size() - digits);
    if (digits > 0 && endsWithFolded(before, ".vol")) return std::string(before.substr(0, before.size() - 4));
  }
  return std::string(rest);
}

// "x.part01.rar", "x.r00", "x.7z.001" and "x.001" all give "x", so the volumes of one archive
// share a base name. Matching ignores ASCII case.
std::optional<std::string> archiveBaseName(std::string_view name) {
  if (endsWithFolded(name, ".rar")) {
    auto rest = name.substr(0, name.size() - 4);
    const auto digits = trailingDigits(rest);
    const auto before = rest.substr(0, rest.size() - digits);
    if (digits > 0 && endsWithFolded(before, ".part")) rest = before.substr(0, before.size() - 5);
    return std::string(rest);
  }
  for (const std::string_view companion : {".sfv", ".nfo", ".nzb", ".zip"}) {
    if (endsWithFolded(name, companion)) return std::string(name.substr(0, name.size() - companion.size()));
  }
  if (endsWithFolded(name, ".7z")) return std::string(name.substr(0, name.size() - 3));
  const auto digits = trailingDigits(name);
  // The whole run of digits at the end is counted, so a name ending in a year such as "trip.2023"
  // has four and is no volume.
  if (digits != 2 && digits != 3) return std::nullopt;
  auto rest = name.substr(0, name.size() - digits);
  if (digits == 3 && !rest.empty() && rest.back() == '.') {
    rest.remove_suffix(1);
    if (endsWithFolded(rest, ".7z")) rest.remove_suffix(3);
    else if (endsWithFolded(rest, ".zip")) rest.remove_suffix(4);
    return std::string(rest);
  }
  if (endsWithFolded(rest, ".r")) return std::string(rest.substr(0, rest.size() - 2));
  return std::nullopt;
}

// The par2 ending goes first, because a repair file can be named after a volume:
// "x.part1.rar.vol0+1.par2" becomes "x.part1.rar" and then "x". An empty result is ignored, so a
// file called just ".rar" keeps its name and isn't counted as family.
BaseName baseName(std::string_view fileName) {
  std::string current(fileName);
  bool family = false;
  if (auto par2 = par2BaseName(current); par2 && !par2->empty()) {
    current = std::move(*par2);
    family = true;
  }
  if (auto archive = archiveBaseName(current); archive && !archive->empty()) {
    current = std::move(*archive);
    family = true;
  }
  return {repairUtf8(current), family};
}

// Takes the number out of a name so that its neighbours in a run give the same key. A number at
// the end is tried first, bare or in brackets: "photo (12)" gives "photo". If the bracket doesn't
// close right after the digits, or there are more than nine of them, the search inside the name
// below decides.
std::optional<Split> seriesSplit(std::string_view name) {
  std::string_view rest = name;
  char opener = 0;
  if (!rest.empty() && (rest.back() == ')' || rest.back() == ']')) {
    opener = rest.back() == ')' ? '(' : '[';
    rest.remove_suffix(1);
  }
  const auto digits = trailingDigits(rest);
  if (digits > 0 && digits <= 9) {
    auto prefix = rest.substr(0, rest.size() - digits);
    bool ok = true;
    if (opener != 0) {
      ok = !prefix.empty() && prefix.back() == opener;
      if (ok) prefix.remove_suffix(1);
    }
    if (ok) {
      prefix = trimTrailingSeparators(prefix);
      if (prefix.empty()) {
        // Nothing but a number is left, so its width becomes the key: "0012" and "0013" both give
        // "#4", while "12" gives "#2".
        return Split{"#" + decimal(digits), ""};
      }
      return Split{foldWords(prefix), repairUtf8(prefix)};
    }
  }
  // The number stands inside the name: the last run of digits.
  std::size_t end = name.size();
  while (end > 0 && !isDigit(name[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t start = end;
  while (start > 0 && isDigit(name[start - 1])) --start;
  // The last run of digits counts as a member number only if it has at most nine digits and at
  // most 12 bytes follow it. "img_12_small" passes, with six bytes after the number.
  if (end - start > 9 || name.size() - end > 12) return std::nullopt;
  const auto prefix = trimTrailingSeparators(name.substr(0, start));
  const auto suffix = trimSeparators(name.substr(end));
  std::string readable = repairUtf8(prefix);
  if (!suffix.empty()) {
    if (!readable.empty()) readable += ' ';
    readable += repairUtf8(suffix);
  }
  std::string key = foldWords(prefix);
  // The separator marks where the number stood, so "a 1 b" doesn't get the same key as a plain "a
  // b".
  key += kRecordSeparator;
  key += foldWords(suffix);
  return Split{std::move(key), std::move(readable)};
}

// Pictures and audio lose number and extension, the types in isSeriesExtension lose both but keep
// a marker, and video loses its extension in the stem alone, its key staying the whole folded
// name. The last part of the name is read as an extension if it is one to five bytes long and its
// dot isn't the first character.
Series series(std::string_view name) {
  Series sr;
  sr.member = foldWords(name);
  std::string_view rest = name;
  std::string marker;
  bool numbered = false;
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 5) {
    const auto kind = FileKinds::of(repairUtf8(name));
    const auto ext = lowerText(repairUtf8(name.substr(dot + 1)));
    if (kind == FileKind::picture || kind == FileKind::audio) {
      rest = name.substr(0, dot);
      numbered = true;
    } else if (kind == FileKind::video) {
      rest = name.substr(0, dot);
    } else if (isSeriesExtension(ext)) {
      rest = name.substr(0, dot);
      marker = std::string(kRecordSeparator) + "." + ext;
      numbered = true;
    }
  }
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  sr.stem = foldWords(rest);
  if (!numbered) {
    sr.key = sr.member;
    sr.name = repairUtf8(name);
    return sr;
  }
  const auto split = seriesSplit(rest);
  const std::string base = split ? split->key : sr.stem;
  sr.key = base + marker;
  sr.name = split ? split->name : repairUtf8(rest);
  if (!marker.empty()) sr.bare = base;
  // Set by the type of file, not by a number having been found: "cover.jpg", read as a picture,
  // has no digits, takes its stem "cover" as key and is still marked numbered.
  sr.numbered = true;
  return sr;
}

// An archive family is keyed by its base name, a file without a cleaned subject by its file name,
// and the rest by the subject.
Keys make(std::string_view fileName, std::string_view poster, std::string_view cleanedSubject, std::int64_t fileTotal) {
  Keys keys;
  KeyBuilder b{poster, keys};
  const auto base = baseName(fileName);
  std::optional<std::string> s;
  if (!cleanedSubject.empty() && fileTotal >= 1) {
    s = keyText('S', poster, lowerText(cleanedSubject) + std::string(kUnitSeparator) + decimal(fileTotal));
  }
  std::optional<std::string> cs;
  if (!cleanedSubject.empty()) {
    cs = foldWords(cleanedSubject);
    // A subject that only repeats the end of the file name adds nothing, so it is dropped here and
    // the name alone supplies the series keys.
    if (foldWords(fileName).ends_with(*cs)) cs.reset();
  }
  if (base.archiveFamily) {
    keys.primary = keyText('A', poster, lowerText(base.baseName));
    // This is the same text a file keyed by subject and total takes as its primary, so the two can
    // meet through it.
    keys.alias = s;
    keys.displayName = base.baseName;
    keys.archiveFamily = true;
    // Archive volumes themselves get neither lookups nor registers. Only the rest of the family,
    // such as repair files, searches for sets to join.
    if (FileKinds::of(repairUtf8(fileName)) != FileKind::archive) {
      const auto sr = series(base.baseName);
      std::optional<std::string> sk;
      if (sr.numbered) {
        sk = sr.key;
      } else if (auto split = seriesSplit(base.baseName)) {
        sk = split->key;
      }
      // A series key equal to the whole folded name would only repeat the lookups for that name.
      if (sk && *sk == sr.member) sk.reset();
      if (cs) b.lookup('K', *cs, Rule::members);
      b.lookup('N', sr.member, Rule::members, Series{sr.member, base.baseName, sr.member, "", std::nullopt, false});
      if (sk) b.lookup('N', *sk, Rule::members);
      b.lookup('K', sr.member, Rule::members);
      if (sk) b.lookup('K', *sk, Rule::members);
      if (cs) b.enter('K', *cs);
      b.enter('N', sr.stem);
    }
  } else if (cleanedSubject.empty()) {
    keys.primary = keyText('F', poster, lowerText(repairUtf8(fileName)));
    keys.displayName = repairUtf8(fileName);
    // A subject of nothing but counters, the name and its size ("[02/14] - "name" yEnc
    // (1/1)") still numbers its files: the files of one poster's run of that many find each
    // other through the total, as files with a subject do through subject and total (and
    // as the archive's set runs do), while a set that is full or has the number already is
    // passed over.
    if (fileTotal >= 2) keys.alias = keyText('S', poster, std::string(kUnitSeparator) + decimal(fileTotal));
    b.nameKeys(fileName);
  } else {
    keys.primary = s ? *s : keyText('T', poster, lowerText(cleanedSubject));
    keys.displayName = std::string(cleanedSubject);
    if (cs) {
      b.subjectKeys(*cs, fileName);
    } else {
      b.nameKeys(cleanedSubject);
    }
  }
  keys.companionMark = std::string("C") + std::string(kUnitSeparator) + std::string(poster);
  // Registers are filled for an archive family only in the companion branch above, so the mark,
  // which is the same for all sets of one poster, is entered for companions alone.
  if (keys.archiveFamily && !keys.registers.empty()) keys.registers.push_back(keys.companionMark);
  return keys;
}

// A counter needs digits behind its bracket, so U+0001 has to become a digit before parsing:
// "(\x01/20)" is read as part 1 of 20. A missing file counter is passed on as total 0, which keeps
// make from building a key with a total.
Keys keys(std::string_view subjectTemplate, std::string_view poster, bool keepSize) {
  std::string subject;
  subject.reserve(subjectTemplate.size());
  for (const char c : subjectTemplate) subject += c == '\x01' ? '1' : c;
  const auto counters = SubjectParser::counters(subject);
  const auto part = SubjectParser::partCounterIndex(subject, counters);
  const auto name = SubjectParser::fileName(subject, counters);
  const auto cleaned = SubjectParser::cleanedSubject(subject, counters, keepSize);
  const auto fileCounter = SubjectParser::fileCounter(counters, part);
  return make(name, poster, cleaned, fileCounter ? fileCounter->total : 0);
}

// Gives a title only when it tells more than `name` does; differences of case, blanks, "-" or "_"
// alone don't count.
std::optional<std::string> seriesTitle(std::string_view name, const Series& series) {
  if (series.name.empty() || series.name == name) return std::nullopt;
  const auto folded = foldWords(name);
  if (folded == series.member || folded == foldWords(series.name)) return std::nullopt;
  return series.name;
}

// An archive file settles the kind. A set marked archive that holds no archive files yet is
// provisional: a video added to it makes it video, whereas par2 and text files leave it as it is.
// Any other current kind stays until an archive arrives.
FileKind setKind(FileKind current, std::int64_t archiveFiles, FileKind adding) noexcept {
  if (adding == FileKind::archive) return FileKind::archive;
  if (current != FileKind::archive) return current;
  if (archiveFiles > 0 || adding == FileKind::par2 || adding == FileKind::text) return FileKind::archive;
  return adding;
}

}  // namespace plimsa::SetKey
