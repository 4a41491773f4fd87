/*
 * Cuts a subject line into word tokens and decides what each one means for a title: a marker such
 * as a season, disc or part number, a release tag, a size, or a random-looking name. Byte ranges
 * from tokens() feed classify() and isReleaseTag(), which look at the token at one index and peek
 * at those after it. Short words are compared as folded 64-bit integers in small hash sets, longer
 * ones as strings. Nothing is kept between calls except the constant word sets, so the caller must
 * itself step over the tokens a marker consumed.
 */
#include "core/headers/TitleTokens.h"

#include <algorithm>
#include <bit>
#include <set>

#include "core/base/text/ByteText.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

using bytetext::allDigits;
using bytetext::decimalValue;
using bytetext::isAsciiDigit;
using bytetext::isAsciiLetter;
using bytetext::isWordByte;
// Folds ASCII capitals only. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact.
std::uint8_t lower(std::uint8_t b) noexcept { return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b + 32) : b; }
std::uint8_t at(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

// N: a run of 1 to 4 digits.
std::optional<std::int64_t> smallNumber(std::string_view t) noexcept {
  // The limit counts digits, not value: 0012 is read as 12, while 00012 is refused.
  if (t.empty() || t.size() > 4 || !allDigits(t)) return std::nullopt;
  return decimalValue(t);
}

// Only `t` is folded, so `word` must already be in lower case or it can never match a capital.
bool equalsFolded(std::string_view t, std::string_view word) noexcept {
  if (t.size() != word.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (lower(static_cast<std::uint8_t>(t[i])) != static_cast<std::uint8_t>(word[i])) return false;
  }
  return true;
}

bool startsFolded(std::string_view t, std::string_view prefix) noexcept {
  return t.size() >= prefix.size() && equalsFolded(t.substr(0, prefix.size()), prefix);
}

// These words have 9 to 11 bytes, too long for a packed word, so they are kept as strings.
// isReleaseTag() tests that length before looking here; a word of another length needs its bounds
// changed too.
const std::set<std::string>& editionWords() {
  static const std::set<std::string> words = {"remastered", "directors", "collectors", "anniversary", "theatrical",
                                              "multisubs",  "criterion", "uncensored", "multilang"};
  return words;
}

// The position gives the value: index 0 is 2, index 7 is 9. The order must therefore stay, and "i"
// is handled apart in classify().
constexpr std::string_view kRomanNumerals[] = {"ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};

}  // namespace

std::uint64_t PackedWord::pack(std::string_view word) noexcept {
  if (word.empty() || word.size() > 8) return 0;
  std::uint64_t packed = 0;
  // The first byte lands in the lowest bits: "Re" becomes 0x6572, with 'r' (0x72) below 'e'
  // (0x65).
  for (std::size_t k = 0; k < word.size(); ++k) packed |= std::uint64_t{lower(at(word, k))} << (8 * k);
  return packed;
}

// Builds an open-addressed table whose size is a power of two and at least four times the word
// count. At most a quarter of the slots fill up, which keeps probes short and guarantees the empty
// slot that ends a failed search.
PackedWordSet::PackedWordSet(std::initializer_list<std::string_view> words) {
  std::size_t capacity = 16;
  while (capacity < 4 * words.size()) capacity *= 2;
  slots_.assign(capacity, 0);
  // Keeps just enough top bits of the product to index the table: 11 words need 64 slots, so the
  // shift is 58 and the index runs from 0 to 63.
  shift_ = 64 - std::countr_zero(capacity);
  for (const std::string_view word : words) {
    const std::uint64_t w = PackedWord::pack(word);
    // Zero marks an empty slot, so a word that packs to 0 (empty or over 8 bytes) cannot be stored
    // and is dropped silently.
    if (w == 0) continue;
    std::size_t slot = static_cast<std::size_t>((w * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[slot] != 0 && slots_[slot] != w) slot = (slot + 1) & (capacity - 1);
    slots_[slot] = w;
  }
}

bool PackedWordSet::contains(std::uint64_t w) const noexcept {
  if (w == 0) return false;
  // Must hash and probe exactly as the constructor does, or stored words would not be found.
  std::size_t slot = static_cast<std::size_t>((w * 0x9E3779B97F4A7C15ull) >> shift_);
  for (;;) {
    if (slots_[slot] == w) return true;
    if (slots_[slot] == 0) return false;
    slot = (slot + 1) & (slots_.size() - 1);
  }
}

namespace LikelyTitle {

const PackedWordSet& noiseWords() {
  static const PackedWordSet set{"yenc", "re", "fwd", "fw", "repost", "rp", "www", "com", "net", "org", "bytes"};
  return set;
}

const PackedWordSet& sizeUnits() {
  static const PackedWordSet set{"b", "kb", "mb", "gb", "tb", "kib", "mib", "gib", "k", "m", "g"};
  return set;
}

// An entry may have at most 8 bytes. Tags often written in two pieces stand here joined, as
// "webdl", because isReleaseTag() joins neighbouring tokens before it looks them up.
const PackedWordSet& releaseTags() {
  static const PackedWordSet set{
      "480p",     "576p",    "720p",    "1080p",   "1080i",   "2160p",   "4320p",   "4k",       "8k",
      "uhd",      "hdr",     "hdr10",   "dv",      "sdr",     "bluray",  "bdrip",   "brrip",    "bdremux",
      "remux",    "webdl",   "webrip",  "web",     "hdtv",    "pdtv",    "dvdrip",  "dvdr",     "dvd5",
      "dvd9",     "hdrip",   "dvdscr",  "camrip",  "hdcam",   "ts",      "tc",      "vhsrip",   "satrip",
      "amzn",     "nf",      "dsnp",    "hmax",    "atvp",    "x264",    "x265",    "h264",     "h265",
      "hevc",     "avc",     "xvid",    "divx",    "av1",     "vp9",     "mpeg2",   "10bit",    "8bit",
      "aac",      "aac2",    "ac3",     "eac3",    "dts",     "dtshd",   "truehd",  "atmos",    "ddp",
      "ddp5",     "dd5",     "flac",    "mp3",     "ogg",     "opus",    "alac",    "wav",      "320kbps",
      "256kbps",  "192kbps", "128kbps", "v0",      "v2",      "vbr",     "24bit",   "16bit",    "lossless",
      "multi",    "dual",    "dubbed",  "subbed",  "subs",    "nlsubs",  "vostfr",  "french",   "german",
      "italian",  "spanish", "dutch",   "russian", "japanese", "korean", "chinese", "hindi",    "ita",
      "eng",      "ger",     "fre",     "spa",     "extended", "unrated", "uncut",  "imax",     "limited",
      "proper",   "repack",  "rerip",   "real",    "internal", "readnfo", "dirfix", "nfofix",   "x64",
      "x86",      "win",     "win64",   "win32",   "macos",   "osx",     "linux",   "keygen",   "crack",
      "cracked",  "patch",   "portable", "incl",   "retail",  "iso",     "epub",    "mobi",     "azw3",
      "pdf",      "cbr",     "cbz"};
  return set;
}

// A packed 0, from an empty or overlong word, matches no numeral and gives nothing.
std::optional<int> romanNumeral(std::uint64_t packed) noexcept {
  for (std::size_t i = 0; i < std::size(kRomanNumerals); ++i) {
    if (PackedWord::pack(kRomanNumerals[i]) == packed) return static_cast<int>(i) + 2;
  }
  return std::nullopt;
}

// Walks the bytes and the cuts together in one pass; `c` only moves forward, which is why the cuts
// must be sorted.
std::vector<Token> tokens(std::string_view s, std::size_t from, std::size_t to, const std::vector<ByteRange>& cuts) {
  std::vector<Token> out;
  to = std::min(to, s.size());
  std::size_t c = 0;
  std::size_t i = from;
  while (i < to) {
    while (c < cuts.size() && cuts[c].upper <= i) ++c;
    if (c < cuts.size() && cuts[c].lower <= i) {
      // Always moves ahead, since cuts ending at or before `i` were passed just above.
      i = cuts[c].upper;
      continue;
    }
    if (!isWordByte(at(s, i))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // A word running into a cut ends at the cut's first byte, so no token overlaps a removed
    // range.
    const std::size_t limit = c < cuts.size() ? std::min(to, cuts[c].lower) : to;
    while (i < limit && isWordByte(at(s, i))) ++i;
    // The preceding byte may belong to a cut. classify() uses it to recognise "#12", where '#'
    // itself is no token.
    out.push_back({start, i, start > from ? at(s, start - 1) : std::uint8_t{0}});
  }
  return out;
}

// Tries the rules in order and returns the first match; `a` must be a valid index into `toks`. The
// result holds the number of tokens used, a normalised key and the text to show. `hasWords`
// unlocks the looser forms, "n of m" and "set", which are not accepted without it.
std::optional<Marker> classify(const std::vector<Token>& toks, std::size_t a, std::string_view s, bool hasWords) {
  const Token& tok = toks[a];
  const std::string_view t = s.substr(tok.lo, tok.hi - tok.lo);
  // Bounds the whole token, not just its number: "volume12" still fits, "volume123" does not.
  if (t.empty() || t.size() > 8) return std::nullopt;
  auto next = [&](std::size_t k) -> std::optional<std::string_view> {
    if (a + k >= toks.size()) return std::nullopt;
    return s.substr(toks[a + k].lo, toks[a + k].hi - toks[a + k].lo);
  };
  const std::uint8_t first = at(t, 0);

  if (isAsciiDigit(first)) {
    // Date: Y M D as three tokens.
    if (t.size() == 4 && allDigits(t)) {
      const auto y = decimalValue(t);
      const auto m = next(1), d = next(2);
      // Month and day need two digits each, so 2024 03 05 gives the key "d20240305" and the text
      // "2024-03-05". Disc keys also begin with "d" but carry at most four digits, so the two
      // kinds cannot collide.
      if (y >= 1900 && y <= 2099 && m && d && m->size() == 2 && d->size() == 2 && allDigits(*m) && allDigits(*d)) {
        const auto mm = decimalValue(*m), dd = decimalValue(*d);
        if (mm >= 1 && mm <= 12 && dd >= 1 && dd <= 31) {
          return Marker{3, "d" + decimal(y) + paddedDecimal(mm, 2) + paddedDecimal(dd, 2),
                        decimal(y) + "-" + paddedDecimal(mm, 2) + "-" + paddedDecimal(dd, 2)};
        }
      }
    }
    // Season by episode: 1x02.
    if (const auto x = t.find_first_of("xX"); x != std::string_view::npos && x >= 1 && x <= 2 &&
                                              t.size() == x + 3 && allDigits(t.substr(0, x)) &&
                                              allDigits(t.substr(x + 1))) {
      // One or two digits before the x and exactly two after it keep resolutions such as 1920x1080
      // out. 1x02 gets the same key as s01e02.
      const auto season = decimalValue(t.substr(0, x)), episode = decimalValue(t.substr(x + 1));
      return Marker{1, "s" + paddedDecimal(season, 2) + "e" + paddedDecimal(episode, 2),
                    "S" + paddedDecimal(season, 2) + "E" + paddedDecimal(episode, 2)};
    }
    if (const auto n = smallNumber(t)) {
      if (tok.before == '#') return Marker{1, "vol" + decimal(*n), "Vol " + decimal(*n)};
      if (hasWords && *n >= 1) {
        const auto of = next(1), m = next(2);
        if (of && equalsFolded(*of, "of") && m) {
          if (const auto total = smallNumber(*m); total && *total >= *n) {
            // The key is the bare number, the same as for "Part 3", so "3 of 12" and "Part 3"
            // agree. A total below n, as in "12 of 3", is refused.
            return Marker{3, decimal(*n), decimal(*n) + " of " + decimal(*total)};
          }
        }
      }
    }
    // A token starting with a digit never reaches the letter rules below.
    return std::nullopt;
  }
  if (!isAsciiLetter(first)) return std::nullopt;
  const char letter = static_cast<char>(lower(first));
  // A quick way out for most words. A new rule whose prefix starts with another letter also needs
  // that letter here.
  if (std::string_view("cdeiopsv").find(letter) == std::string_view::npos) return std::nullopt;

  auto seasonEpisode = [](std::int64_t season, std::int64_t episode) {
    return Marker{1, "s" + paddedDecimal(season, 2) + "e" + paddedDecimal(episode, 2),
                  "S" + paddedDecimal(season, 2) + "E" + paddedDecimal(episode, 2)};
  };
  if (letter == 's') {
    // s01e02 in one token.
    std::size_t i = 1;
    while (i < t.size() && isAsciiDigit(at(t, i))) ++i;
    // For "s01e02" the scan stops at i = 3, so there are 2 season digits and the episode is the
    // text after the 'e'.
    const std::size_t seasonDigits = i - 1;
    if (seasonDigits >= 1 && seasonDigits <= 4 && i < t.size() && lower(at(t, i)) == 'e') {
      const std::string_view episode = t.substr(i + 1);
      if (!episode.empty() && episode.size() <= 4 && allDigits(episode)) {
        return seasonEpisode(decimalValue(t.substr(1, seasonDigits)), decimalValue(episode));
      }
    }
    // s01 then e02.
    if (t.size() <= 3 && seasonDigits >= 1 && seasonDigits <= 2 && i == t.size()) {
      // Handles "S01.E02" and "S01 E02", where a separator split the pair; both tokens are
      // consumed, so the episode is not reported again without its season.
      if (const auto e = next(1); e && e->size() >= 2 && e->size() <= 5 && lower(at(*e, 0)) == 'e' &&
                                  allDigits(e->substr(1))) {
        Marker m = seasonEpisode(decimalValue(t.substr(1)), decimalValue(e->substr(1)));
        m.consumed = 2;
        return m;
      }
    }
  }
  auto episode = [](std::int64_t n, std::size_t consumed) {
    return Marker{consumed, "e" + decimal(n), "E" + decimal(n)};
  };
  if (t.size() >= 3 && startsFolded(t, "ep")) {
    if (const auto n = smallNumber(t.substr(2))) return episode(*n, 1);
  }
  // The bare "e" form takes one to three digits, whereas "ep" above takes up to four.
  if (t.size() >= 2 && t.size() <= 4 && letter == 'e' && allDigits(t.substr(1))) return episode(decimalValue(t.substr(1)), 1);
  if (equalsFolded(t, "ep") || equalsFolded(t, "episode")) {
    if (const auto n = next(1)) {
      if (const auto value = smallNumber(*n)) return episode(*value, 2);
    }
  }
  // Prefix and number in one token, or the prefix followed by a number token.
  auto prefixed = [&](std::string_view prefix) -> std::optional<std::pair<std::int64_t, std::size_t>> {
    // Yields the number and the tokens used: "vol3" gives 3 and 1, "vol 3" gives 3 and 2.
    if (t.size() > prefix.size() && startsFolded(t, prefix)) {
      if (const auto n = smallNumber(t.substr(prefix.size()))) return std::pair(*n, std::size_t{1});
    }
    if (equalsFolded(t, prefix)) {
      if (const auto n = next(1)) {
        if (const auto value = smallNumber(*n)) return std::pair(*value, std::size_t{2});
      }
    }
    return std::nullopt;
  };
  for (const std::string_view prefix : {"cd", "dvd", "disc", "disk"}) {
    if (const auto p = prefixed(prefix)) return Marker{p->second, "d" + decimal(p->first), "Disc " + decimal(p->first)};
  }
  // The order of "vol" and "volume" does not matter: for "volume3" the shorter prefix leaves
  // "ume3", which is no number, and the loop goes on.
  for (const std::string_view prefix : {"vol", "volume", "issue"}) {
    if (const auto p = prefixed(prefix)) {
      return Marker{p->second, "vol" + decimal(p->first), "Vol " + decimal(p->first)};
    }
  }
  for (const std::string_view prefix : {"part", "pt"}) {
    std::optional<std::pair<std::int64_t, std::size_t>> p = prefixed(prefix);
    if (!p && equalsFolded(t, prefix)) {
      if (const auto n = next(1)) {
        // Roman numerals count only as a token of their own: "Part IV" gives 4, while "partiv"
        // gives no marker.
        if (const auto roman = romanNumeral(PackedWord::pack(*n))) {
          p = std::pair(std::int64_t{*roman}, std::size_t{2});
        } else if (equalsFolded(*n, "i")) {
          p = std::pair(std::int64_t{1}, std::size_t{2});
        }
      }
    }
    if (p) return Marker{p->second, decimal(p->first), "Part " + decimal(p->first)};
  }
  if (hasWords) {
    if (equalsFolded(t, "set")) {
      if (const auto n = next(1)) {
        if (const auto value = smallNumber(*n)) return Marker{2, "set" + decimal(*value), "Set " + decimal(*value)};
      }
    }
    if (t.size() >= 4 && startsFolded(t, "set")) {
      if (const auto n = smallNumber(t.substr(3))) return Marker{1, "set" + decimal(*n), "Set " + decimal(*n)};
    }
  }
  return std::nullopt;
}

bool isReleaseTag(const std::vector<Token>& toks, std::size_t a, std::string_view s) {
  const Token& tok = toks[a];
  const std::string_view t = s.substr(tok.lo, tok.hi - tok.lo);
  if (releaseTags().contains(t)) return true;
  if (t.size() >= 9 && t.size() <= 11 && editionWords().count(bytetext::lowerAscii(t)) != 0) return true;
  // Joins two tokens exactly one byte apart, so "WEB-DL" is found as "webdl" and "H.264" as
  // "h264". Only the first of the pair is tested here; the second is judged by its own call.
  if (a + 1 < toks.size() && toks[a + 1].lo == tok.hi + 1) {
    const std::string_view n = s.substr(toks[a + 1].lo, toks[a + 1].hi - toks[a + 1].lo);
    if (t.size() + n.size() <= 8 && releaseTags().contains(std::string(t) + std::string(n))) return true;
  }
  // Version numbers of any length, such as v3 or v10, count as tags too.
  return t.size() >= 2 && lower(at(t, 0)) == 'v' && allDigits(t.substr(1));
}

bool isSizeWithUnit(std::string_view s, std::size_t lo, std::size_t hi) {
  std::size_t i = lo;
  while (i < hi && isAsciiDigit(at(s, i))) ++i;
  // Needs both digits and a unit: "700MB" passes, "700" and "MB" alone do not. Unlike
  // SubjectParser::sizeRanges, this also accepts "10k".
  if (i == lo || i == hi || hi - i > 8) return false;
  return sizeUnits().contains(s.substr(i, hi - i));
}

bool looksLikeHash(std::string_view s, std::size_t lo, std::size_t hi) {
  // `hi` must not be below `lo`, because the unsigned difference would wrap to a huge length.
  if (hi - lo < 12) return false;
  std::size_t digits = 0, others = 0;
  bool hex = true;
  std::set<std::uint8_t> distinct;
  for (std::size_t i = lo; i < hi; ++i) {
    const std::uint8_t b = lower(at(s, i));
    distinct.insert(b);
    if (isAsciiDigit(b)) {
      ++digits;
    } else {
      ++others;
      if (b < 'a' || b > 'f') hex = false;
    }
  }
  // Twelve or more hex digits with at least one decimal digit are enough, so a long plain number
  // matches as well. The digit requirement spares words spelled only with a to f.
  if (digits >= 1 && hex) return true;
  // Beyond hex, a name needs 16 bytes, a digit and at least 10 different bytes after case folding,
  // so long repetitive names are not taken for hashes.
  return hi - lo >= 16 && digits >= 1 && others >= 1 && distinct.size() > 9;
}

}  // namespace LikelyTitle
}  // namespace plimsa
