#include "core/archive/read/ArchiveMatcher.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/read/LatinFold.h"
#include "core/base/SimdLevel.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/db/SearchText.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {
namespace {

constexpr bool isWordByte(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

struct LowerTable {
  unsigned char lower[256];
  constexpr LowerTable() : lower() {
    for (int c = 0; c < 256; ++c) lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
};
constexpr LowerTable kLower{};

// The column's bytes with ASCII capitals lowered, every other byte kept, into `out`.
// Branch-free arithmetic rather than a table, so the compiler can run it on whole vectors;
// the buffer is reused from sub-block to sub-block, so no fresh pages are touched.
std::string_view lowerColumn(const Bytes& bytes, std::string& out) {
  if (out.size() < bytes.size()) out.resize(bytes.size());
  const std::uint8_t* __restrict from = bytes.data();
  auto* __restrict to = reinterpret_cast<std::uint8_t*>(out.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = from[i];
    to[i] = static_cast<std::uint8_t>(c | ((static_cast<std::uint8_t>(c - 'A') < 26) << 5));
  }
  return std::string_view(out.data(), n);
}

void appendOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Printable ASCII (0x20 ... 0x7E) without an encoded-word opening "=?": matched on raw bytes.
bool isPlain(std::string_view text) noexcept {
  // One pass that vectorises for the byte range, then the rare "=" looked at apart.
  bool outside = false;
  for (const char ch : text) outside |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(ch) - 0x20) > 0x5E;
  if (outside) return false;
  for (std::size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] == '?') return false;
  }
  return true;
}

#if defined(__SSE2__)
// Which of sixteen bytes are printable ASCII (0x20 ... 0x7E) other than "=" (0xFF each):
// what a plain row is made of. A byte is printable when clamping it to that range leaves it
// as it is.
inline __m128i plainBytes(__m128i bytes) noexcept {
  const __m128i clamped = _mm_max_epu8(_mm_min_epu8(bytes, _mm_set1_epi8(0x7E)), _mm_set1_epi8(0x20));
  return _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('=')), _mm_cmpeq_epi8(clamped, bytes));
}
#endif

// The first position at or after `from` where `needle` stands in `text`, npos when none.
// With SSE2, sixteen places are tried at once by comparing the needle's first and last bytes
// and only the places where both agree are compared in full; long columns of subjects are
// searched at memory speed this way.
std::size_t findBytes(std::string_view text, std::size_t from, std::string_view needle) noexcept {
  const std::size_t k = needle.size();
  if (from > text.size() || text.size() - from < k) return std::string_view::npos;
  if (k == 0) return from;
#if defined(__SSE2__)
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char* base = text.data();
    std::size_t at = from;
    const std::size_t stop = text.size() - k + 1;  // candidate starts lie below this
    while (at + 16 <= stop) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + k - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(base + at + bit + 1, needle.data() + 1, k - 2) == 0) return at + bit;
        mask &= mask - 1;
      }
      at += 16;
    }
    for (; at < stop; ++at) {
      if (base[at] == needle.front() && std::memcmp(base + at + 1, needle.data() + 1, k - 1) == 0) return at;
    }
    return std::string_view::npos;
  }
#endif
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// Whether the first `rows` ranges ascend without overlapping, as a decoded column's do; the
// column-wide passes below rely on it.
bool ascending(const std::vector<ColumnRange>& ranges, std::size_t rows) noexcept {
  if (ranges.size() < rows) return false;
  for (std::size_t i = 0; i < rows; ++i) {
    if (ranges[i].upper < ranges[i].lower || (i > 0 && ranges[i].lower < ranges[i - 1].upper)) return false;
  }
  return true;
}

