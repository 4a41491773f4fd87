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
// The fold of stored header bytes that header decoding gives back unchanged (valid UTF-8
// without "=?" and without C0, DEL or C1 controls), into `out`; false for any other text and
// for text the table does not cover. What it gives is then the fold of the decoded header.
bool foldUndecodedInto(std::string_view bytes, std::string& out);

}  // namespace plimsa::LatinFold
