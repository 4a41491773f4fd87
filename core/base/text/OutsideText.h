// Text that came from outside (a news server's answer line, a group name a server listed)
// made fit to stand inside one of Veldrian's sentences: one line of plain text that cannot
// rearrange or hide what surrounds it, and short enough for a status line or a banner.
// Every text a server says goes through here before it reaches a sentence; nothing shown
// in the interface needs to clean it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plimsa {

// What outside text may not carry as it is, shared by every place that shows it: a line
// break (LF, VT, FF, CR, NEL, the line and paragraph separators), and characters that draw
// nothing yet can hide or reorder what is around them (controls but the tab and the breaks,
// format characters such as the bidi controls, the Hangul fillers). The two joiners are
// neither: they shape letters and emoji.
bool isLineBreak(char32_t c) noexcept;
bool isHidden(char32_t c) noexcept;

// At most this many characters of a server's text are shown.
inline constexpr std::size_t kOutsideTextCharacters = 200;

// The text as valid UTF-8 (bad bytes become U+FFFD), with control characters (C0, DEL, C1)
// and line or paragraph separators turned into spaces, format characters (the bidi
// controls and marks among them) removed except the zero-width joiner and non-joiner that
// scripts and emoji need, every run of white space one space and none at either end; when
// longer than `characters` characters (grapheme clusters), its first `characters` - 1 and
// "…" (without a space before it). Applying it again changes nothing.
std::string outsideText(std::string_view text, std::size_t characters = kOutsideTextCharacters);

}  // namespace plimsa