// Which rows of a text column hold `word` inside their own bytes (1 in `out`), found with
// one forward search over the whole column instead of a search per row. Needs ascending
// ranges.
void rowsHolding(std::string_view column, const std::vector<ColumnRange>& ranges, std::size_t rows,
                 std::string_view word, std::vector<std::uint8_t>& out) {
  out.assign(rows, 0);
  const auto find = [&](std::size_t from) { return findBytes(column, from, word); };
  std::size_t hit = find(rows == 0 ? 0 : ranges[0].lower);
  for (std::size_t i = 0; i < rows && hit != std::string_view::npos; ++i) {
    const ColumnRange r = ranges[i];
    if (hit < r.lower) hit = find(r.lower);
    if (hit == std::string_view::npos) break;
    // A later hit in this row would cross its end too, since it starts later.
    if (hit < r.upper && hit + word.size() <= r.upper) out[i] = 1;
  }
}

// Which rows of a text column are not plain (as isPlain says; 1 in `out`), found with one
// pass over the whole column rather than one per row: bytes outside printable ASCII and
// every "=" are found sixteen at a time and charged to the row they lie in (the length bytes
// between rows belong to none), and a row once charged is stepped over. Needs ascending ranges.
void rowsNotPlain(std::string_view column, const std::vector<ColumnRange>& ranges, std::size_t rows,
                  std::vector<std::uint8_t>& out) {
  out.assign(rows, 0);
  const char* const text = column.data();
  const std::size_t size = column.size();
  std::size_t row = 0;
  // Looks at a byte found at `at`; gives where to look on from (size when every row is done).
  const auto charge = [&](std::size_t at) -> std::size_t {
    while (row < rows && ranges[row].upper <= at) ++row;
    if (row == rows) return size;
    const ColumnRange r = ranges[row];
    if (at < r.lower) return at + 1;
    const auto c = static_cast<std::uint8_t>(text[at]);
    const bool unplain = c != '=' || (at + 1 < r.upper && text[at + 1] == '?');
    if (!unplain) return at + 1;
    out[row] = 1;
    return r.upper;
  };
  std::size_t at = rows == 0 ? size : ranges[0].lower;
#if defined(__SSE2__)
  while (at + 16 <= size) {
    const __m128i kept = plainBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
    auto mask = static_cast<unsigned>(~_mm_movemask_epi8(kept)) & 0xFFFFu;
    std::size_t next = at + 16;
    while (mask != 0) {
      const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(mask));
      const std::size_t from = charge(hit);
      if (from > hit + 1) {  // a row was charged: go on after it
        next = std::max(next, from);
        if (from >= at + 16) break;
        mask &= ~((1u << (from - at)) - 1);
      } else {
        mask &= mask - 1;
      }
    }
    at = next;
  }
#endif
  while (at < size) {
    const auto c = static_cast<std::uint8_t>(text[at]);
    at = (c < 0x20 || c > 0x7E || c == '=') ? charge(at) : at + 1;
  }
}

// Whether plain rows may be searched for `word` in their stored bytes with bit 0x20 set in
// each, rather than in a lowered copy of the column: for a lower-case letter that lets in
// exactly its capital, and for a byte 0x20 ... 0x3F (digits, blank, most punctuation) only
// a control byte, which a plain row never holds. Other bytes ("_", "@", "`" ...) would
// meet others than themselves.
bool foldsByCaseBit(std::string_view word) noexcept {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 0x20 && c <= 0x3F);
  });
}

constexpr char withCaseBit(char c) noexcept { return static_cast<char>(c | 0x20); }

// Whether `needle` (as foldsByCaseBit allows) stands at `at` with capitals folded.
bool equalByCaseBit(const char* at, std::string_view needle) noexcept {
  for (std::size_t j = 0; j < needle.size(); ++j) {
    if (withCaseBit(at[j]) != needle[j]) return false;
  }
  return true;
}

// Whether a plain row's stored bytes hold `needle` with capitals folded. As findBytes does,
// sixteen places at a time where SSE2 is there, comparing first and last bytes.
bool containsByCaseBit(std::string_view text, std::string_view needle) noexcept {
  const std::size_t k = needle.size();
  if (text.size() < k) return false;
  const char* base = text.data();
  const std::size_t stop = text.size() - k + 1;  // candidate starts lie below this
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(needle.front()), last = _mm_set1_epi8(needle.back());
  for (; at + 16 <= stop; at += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at)), caseBit);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + k - 1)), caseBit);
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
         mask != 0; mask &= mask - 1) {
      if (equalByCaseBit(base + at + static_cast<std::size_t>(__builtin_ctz(mask)), needle)) return true;
    }
  }
