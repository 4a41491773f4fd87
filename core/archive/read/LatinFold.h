// LatinFold (defined in ArchiveMatcher.cpp, its one user): the search's case and diacritic
// folding of text in the Latin range (U+0000 to U+024F) by table, without ICU. Each
// character's folded form is the one ICU's folding gives for it alone (computed once, on
// first use), and within this range folding a text is folding each character apart, so the
// answers are those of unicode::foldCaseAndDiacritics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimsa::LatinFold {

// The highest code point the table covers.
inline constexpr char32_t last = 0x24F;

// The folded text, or none when the text is not valid UTF-8 or holds a character above `last`.
std::optional<std::string> fold(std::string_view utf8);
// The same into `out`, whose memory is reused; false (and `out` holding anything) for none.
bool foldInto(std::string_view utf8, std::string& out);
// The fold of a stored header's decoded text, for bytes without an encoded-word opening
// "=?": UTF-8 or, where any of it is not, Windows-1252, with the C0, DEL and C1 controls that
// decoding drops left out. It lies in `room` (whose memory is reused, and which may be longer
// than the fold); none for "=?" and for text the table does not cover.
std::optional<std::string_view> foldHeader(std::string_view bytes, std::string& room);

}  // namespace plimsa::LatinFold
