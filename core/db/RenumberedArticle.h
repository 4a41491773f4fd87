// RenumberedArticle: an article a news server has filed again under a new number, its
// Message-ID kept (a caching server does so once it holds the body, not only the headers),
// is the article stored already. Its stored row takes the newer number, so that asking for
// it by number and by Message-ID both still find it, with the newer line's size and line
// count (a server holding only the headers gave their size before), and the line counts as
// known, never as a new post. Runs inside the header ingest's batch (and the archive's text
// posts kept in the library), on the library's thread; the stored segments of files follow
// the same rule in LibraryIngest::moveSegment.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa {

class Database;

namespace RenumberedArticle {

// Whether the group holds a text post with this message-id (as sent) at another number; a
// stored one at an older number moves to `artnum` and takes the line's `bytes` and `lines`.
bool moveTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                  std::int64_t msgHash, std::int64_t bytes, std::int64_t lines);

// The same where the post's row stays at its number (the header archive's rows never move):
// one stored at an older number takes the line's `bytes` and `lines` only.
bool refileTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                    std::int64_t msgHash, std::int64_t bytes, std::int64_t lines);

}  // namespace RenumberedArticle
}  // namespace plimsa
