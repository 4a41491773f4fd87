// RenumberedArticle: an article a news server has filed again under a new number, its
// Message-ID kept (a caching server does so once it holds the body, not only the headers),
// is the article stored already. Its stored row takes the newer number, so that asking for
// it by number and by Message-ID both still find it, and the line counts as known, never as
// a new post. Runs inside the header ingest's batch, on the library's thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa {

class Database;
struct FileState;
struct IngestState;

namespace RenumberedArticle {

// Part `part` of file `f` is stored as the article a line numbered `artnum` carries: when
// that number is newer, the segment moves to it and the file's article range follows.
void moveSegment(Database& db, IngestState& st, FileState& f, std::int64_t part, std::int64_t artnum);

// Whether the group holds a text post with this message-id (as sent) at another number; a
// stored one at an older number moves to `artnum`.
bool moveTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                  std::int64_t msgHash);

}  // namespace RenumberedArticle
}  // namespace plimsa