#endif
  for (; at < stop; ++at) {
    if (withCaseBit(base[at]) == needle.front() && equalByCaseBit(base + at, needle)) return true;
  }
  return false;
}

// rowsNotPlain and rowsHolding in one pass over the stored column, without a lowered copy
// of it: `word` (as foldsByCaseBit allows) is looked for with bit 0x20 set in every byte,
// which finds what rowsHolding finds in the lowered column for every plain row (the only
// rows its answer is asked for). Row by row, many places at a time, one load serving both
// questions: the length bytes between rows are never looked at, and a row already known not
// plain is left at once.
class PlainWordScan {
 public:
  PlainWordScan(std::string_view column, const std::vector<ColumnRange>& ranges, std::size_t rows,
                std::string_view word, std::uint8_t* notPlain, std::uint8_t* holding) noexcept
      : text_(column.data()), size_(column.size()), ranges_(ranges.data()), rows_(rows), word_(word),
        notPlain_(notPlain), holding_(holding) {}

  void run() noexcept {
    std::size_t row = 0;
    [[maybe_unused]] const SimdLevel cap = simdCap();
#if defined(__x86_64__)
    if (cap >= SimdLevel::avx2) row = wide(row);
#endif
#if defined(__SSE2__)
    if (cap >= SimdLevel::sse2) row = narrow(row);
#endif
    for (; row < rows_; ++row) bytewise(row);
  }

 private:
  // Whether the rows from `row` on can be read `lanes` bytes at a time: each load starts
  // inside the row and reads `lanes` bytes from there and from k - 1 bytes on, which must
  // lie inside the column.
  bool roomFor(std::size_t row, std::size_t lanes) const noexcept {
    return ranges_[row].upper + lanes + word_.size() <= size_;
  }

  // One row's places from `at` on whose bits are set: bytes outside printable ASCII or an "="
  // in `specials`, places whose first and last bytes agree with the word's in `places`.
  // Gives false once the row is known not plain: nothing more is asked of it.
  bool visit(std::size_t row, std::size_t at, std::uint32_t specials, std::uint32_t places) noexcept {
    const std::size_t end = ranges_[row].upper;
    for (; specials != 0; specials &= specials - 1) {
      const std::size_t here = at + static_cast<std::size_t>(__builtin_ctz(specials));
      if (text_[here] != '=' || (here + 1 < end && text_[here + 1] == '?')) {
        notPlain_[row] = 1;
        return false;
      }
    }
    for (; places != 0 && holding_[row] == 0; places &= places - 1) {
      const std::size_t here = at + static_cast<std::size_t>(__builtin_ctz(places));
      if (equalByCaseBit(text_ + here, word_)) holding_[row] = 1;
    }
    return true;
  }

  // The bits of the first `n` places (all when n is 32 or more).
  static std::uint32_t firstBits(std::size_t n) noexcept {
    return n >= 32 ? ~0u : static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
  }

  // The places of one load at `at` that lie in the row ending at `end`: bytes before the
  // end, and word places whose last byte is before it.
  void clip(std::size_t at, std::size_t end, std::uint32_t& specials, std::uint32_t& places) const noexcept {
    const std::size_t left = end - at;
    specials &= firstBits(left);
    places &= left >= word_.size() ? firstBits(left - word_.size() + 1) : 0u;
  }

