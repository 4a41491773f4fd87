// File names read from yEnc and uuencode header lines: UTF-8 when the bytes are valid
// UTF-8, otherwise Windows-1252 through our own table, with every control character
// (U+0000-U+001F, U+007F-U+009F) removed so no name carries a line break or escape into
// a file name, a log line or the interface.
#pragma once

#include <string>
#include <string_view>

namespace plimsa {

// The name as text with its control characters removed; nothing else is changed.
std::string headerName(std::string_view bytes);

// headerName, then space separators (Unicode Zs) trimmed from both ends.
std::string trimmedHeaderName(std::string_view bytes);

}  // namespace plimsa
