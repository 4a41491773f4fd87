// The text form in which a DoorLogin is kept in a secret store. With a destination:
// "plimsa-login-2", destination, user, password (to the end) on lines joined by LF; without
// one: user, LF, password. A text without any LF is no login at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/net/credentials/CredentialStore.h"

namespace plimsa::LoginText {

inline constexpr const char* tag = "plimsa-login-2";

std::string encode(const DoorLogin& login);
// Invalid UTF-8 is repaired first (U+FFFD).
std::optional<DoorLogin> decode(std::string_view bytes);

}  // namespace plimsa::LoginText
