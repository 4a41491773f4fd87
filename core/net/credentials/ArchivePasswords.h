// ArchivePasswords: the user's list of passwords for locked archives, kept as one login in
// the session's credential store (account "archive-passwords", user "passwords", the
// entries joined by LF). Newest first, at most 200 entries of at most 1024 characters,
// none blank, no two equal.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/credentials/CredentialStore.h"

namespace plimsa::ArchivePasswords {

inline constexpr std::size_t most = 200;
inline constexpr std::size_t longest = 1024;  // characters as the user sees them
inline constexpr const char* account = "archive-passwords";
inline constexpr const char* user = "passwords";

// The saved list; empty when nothing is saved or the store fails.
std::vector<std::string> list(CredentialStore& store);
// One password per line, cleaned: cut, blanks and repeats dropped, at most `most`.
std::vector<std::string> clean(std::string_view text);
// Stores the cleaned list, or removes the record when nothing remains. Throws the store's error.
void save(const std::vector<std::string>& passwords, CredentialStore& store);
// Puts the password first. When the saved list cannot be read, throws that error and
// stores nothing, so a failing store never loses the saved passwords.
void add(const std::string& password, CredentialStore& store);

}  // namespace plimsa::ArchivePasswords
