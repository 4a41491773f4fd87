// LinkOpener: every outside link the program opens (its web pages, the support address, a
// partner's page) passes here. Only secure web links with a host and e-mail links are opened;
// anything else is refused, listed once and written once to the system log. An e-mail link
// keeps only its to, cc, bcc, subject and body fields: mail programs honour fields that
// attach files, which a link could use to send the user's files away. The opening itself
// is replaceable; by default the desktop opens the link. Used from the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui::LinkOpener {

// The start of the log line of a refused link; the link's text follows.
inline constexpr const char* refusedLine = "Link not opened (only https and mailto are): ";

// Opens a link given as its full text; true when it was opened.
using Opener = std::function<bool(const std::string& link)>;

// The link to open for `text`, or none when it is not allowed.
std::optional<std::string> checked(std::string_view text);
// Opens the checked link with the opener and passes on its answer; false for a refused link.
bool open(std::string_view text);
// Replaces the opener; none puts the desktop's back.
void setOpener(Opener opener);
// Every refused text, each once, in the order first refused.
std::vector<std::string> refused();

}  // namespace plimsa::ui::LinkOpener
