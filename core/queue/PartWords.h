// The words with which a part of a download fails or is retried: stored as the file's
// error in the queue's rows, shown in the activity view, and read back by the failure
// report to tell a server's notice or a file that is not yEnc from other trouble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text/Utf8.h"

namespace plimsa::PartWords {

inline constexpr const char* idNotUsable = "message-id not usable";
inline constexpr const char* tooLarge = "article larger than the limit";
inline constexpr const char* brokenYEnc = "broken yEnc data";
inline constexpr const char* notYEnc = "not yEnc (uuencode is not supported yet)";
inline constexpr const char* nothingFetched = "No part of this file could be fetched.";
// A body that is neither yEnc nor uuencode is the server's own notice in the article's
// place, such as a caching server's word that it has only the headers so far and will fetch
// the body later. Its sentence quotes the start of what the server sent, as one bounded line
// of plain text, so the user reads why; asking again once the server has the body can help.
inline constexpr const char* noticeOpening = "The server sent a notice instead of the article: \u201C";
inline constexpr const char* emptyNotice = "The server sent an empty body instead of the article.";
inline constexpr std::size_t noticeCharacters = 120;
std::string notice(ByteView body);
bool isNotice(std::string_view error);
// The activity line of a timed retry: "try t of n".
std::string timedOutRetry(double readTimeout, int t, int n);
std::string lostRetry(int t, int n);
// "damaged: 2 parts missing, 1 parts failed"; none when every count is 0.
std::optional<std::string> damage(std::int64_t missing, std::int64_t crcBad, std::int64_t failed);

}  // namespace plimsa::PartWords
