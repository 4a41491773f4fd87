/*
 * Reduces a subject and its poster to a title key, so that posts agreeing in title words, work
 * markers and poster share one key. The subject is decoded, its counters and file name are cut
 * out, and the remaining tokens go through a word pass; the file name's own tokens stand in when
 * the subject gives no usable title. A Scan carries the results from step to step. Token offsets
 * index its decoded subject, so that string must not change once tokens exist.
 */
#include "core/headers/LikelyTitle.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/text/Decimal.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/ByteText.h"
#include "core/headers/FileKey.h"
#include "core/headers/FileKind.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/headers/SubjectParser.h"
#include "core/headers/TitleTokens.h"

namespace plimsa::LikelyTitle {
namespace {

using bytetext::allDigits;
using bytetext::decimalValue;
using bytetext::isAsciiDigit;
using bytetext::isAsciiLetter;
using bytetext::isWordByte;
bool isLetterOrHigh(std::uint8_t b) noexcept { return isAsciiLetter(b) || b >= 0x80; }

const PackedWordSet& genericWords() {
  static const PackedWordSet set{"img",   "dsc",    "dscn",    "dscf",     "dcim",   "pict",   "pic",    "pics",
                                 "photo", "photos", "image",   "images",   "mvi",    "vid",    "video",  "videos",
                                 "gopr",  "dji",    "new",     "untitled", "folder", "misc",   "set",    "sample",
                                 "mix",   "scan",   "scans",   "track",    "cd",     "disc",   "backup", "archive",
                                 "part",  "file",   "files",   "the",      "a",      "of",     "and",    "picture",
                                 "pictures", "my",  "screen",  "shot",     "capture", "clip",  "movie",  "post",
                                 "upload"};
  return set;
}
const std::set<std::string>& longGenericWords() {
  static const std::set<std::string> words = {"wallpaper", "wallpapers", "screenshot", "screenshots", "collection"};
  return words;
}
const PackedWordSet& cameraWords() {
  static const PackedWordSet set{"img", "dsc",   "dscn",  "dscf", "dcim", "pict", "pic",      "p",  "mvi",
                                 "vid", "gopr",  "dji",   "image", "photo", "scan", "pxl", "snapchat", "wp"};
  return set;
}
const std::set<std::string>& nameExtensions() {
  static const std::set<std::string> words = {
      "nfo", "sfv", "nzb", "txt", "epub", "mobi", "pdf",  "cbr", "cbz", "azw3", "srt", "sub", "iso", "exe",
      "dmg", "doc", "docx", "rtf", "mkv", "mp4",  "avi",  "wmv", "mov", "m4v",  "ts",  "flac", "mp3", "jpg",
      "png", "gif", "zip", "rar", "7z",  "par2", "tar",  "gz",  "bz2", "xz",   "apk", "pkg"};
  return words;
}

// The length picks the list: up to 8 bytes the packed set, 9 to 11 the long one, whose entries run
// from wallpaper (9) to screenshots (11). A longer entry needs this bound raised, and the one in
// wordPass too.
bool isGeneric(std::string_view word) {
  if (word.size() >= 1 && word.size() <= 8) return genericWords().contains(word);
  if (word.size() >= 9 && word.size() <= 11) return longGenericWords().count(bytetext::lowerAscii(word)) != 0;
  return false;
}

struct Scan {
  std::string subject;
  std::vector<std::string> words;
  std::vector<ByteRange> spans;
  std::vector<std::string> work;
  std::vector<std::string> workShown;
  std::optional<std::int64_t> year;
  int meaningful = 0;
  std::optional<std::int64_t> piece;