  void bytewise(std::size_t row) noexcept {
    const ColumnRange r = ranges_[row];
    const std::size_t k = word_.size();
    for (std::size_t at = r.lower; at < r.upper; ++at) {
      const auto c = static_cast<std::uint8_t>(text_[at]);
      const bool special = c < 0x20 || c > 0x7E || c == '=';
      const bool place = at + k <= r.upper && withCaseBit(text_[at]) == word_.front() &&
                         withCaseBit(text_[at + k - 1]) == word_.back();
      if ((special || place) && !visit(row, at, special ? 1u : 0u, place ? 1u : 0u)) return;
    }
  }

#if defined(__SSE2__)
  // Sixteen places at a time; gives the first row it left.
  std::size_t narrow(std::size_t row) noexcept {
    const std::size_t k = word_.size();
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(word_.front()), last = _mm_set1_epi8(word_.back());
    for (; row < rows_ && roomFor(row, 16); ++row) {
      const ColumnRange r = ranges_[row];
      for (std::size_t at = r.lower; at < r.upper; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + at + k - 1));
        const __m128i kept = plainBytes(bytes);
        const __m128i agree = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(bytes, caseBit), first),
                                            _mm_cmpeq_epi8(_mm_or_si128(ends, caseBit), last));
        auto specials = static_cast<std::uint32_t>(~_mm_movemask_epi8(kept)) & 0xFFFFu;
        auto places = static_cast<std::uint32_t>(_mm_movemask_epi8(agree));
        clip(at, r.upper, specials, places);
        if ((specials | places) != 0 && !visit(row, at, specials, places)) break;
      }
    }
    return row;
  }
#endif

#if defined(__x86_64__)
  // The same thirty-two places at a time, where the processor can.
  __attribute__((target("avx2"))) std::size_t wide(std::size_t row) noexcept {
    const std::size_t k = word_.size();
    const __m256i low = _mm256_set1_epi8(0x20), high = _mm256_set1_epi8(0x7E), equals = _mm256_set1_epi8('=');
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i first = _mm256_set1_epi8(word_.front()), last = _mm256_set1_epi8(word_.back());
    for (; row < rows_ && roomFor(row, 32); ++row) {
      const ColumnRange r = ranges_[row];
      for (std::size_t at = r.lower; at < r.upper; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text_ + at));
        const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text_ + at + k - 1));
        const __m256i clamped = _mm256_max_epu8(_mm256_min_epu8(bytes, high), low);
        const __m256i kept = _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, equals), _mm256_cmpeq_epi8(clamped, bytes));
        const __m256i agree = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(bytes, caseBit), first),
                                               _mm256_cmpeq_epi8(_mm256_or_si256(ends, caseBit), last));
        auto specials = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(kept));
        auto places = static_cast<std::uint32_t>(_mm256_movemask_epi8(agree));
        clip(at, r.upper, specials, places);
        if ((specials | places) != 0 && !visit(row, at, specials, places)) break;
      }
    }
    return row;
  }
#endif

  const char* text_;
  std::size_t size_;
  const ColumnRange* ranges_;
  std::size_t rows_;
  std::string_view word_;
  std::uint8_t* notPlain_;
  std::uint8_t* holding_;
};

// The first row from `i` on that is not plain or holds the word (a byte set in `notPlain`
// or `holding`), `rows` when none: sixteen rows at a time where SSE2 is there.
std::size_t nextMaybe(const std::uint8_t* notPlain, const std::uint8_t* holding, std::size_t i, std::size_t rows) noexcept {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= rows; i += 16) {
    const __m128i either = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(notPlain + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(holding + i)));
    const auto set = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(either, zero))) ^ 0xFFFFu;
    if (set != 0) return i + static_cast<std::size_t>(__builtin_ctz(set));
  }
#endif
  for (; i < rows; ++i) {
    if ((notPlain[i] | holding[i]) != 0) return i;
  }
  return rows;
}

// Rows are short: the sixteen-at-a-time search costs less per call than memmem's set-up.
bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return findBytes(haystack, 0, needle) != std::string_view::npos;
}

