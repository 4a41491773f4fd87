// ShownText: what of a text is shown. Whatever a news server, a poster, an NZB file, an
// archive or the file system says reaches the screen only through these two, once, as the
// text is handed to a widget: the stored text stays as it came.
//
// - Bidirectional controls (embeddings, overrides, isolates and the marks LRM, RLM and ALM)
//   are removed, not isolated: an isolate keeps a name from reordering its neighbours, but
//   the override inside it still reverses the name itself ("photo<RLO>gpj.exe" would read
//   "photoexe.jpg"), and the name is what has to read as written. The Unicode bidirectional
//   algorithm orders right-to-left scripts without any of them.
// - Every other invisible format character (category Cf: zero-width space, word joiner,
//   soft hyphen, byte-order mark, tags and the like) and the Hangul fillers are removed;
//   a name cannot hide a part of itself. The two joiners (U+200C, U+200D) stay: scripts
//   such as Persian and the emoji sequences need them, and they move nothing.
// - C0 and C1 control characters are removed; a tab is a space; bytes that are not UTF-8
//   show as U+FFFD.
// - Line breaks (LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029) are one space in a one-line
//   text, one line feed in a text of lines.
// - A text longer than maxCharacters keeps its beginning and its end around a "…", so a
//   file name still shows its extension; the work is bounded by maxCharacters whatever the
//   length of the text.
#pragma once

#include "core/base/text/OutsideText.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace plimsa::ui::ShownText {

// The most Unicode scalars a shown text holds: every path the system can open is shorter.
inline constexpr std::size_t maxCharacters = 4096;
inline constexpr std::string_view cutMark = "\u2026";

// The text as one line: no line breaks, no bidirectional controls, bounded.
std::string line(std::string_view text);
// The text with its line breaks kept (each as one "\n"), otherwise as line.
std::string lines(std::string_view text);

// The characters no shown text holds (line breaks and the tab are not among them: they
// become spaces or line feeds), and those that end a line: the same for every outside text.
using plimsa::isHidden;
using plimsa::isLineBreak;

}  // namespace plimsa::ui::ShownText
