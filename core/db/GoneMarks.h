// The keys of gone marks: 64-bit FNV-1a hashes of a server's id and of a message-id.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa::GoneMarks {

// FNV-1a over the texts "server" and the server's id.
std::int64_t serverKey(std::string_view serverID) noexcept;
// FNV-1a over the message-id without one leading "<" and one trailing ">".
std::int64_t articleKey(std::string_view messageID) noexcept;

}  // namespace plimsa::GoneMarks