// Whether `word` stands in `text` as a whole token: no word byte right before or after it.
bool containsWhole(std::string_view text, std::string_view word) noexcept {
  if (word.empty()) return true;
  std::size_t from = 0;
  while (from + word.size() <= text.size()) {
    const std::size_t at = findBytes(text, from, word);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + word.size();
    const bool before = at == 0 || !isWordByte(static_cast<unsigned char>(text[at - 1]));
    const bool after = end == text.size() || !isWordByte(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
    from = at + 1;
  }
  return false;
}

bool asciiOnly(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string decodedAndFolded(std::string_view bytes) {
  return ArchiveSearchQuery::fold(HeaderDecoding::decodeHeader(bytes));
}

// decodedAndFolded in `room`, its memory reused from row to row. Text of the Latin range
// without an encoded word (nearly every row that is not plain ASCII) is folded straight from
// the stored bytes in one pass, without the decoded copy.
std::string_view decodedAndFoldedInto(std::string_view bytes, std::string& room) {
  if (const auto folded = LatinFold::foldHeader(bytes, room)) return *folded;
  room = decodedAndFolded(bytes);
  return room;
}

}  // namespace

// ---- Query

std::vector<std::string> ArchiveSearchQuery::tokens(std::string_view bytes) {
  std::vector<std::string> out;
  std::string current;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (isWordByte(c)) {
      current.push_back(static_cast<char>(kLower.lower[c]));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string ArchiveSearchQuery::fold(std::string_view text) {
  // Nearly every subject that is not plain ASCII is Latin text: folded by table, since ICU's
  // normalisation costs more than all the rest of a row's match.
  if (auto folded = LatinFold::fold(text)) return std::move(*folded);
  return unicode::foldCaseAndDiacritics(text);
}

ArchiveSearchQuery::ArchiveSearchQuery(std::string_view text, const std::optional<std::string>& posterText) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, quote - start));
    start = quote + 1;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool quoted = i % 2 == 1 && i + 1 < pieces.size();
    if (quoted) {
      for (auto& token : tokens(pieces[i])) appendOnce(wholeWords, std::move(token));
    } else {
      for (auto& word : searchWords(fold(pieces[i]))) appendOnce(words, std::move(word));
    }
  }
  // The poster text is kept while the trimmed view into it is used.
  const std::string given = posterText.value_or(std::string());
  const std::string_view trimmed = unicode::trimWhiteSpace(given);
  // A poster text that folds to nothing (marks alone) is in every poster, empty ones too:
  // as no poster text at all.
  if (!trimmed.empty()) {
    if (std::string folded = fold(trimmed); !folded.empty()) poster = std::move(folded);
  }
}

bool ArchiveSearchQuery::matchesByDefinition(std::string_view subject, std::string_view from) const {
  if (!words.empty()) {
    const std::string folded = decodedAndFolded(subject);
    for (const auto& word : words) {
      if (folded.find(word) == std::string::npos) return false;
    }
  }
  if (!wholeWords.empty()) {
    const auto subjectTokens = tokens(subject);
    for (const auto& word : wholeWords) {
      if (std::find(subjectTokens.begin(), subjectTokens.end(), word) == subjectTokens.end()) return false;
    }
  }
  if (poster && decodedAndFolded(from).find(*poster) == std::string::npos) return false;
  return true;
}

// ---- Match records

std::int64_t ArchiveUnitMatch::count() const noexcept {
  std::int64_t n = 0;
  for (const auto c : cells) n += c;
  return n;
}

ArchiveSearchWork& ArchiveSearchWork::operator+=(const ArchiveSearchWork& o) noexcept {
  read += o.read;
  skipped += o.skipped;
  reused += o.reused;
  bytesRead += o.bytesRead;
  rowsLooked += o.rowsLooked;
  rowsDecoded += o.rowsDecoded;
  return *this;
}

// ---- Matcher

ArchiveMatcher::ArchiveMatcher(ArchiveSearchQuery query) : query_(std::move(query)) {
  if (std::all_of(query_.words.begin(), query_.words.end(), [](const std::string& w) { return asciiOnly(w); })) {
    asciiWords_ = query_.words;
  }
  for (const auto& whole : query_.wholeWords) {
    for (const auto& token : ArchiveSearchQuery::tokens(whole)) {
      if (token.size() >= 3) wholeHashes_.push_back(TokenFilter::hashWord(token));
    }
  }
  caseBitWords_ = asciiWords_ && !asciiWords_->empty() &&
                  std::all_of(asciiWords_->begin(), asciiWords_->end(), [](const std::string& w) { return foldsByCaseBit(w); });
  if (query_.poster && asciiOnly(*query_.poster)) asciiPoster_ = query_.poster;
  columns_ = {ArchiveColumn::present, ArchiveColumn::kind, ArchiveColumn::setRef, ArchiveColumn::flags};
  if (!query_.words.empty() || !query_.wholeWords.empty()) columns_.insert(ArchiveColumn::subject);
  if (query_.poster) columns_.insert(ArchiveColumn::from);
}

