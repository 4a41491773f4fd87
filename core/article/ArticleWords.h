// The article reader's texts. Sizes are written as the interface writes file sizes
// (fileSizeText), a size below zero as 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/article/DecodedArticle.h"

namespace plimsa::ArticleWords {

// Inline, so the source files that include this header share one definition of each text.
inline constexpr const char* readArticle = "Read Article";
inline constexpr const char* showTextPosts = "Show Text Posts";
inline constexpr const char* showAllHeaders = "Show All Headers";
inline constexpr const char* showRaw = "Show Raw Source";
inline constexpr const char* nextArticle = "Next Article";
inline constexpr const char* previousArticle = "Previous Article";
// The escape is one ellipsis character, not three dots.
inline constexpr const char* loading = "Loading\u2026";
inline constexpr const char* gone = "This article is no longer on the server.";
inline constexpr const char* noServer =
    "This article could not be loaded. Check the connection to the news server, then try again.";
inline constexpr const char* earlierMissing = "An earlier article in this thread is not on the server.";
// Goes into the note block that the MIME walk puts before the text of an HTML part.
inline constexpr const char* shownAsPlainText = "Shown as plain text.";
inline constexpr const char* noTextPosts = "No text posts in this group yet. Update the group to fetch them.";
inline constexpr const char* load = "Load";

std::string size(std::int64_t bytes);
// The 1 MB in the text is fixed and not compared with bytes, so the caller decides when the
// sentence applies.
std::string large(std::int64_t bytes);
std::string largePart(std::int64_t bytes);
std::string loadSize(std::int64_t bytes);
std::string loadPartSize(std::int64_t bytes);
// Prints the name as it stands in the binary; the decoder has passed it through
// SafeFileName::sanitize.
std::string binaryLine(const ArticleBinary& binary);

}  // namespace plimsa::ArticleWords