  // Ignores a marker already present, keeping its first shown form. Both lists grow together, so
  // entry i of one belongs to entry i of the other.
  void addWork(std::string text, std::string shown) {
    if (std::find(work.begin(), work.end(), text) != work.end()) return;
    work.push_back(std::move(text));
    workShown.push_back(std::move(shown));
  }
  std::string_view bytes(std::size_t lo, std::size_t hi) const { return std::string_view(subject).substr(lo, hi - lo); }
};

// Decides whether the located name is cut from the subject. A name without an extension or with an
// opening quote passes at once; otherwise the extension must be a known one or a three-digit
// volume number.
bool acceptsFileName(const std::string& s, const SubjectParser::NameRange& range) {
  if (range.ext.empty()) return true;
  if (range.name.size() > 0 && s[range.name.lower] == '"') return true;
  const std::string_view ext = std::string_view(s).substr(range.ext.lower, range.ext.size());
  if (!allDigits(ext)) {
    return FileKinds::ofExtension(ext) != FileKind::other || nameExtensions().count(bytetext::lowerAscii(ext)) != 0;
  }
  if (ext.size() != 3) return false;
  const std::size_t dot = range.ext.lower - 1;
  // A letter before the dot needs a word byte before it as well: "ab.264" passes, while "x.264"
  // after a space does not and stays in the subject text.
  if (dot >= 1 && isLetterOrHigh(static_cast<std::uint8_t>(s[dot - 1]))) {
    return dot >= 2 && isWordByte(static_cast<std::uint8_t>(s[dot - 2]));
  }
  return true;
}

void dropLeadingTag(std::vector<Token>& toks, const std::string& s) {
  if (toks.empty()) return;
  const Token& first = toks.front();
  if (first.before != '[' || first.hi >= s.size() || s[first.hi] != ']') return;
  // The bracket sits at lo - 1, so this looks at the bytes in front of it; anything but spaces
  // there keeps the token.
  for (std::size_t i = 0; i + 1 < first.lo; ++i) {
    if (s[i] != ' ') return;
  }
  toks.erase(toks.begin());
}

// The stem of a located file name without its extension (and volume or part marks); sets the
// piece number of a split archive.
std::pair<std::size_t, std::size_t> nameStem(Scan& scan, std::size_t lo, std::size_t hi) {
  const std::string& s = scan.subject;
  auto wordRunBefore = [&](std::size_t end) {
    std::size_t i = end;
    while (i > lo && isWordByte(static_cast<std::uint8_t>(s[i - 1]))) --i;
    return i;
  };
  const std::size_t extLo = wordRunBefore(hi);
  const std::size_t extLen = hi - extLo;
  // Without an extension of 1 to 6 word bytes and at least one byte of name before its dot, the
  // whole range is the stem.
  if (extLen < 1 || extLen > 6 || extLo < 1 || extLo - 1 <= lo || s[extLo - 1] != '.') return {lo, hi};
  const std::size_t dot = extLo - 1;
  const std::string ext = bytetext::lowerAscii(std::string_view(s).substr(extLo, extLen));
  const std::size_t segLo = wordRunBefore(dot);
  const std::size_t segLen = dot - segLo;
  const bool hasSegment = segLen >= 1 && segLen <= 6 && segLo >= 1 && segLo - 1 > lo && s[segLo - 1] == '.';
  const std::string segment = hasSegment ? bytetext::lowerAscii(std::string_view(s).substr(segLo, segLen)) : std::string();
  // Only the nearest earlier dot is examined: "name.vol03+04.par2" gives "name", while
  // "my.name.par2" gives "my.name".
  if (ext == "par2") {
    for (std::size_t i = dot; i > lo; --i) {
      if (s[i - 1] != '.') continue;
      if (bytetext::lowerAscii(std::string_view(s).substr(i, std::min<std::size_t>(3, dot - i))) == "vol") return {lo, i - 1};
      break;
    }
    return {lo, dot};
  }
  // "name.7z.003" gives piece 3 and stem "name"; "name.003" gives the same, having no archive
  // segment to remove.
  if (ext.size() == 3 && allDigits(ext)) {
    scan.piece = decimalValue(ext);
    static const std::set<std::string> split = {"7z", "zip", "rar", "tar"};
    if (hasSegment && split.count(segment) != 0) return {lo, segLo - 1};
    return {lo, dot};
  }
  // These volumes count from zero, hence the added one: "name.r00" is piece 1 and "name.r04" piece
  // 5.
  if (ext.size() == 3 && (ext[0] == 'r' || ext[0] == 'z') && allDigits(ext.substr(1))) {
    scan.piece = decimalValue(ext.substr(1)) + 1;
    return {lo, dot};
  }
  // "name.part02.rar" gives piece 2 and stem "name". The size test makes sure something follows
  // "part" to be read as a number.
  if (ext == "rar" && hasSegment && segment.size() > 4 && segment.rfind("part", 0) == 0 &&
      allDigits(segment.substr(4))) {
    scan.piece = decimalValue(segment.substr(4));
    return {lo, segLo - 1};
  }
  scan.piece.reset();
  if ((ext == "gz" || ext == "bz2" || ext == "xz") && hasSegment && segment == "tar") return {lo, segLo - 1};
  return {lo, dot};
}

// Drops a last token joined by a single hyphen when a release tag stands before it. The tag may
// itself be split over two tokens, which are then tried joined if they make at most 8 bytes. With
// fewer than three tokens nothing is dropped, which also keeps the n - 3 index valid.
void dropGroupSuffix(std::vector<Token>& toks, const std::string& s) {
  const std::size_t n = toks.size();
  if (n < 3) return;
  const Token& last = toks[n - 1];
  const Token& prev = toks[n - 2];
  if (last.before != '-' || last.lo != prev.hi + 1) return;
  const std::string_view p = std::string_view(s).substr(prev.lo, prev.hi - prev.lo);
  const std::string_view pp = std::string_view(s).substr(toks[n - 3].lo, toks[n - 3].hi - toks[n - 3].lo);
  if (releaseTags().contains(p) ||
      (pp.size() + p.size() <= 8 && releaseTags().contains(std::string(pp) + std::string(p)))) {
    toks.pop_back();
  }
}

// One pass over tokens, adding title words and markers to the scan; whether it found a title.
bool wordPass(Scan& scan, const std::vector<Token>& toks, bool fileName) {
  const std::string& s = scan.subject;
  int letters = 0, meaningful = 0;
  bool camera = true, afterWord = false, ended = false;
  auto text = [&](std::size_t j) { return scan.bytes(toks[j].lo, toks[j].hi); };
  for (std::size_t j = 0; j < toks.size();) {
    // Markers are tested first, even after the title has ended, so one standing behind a year or
    // release tag still counts. Advancing by at least one token keeps the loop from stalling.
    if (const auto marker = classify(toks, j, s, !scan.words.empty())) {
      scan.addWork(marker->work, marker->shown);
      j += std::max<std::size_t>(marker->consumed, 1);
      afterWord = false;
      continue;
    }
    const std::string_view t = text(j);
    if (noiseWords().contains(t)) {
      ++j;
      continue;
    }
    const bool digitsOnly = allDigits(t);
    // Sizes are skipped whole, so they reach neither words nor markers: with GB as a unit, "700
    // GB" takes two tokens and "1.5 GB" three, its number being split at the point.
    if (digitsOnly) {
      if (j + 1 < toks.size() && sizeUnits().contains(text(j + 1))) {
        j += 2;
        continue;
      }
      if (j + 2 < toks.size() && toks[j + 1].lo == toks[j].hi + 1 && (s[toks[j].hi] == '.' || s[toks[j].hi] == ',') &&
          allDigits(text(j + 1)) && text(j + 2).size() <= 8 && sizeUnits().contains(text(j + 2))) {
        j += 3;
        continue;
      }
    } else if (isSizeWithUnit(s, toks[j].lo, toks[j].hi)) {
      ++j;
      continue;
    }
    // A release tag ends the title only once a word has been kept; at the front the same token
    // goes on to the tests below and may become a word.
    if (!scan.words.empty() && isReleaseTag(toks, j, s)) {
      ended = true;
      ++j;
      continue;
    }
    // The first year from 1900 to 2099 after a word is kept and ends the title; later ones are
    // skipped. A four-digit number at the front is no year here.
    if (digitsOnly && t.size() == 4 && !scan.words.empty()) {
      const std::int64_t value = decimalValue(t);
      if (value >= 1900 && value <= 2099) {
        if (!scan.year) scan.year = value;
        ended = true;
        ++j;
        continue;
      }
    }
    if (ended) {
      ++j;
      continue;
    }
    if (digitsOnly) {
      if (fileName) {
        ++j;
        continue;
      }
      // A short number right after a word becomes a marker without leading zeros, so "title 02"
      // and "title 2" both give "2". Clearing afterWord stops a second number in a row from doing
      // the same.
      if (t.size() <= 2 && afterWord && !scan.words.empty()) {
        const std::string n = decimal(decimalValue(t));
        scan.addWork(n, n);
        afterWord = false;
        ++j;
        continue;
      }
      // A number that comes last with no word kept before it cannot be a title by itself.
      if (j + 1 == toks.size() && scan.words.empty()) {
        ++j;
        continue;
      }
    }
    // A numeral at the end or before a release tag gives the same marker as digits, so "title ii"
    // matches "title 2". Elsewhere in the title it goes on as an ordinary token.
    if (const auto roman = romanNumeral(PackedWord::pack(t));
        roman && afterWord && !scan.words.empty() && (j + 1 == toks.size() || isReleaseTag(toks, j + 1, s))) {
      scan.addWork(decimal(*roman), decimal(*roman));
      ++j;
      continue;
    }
    if (looksLikeHash(s, toks[j].lo, toks[j].hi)) {
      ++j;
      continue;
    }
    std::size_t hi = toks[j].hi;
    // File names lose trailing digits, so "beach01" and "beach02" share the word "beach"; at least
    // one byte always stays.
    if (fileName) {
      while (hi > toks[j].lo + 1 && isAsciiDigit(static_cast<std::uint8_t>(s[hi - 1]))) --hi;
    }
    const std::string_view word = scan.bytes(toks[j].lo, hi);
    scan.words.push_back(bytetext::lowerAscii(word));
    scan.spans.push_back({toks[j].lo, hi});
    bool hasLetter = false;
    for (const char c : word) {
      // Bytes are counted, not characters: one two-byte UTF-8 letter already meets the minimum of
      // two below.
      if (isLetterOrHigh(static_cast<std::uint8_t>(c))) {
        ++letters;
        hasLetter = true;
      }
    }
    if (!isGeneric(word) && hasLetter) ++meaningful;
    if (word.size() >= 1 && word.size() <= 8) {
      camera = camera && cameraWords().contains(word);
    } else if (word.size() <= 11) {
      camera = camera && longGenericWords().count(bytetext::lowerAscii(word)) != 0;
    } else {
      camera = false;
    }
    afterWord = true;
    ++j;
  }
  scan.meaningful = meaningful;
  if (toks.empty()) return false;
  // Camera words alone are no title unless one of them is outside the generic lists: "dsc" fails,
  // "pxl" passes, and so does "dsc holiday".
  return !scan.words.empty() && letters >= 2 && (!camera || meaningful >= 1);
}

std::string trimmedLowerPoster(std::string_view poster) {
  std::size_t a = 0, b = poster.size();
  while (a < b && (poster[a] == ' ' || poster[a] == '\t')) ++a;
  while (b > a && (poster[b - 1] == ' ' || poster[b - 1] == '\t')) --b;
  return bytetext::lowerAscii(poster.substr(a, b - a));
}

std::string shownSpan(std::string_view bytes) {
  // Bytes that are not valid UTF-8 are read as Windows-1252 for display; the key is built from the
  // undecoded words.
  if (isValidUtf8(bytes)) return std::string(bytes);
  return HeaderDecoding::decodeWindows1252(bytes);
}

}  // namespace

Reading read(std::string_view subjectBytes, std::string_view poster, bool shown) {
  Scan scan;
  // Decoding runs only when an encoded-word opener is present. From here on, offsets refer to this
  // text and not to the caller's bytes.
  scan.subject = subjectBytes.find("=?") != std::string_view::npos ? HeaderDecoding::decodeHeader(subjectBytes)
                                                                    : std::string(subjectBytes);
  const std::string& s = scan.subject;
  const auto counters = SubjectParser::counters(s);
  std::vector<ByteRange> cuts;
  for (const auto& c : counters) cuts.push_back(c.range);
  std::optional<ByteRange> stem;
  if (const auto range = SubjectParser::fileNameRange(s, counters); range && acceptsFileName(s, *range)) {
    cuts.push_back(range->name);
    ByteRange st = range->name;
    // The stem loses its quotes, but the cut keeps them, so no stray quotes are left among the
    // subject's tokens.
    if (st.size() >= 2 && s[st.lower] == '"' && s[st.upper - 1] == '"') st = {st.lower + 1, st.upper - 1};
    stem = st;
  }
  // The file name was appended after the counters, so the cuts are put back in order of position.
  std::stable_sort(cuts.begin(), cuts.end(), [](const ByteRange& a, const ByteRange& b) { return a.lower < b.lower; });
  auto toks = tokens(s, 0, s.size(), cuts);
  dropLeadingTag(toks, s);
  const bool ok = wordPass(scan, toks, false);

  std::vector<Token> nameToks;
  if (stem) {
    const auto [lo, hi] = nameStem(scan, stem->lower, stem->upper);
    nameToks = tokens(s, lo, hi, {});
    dropGroupSuffix(nameToks, s);
  }
  bool usedFileName = false;
  bool subjectGives = false;
  if (ok && scan.meaningful > 0) {
    subjectGives = true;
  } else if (ok && !nameToks.empty()) {
    // The subject has only generic words, so the file name is tried and must bring a meaningful
    // one. If it does, the subject's markers and year stay; if not, the copy restores everything
    // the second pass added.
    const Scan kept = scan;
    scan.words.clear();
    scan.spans.clear();
    if (wordPass(scan, nameToks, true) && scan.meaningful >= 1) {
      usedFileName = true;
    } else {
      scan.words = kept.words;
      scan.spans = kept.spans;
      scan.work = kept.work;
      scan.workShown = kept.workShown;
      scan.year = kept.year;
      subjectGives = true;
    }
  } else if (ok) {
    subjectGives = true;
  } else if (!nameToks.empty()) {
    scan.words.clear();
    scan.spans.clear();
    usedFileName = true;
    if (!wordPass(scan, nameToks, true)) {
      scan.words.clear();
      scan.spans.clear();
    }
  } else {
    scan.words.clear();
    scan.spans.clear();
  }
  // With the title taken from the subject, the file name still adds its markers, but no words.
  if (subjectGives && !nameToks.empty()) {
    for (std::size_t j = 0; j < nameToks.size();) {
      if (const auto marker = classify(nameToks, j, s, !scan.words.empty())) {
        scan.addWork(marker->work, marker->shown);
        j += std::max<std::size_t>(marker->consumed, 1);
      } else {
        ++j;
      }
    }
  }
  // The piece number counts only when the title came from the file name: "name.part02.rar" then
  // adds "p2".
  if (usedFileName && scan.piece) {
    scan.addWork("p" + decimal(*scan.piece), "Piece " + decimal(*scan.piece));
  }
  if (!scan.words.empty()) {
    const bool allGeneric = std::all_of(scan.words.begin(), scan.words.end(), [](const std::string& w) {
      if (isGeneric(w)) return true;
      return w.size() >= 1 && w.size() <= 8 &&
             std::none_of(w.begin(), w.end(), [](char c) { return isLetterOrHigh(static_cast<std::uint8_t>(c)); });
    });
    // Generic titles are told apart by a counter's total: "photos" with a square counter of total
    // 40 gets "f40". Failing a square or bare counter, the first of two or more is used. The empty
    // shown text keeps this marker out of the display.
    if (allGeneric) {
      const SubjectParser::Counter* picked = nullptr;
      for (const auto& c : counters) {
        if (c.square || c.bare) {
          picked = &c;
          break;
        }
      }
      if (picked == nullptr && counters.size() >= 2) picked = &counters.front();
      if (picked != nullptr) scan.addWork("f" + decimal(picked->total), "");
    }
  }
  // Placing the year first makes the key independent of where it stood among the markers;
  // inserting into both lists keeps them paired.
  if (scan.year && !scan.words.empty()) {
    scan.work.insert(scan.work.begin(), "y" + decimal(*scan.year));
    scan.workShown.insert(scan.workShown.begin(), "(" + decimal(*scan.year) + ")");
  }

  Reading reading;
  if (scan.words.empty()) return reading;
  const std::string posterText = trimmedLowerPoster(poster);
  std::string bytes;
  bytes.reserve(posterText.size() + 64);
  for (std::size_t i = 0; i < scan.words.size(); ++i) {
    if (i > 0) bytes += ' ';
    bytes += scan.words[i];
  }
  // The control bytes keep the sections apart, so a word "2" and a marker "2" give different keys.
  // For "alpha beta" with year 2012 the input is "alpha beta", 0x1F, "y2012", 0x1E, poster.
  bytes += '\x1F';
  for (std::size_t i = 0; i < scan.work.size(); ++i) {
    if (i > 0) bytes += ' ';
    bytes += scan.work[i];
  }
  bytes += '\x1E';
  bytes += posterText;
  reading.key = FileKey::fnv1aAppend(FileKey::kOffsetBasis, bytes);
  // A title never gets key 0; that hash value is moved to 1.
  if (reading.key == 0) reading.key = 1;
  // Repair comes after hashing, so it changes the returned words but not the key.
  for (const auto& w : scan.words) reading.words.push_back(isValidUtf8(w) ? w : repairUtf8(w));
  // Key and words are the same either way; without shown, the display text and the copy of the
  // markers are not built.
  if (shown) {
    reading.work = scan.work;
    std::string text;
    for (const auto& span : scan.spans) {
      if (!text.empty()) text += ' ';
      text += shownSpan(scan.bytes(span.lower, span.upper));
    }
    for (const auto& w : scan.workShown) {
      if (w.empty()) continue;
      if (!text.empty()) text += ' ';
      text += w;
    }
    reading.shown = text;
  }
  return reading;
}

std::uint64_t key(std::string_view subject, std::string_view poster) { return read(subject, poster, false).key; }

}  // namespace plimsa::LikelyTitle