bool ArchiveMatcher::mayMatch(const TokenFilter& filter) const noexcept {
  if (wholeHashes_.empty()) return true;
  if (filter.empty()) return false;
  return std::all_of(wholeHashes_.begin(), wholeHashes_.end(), [&](std::uint64_t h) { return filter.mayContain(h); });
}

std::optional<ArchiveUnitMatch> ArchiveMatcher::match(const SubBlock& sub, ArchiveSearchWork& work) const {
  const bool bySubject = !query_.words.empty() || !query_.wholeWords.empty();
  // Each thread keeps its own buffers: sub-blocks are matched side by side.
  thread_local std::string subjectBuffer, fromBuffer, foldBuffer;
  const std::size_t rows = sub.count();
  // Plain words alone, each as foldsByCaseBit allows: the stored column is searched as it
  // is, without a lowered copy, row by row (in any order).
  const bool byCaseBit = !query_.words.empty() && caseBitWords_ && query_.wholeWords.empty() &&
                         sub.subjects.ranges.size() >= rows;
  const bool columnWide = byCaseBit || (!query_.words.empty() && ascending(sub.subjects.ranges, rows));
  const std::string_view subjects =
      bySubject && !byCaseBit ? lowerColumn(sub.subjects.bytes, subjectBuffer) : std::string_view();
  const std::string_view froms = query_.poster ? lowerColumn(sub.froms.bytes, fromBuffer) : std::string_view();
  ArchiveUnitMatch found;
  bool any = false;
  // Plain rows must hold every plain word: the longest word is looked for across the whole
  // column at once, the others only in the rows that hold it. Which rows are plain is also
  // found for the whole column at once.
  thread_local std::vector<std::uint8_t> holding, notPlain;
  const std::string* longest = nullptr;
  if (columnWide && asciiWords_ && !asciiWords_->empty()) {
    longest = &*std::max_element(asciiWords_->begin(), asciiWords_->end(),
                                 [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  }
  if (byCaseBit) {
    const std::string_view stored(reinterpret_cast<const char*>(sub.subjects.bytes.data()), sub.subjects.bytes.size());
    notPlain.assign(rows, 0);
    holding.assign(rows, 0);
    PlainWordScan(stored, sub.subjects.ranges, rows, *longest, notPlain.data(), holding.data()).run();
  } else if (columnWide) {
    rowsNotPlain(subjects, sub.subjects.ranges, rows, notPlain);
    if (longest) rowsHolding(subjects, sub.subjects.ranges, rows, *longest, holding);
  }
  // The per-row arrays and counts as plain locals: the loop below runs for every row, and
  // thread-local and shared state would be fetched anew on each.
  const std::uint8_t* const notPlainRows = columnWide ? notPlain.data() : nullptr;
  const std::uint8_t* const holdingRows = longest ? holding.data() : nullptr;
  std::string& folding = foldBuffer;
  std::int64_t looked = 0, decoded = 0;
  // Where the rows holding the longest word are known, a plain row without it cannot match:
  // the loop steps from one row that may match to the next, and the listed rows are counted
  // apart, in a pass the compiler runs on whole vectors.
  const bool stepping = holdingRows != nullptr;
  if (stepping) {
    for (std::size_t i = 0; i < rows; ++i) looked += ArchiveListed::isListed(sub.kinds[i], sub.setRefs[i]) ? 1 : 0;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (stepping && (i = nextMaybe(notPlainRows, holdingRows, i, rows)) == rows) break;
    if (!ArchiveListed::isListed(sub.kinds[i], sub.setRefs[i])) continue;
    if (!stepping) ++looked;
    if (bySubject) {
      const ColumnRange range = sub.subjects.ranges[i];
      const std::string_view lowered =
          byCaseBit ? std::string_view() : std::string_view(subjects.data() + range.lower, range.size());
      bool ok = true;
      for (const auto& whole : query_.wholeWords) {
        if (!containsWhole(lowered, whole)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      if (!query_.words.empty()) {
        const std::string_view raw = sub.subjects[i];
        if (notPlainRows ? notPlainRows[i] == 0 : isPlain(raw)) {
          if (!asciiWords_) continue;
          if (holdingRows && holdingRows[i] == 0) continue;
          for (const auto& word : *asciiWords_) {
            if (&word == longest) continue;
            if (byCaseBit ? !containsByCaseBit(raw, word) : !contains(lowered, word)) {
              ok = false;
              break;
            }
          }
        } else {
          ++decoded;
          const std::string_view folded = decodedAndFoldedInto(raw, folding);
          for (const auto& word : query_.words) {
            if (folded.find(word) == std::string::npos) {
              ok = false;
              break;
            }
          }
        }
        if (!ok) continue;
      }
    }
    if (query_.poster) {
      const std::string_view raw = sub.froms[i];
      if (!raw.empty() && !isPlain(raw)) {
        ++decoded;
        if (decodedAndFoldedInto(raw, folding).find(*query_.poster) == std::string::npos) continue;
      } else {
        const ColumnRange range = sub.froms.ranges[i];
        if (raw.empty() || !asciiPoster_ || !contains(std::string_view(froms.data() + range.lower, range.size()), *asciiPoster_)) {
          continue;
        }
      }
    }
    const auto offset = static_cast<std::uint64_t>(sub.numbers[i] - sub.base);
    if (offset >= 8192) continue;  // a row outside its sub-block cannot be shown
    found.bits[offset >> 6] |= std::uint64_t{1} << (offset & 63);
    ++found.cells[static_cast<std::size_t>(ArchiveListed::cell(sub.flags[i]))];
    any = true;
  }
  work.rowsLooked += looked;
  work.rowsDecoded += decoded;
  if (!any) return std::nullopt;
  return found;
}

}  // namespace plimsa

// ---- LatinFold

namespace plimsa::LatinFold {
namespace {

// One character's folded bytes; a length above the room means "not by table".
struct Folded {
  std::uint8_t length = 0;
  std::array<char, 7> bytes{};
};

constexpr std::uint8_t kByICU = 0xFF;

struct Table {
  std::array<Folded, last + 1> entries;

  Table() {
    for (char32_t c = 0; c <= last; ++c) {
      Folded& f = entries[c];
      if (c < 0x80) {
        f.length = 1;
        f.bytes[0] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
        continue;
      }
      const char one[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      const std::string folded = unicode::foldCaseAndDiacritics(std::string_view(one, 2));
      if (folded.size() > f.bytes.size()) {
        f.length = kByICU;
        continue;
      }
      f.length = static_cast<std::uint8_t>(folded.size());
      for (std::size_t i = 0; i < folded.size(); ++i) f.bytes[i] = folded[i];
    }
  }
};

const Table& table() {
  static const Table made;
  return made;
}

// Room for the fold of `n` bytes: a character of one or two bytes folds to at most seven.
// The room only grows: filling its new bytes is paid once, not for every row.
char* foldRoom(std::size_t n, std::string& room) {
  const std::size_t need = 7 * n + 8;
  if (room.size() < need) room.resize(need);
  return room.data();
}

// What header decoding drops: C0 controls and DEL (one byte) and C1 controls (U+0080 to
// U+009F, as decoded).
constexpr bool dropped(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

constexpr std::size_t kNone = std::string::npos;

// Folds the run of printable ASCII other than "=" that starts at `i` (capitals lowered, all
// else as it is) to `to`, sixteen bytes at a time where SSE2 is there; gives where the run
// ends. Most text beyond ASCII is mostly ASCII. The room must allow sixteen bytes at `to`
// while sixteen are left of the text.
std::size_t foldPlainRun(const std::uint8_t* p, std::size_t n, std::size_t i, char*& to) noexcept {
#if defined(__SSE2__)
  const __m128i beforeA = _mm_set1_epi8('A' - 1), afterZ = _mm_set1_epi8('Z' + 1), caseBit = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i kept = plainBytes(bytes);
    // Kept bytes are below 0x80, so the signed comparisons hold for them.
    const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(bytes, beforeA), _mm_cmpgt_epi8(afterZ, bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(bytes, _mm_and_si128(capital, caseBit)));
    const auto run = static_cast<unsigned>(_mm_movemask_epi8(kept));
    if (run != 0xFFFFu) {
      const auto length = static_cast<std::size_t>(__builtin_ctz(~run));
      to += length;
      return i + length;
    }
    to += 16;
    i += 16;
  }
#endif
  for (; i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '='; ++i) {
    *to++ = static_cast<char>(p[i] >= 'A' && p[i] <= 'Z' ? p[i] | 0x20 : p[i]);
  }
  return i;
}

// The fold of UTF-8 text by table into `room`, giving its length, or kNone for text that is
// not valid UTF-8 or holds a character the table does not cover. With `header`, the fold of
// the header decoding of the same bytes: kNone also for an encoded-word opening "=?", and
// controls dropped.
template <bool header>
std::size_t foldUtf8(std::string_view utf8, std::string& room) {
  const Table& t = table();
  char* const start = foldRoom(utf8.size(), room);
  char* to = start;
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    i = foldPlainRun(p, n, i, to);
    if (i == n) break;
    char32_t c = p[i];
    if (c < 0x80) {
      if constexpr (header) {
        if (c == '=' && i + 1 < n && p[i + 1] == '?') return kNone;
        if (dropped(c)) {
          ++i;
          continue;
        }
      }
      *to++ = t.entries[c].bytes[0];
      ++i;
      continue;
    }
    // Two-byte sequences up to U+024F only: lead bytes 0xC2 ... 0xC9.
    if (c < 0xC2 || c > 0xC9 || i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return kNone;
    c = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
    i += 2;
    if (c > last) return kNone;
    if (header && dropped(c)) continue;
    const Folded& f = t.entries[c];
    if (f.length == kByICU) return kNone;
    std::memcpy(to, f.bytes.data(), f.bytes.size());  // whole, for speed; the room allows it
    to += f.length;
  }
  return static_cast<std::size_t>(to - start);
}

// The fold of the header decoding of bytes that are not valid UTF-8, and so are read as
// Windows-1252, into `room`: kNone for "=?" and for characters the table does not cover.
std::size_t foldWindows1252Header(std::string_view bytes, std::string& room) {
  const Table& t = table();
  char* const start = foldRoom(bytes.size(), room);
  char* to = start;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    i = foldPlainRun(p, n, i, to);
    if (i == n) break;
    if (p[i] == '=' && i + 1 < n && p[i + 1] == '?') return kNone;
    const char32_t c = windows1252CodePoint(p[i]);
    if (dropped(c)) continue;
    if (c > last) return kNone;
    const Folded& f = t.entries[c];
    if (f.length == kByICU) return kNone;
    std::memcpy(to, f.bytes.data(), f.bytes.size());
    to += f.length;
  }
  return static_cast<std::size_t>(to - start);
}

}  // namespace

std::optional<std::string> fold(std::string_view utf8) {
  std::string out;
  if (!foldInto(utf8, out)) return std::nullopt;
  return out;
}

bool foldInto(std::string_view utf8, std::string& out) {
  const std::size_t length = foldUtf8<false>(utf8, out);
  if (length == kNone) return false;
  out.resize(length);
  return true;
}

std::optional<std::string_view> foldHeader(std::string_view bytes, std::string& room) {
  std::size_t length = foldUtf8<true>(bytes, room);
  // Decoding reads the whole header as Windows-1252 when any of it is not UTF-8.
  if (length == kNone && !isValidUtf8(bytes)) length = foldWindows1252Header(bytes, room);
  if (length == kNone) return std::nullopt;
  return std::string_view(room.data(), length);
}

}  // namespace plimsa::LatinFold
