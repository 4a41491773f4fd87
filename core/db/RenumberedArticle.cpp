#include "core/db/RenumberedArticle.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"

namespace plimsa::RenumberedArticle {

namespace {

// The newest number other than `artnum` the group holds a text post with this message-id at;
// posts without one are never the same article.
std::optional<std::int64_t> storedTextPost(Database& db, std::int64_t group, std::int64_t artnum,
                                           std::string_view messageID, std::int64_t msgHash) {
  if (messageID.empty()) return std::nullopt;
  Statement& s = db.prepared("SELECT artnum FROM text_posts WHERE group_id=? AND msg_h=? AND message_id=? AND artnum<>?\n"
                             "  ORDER BY artnum DESC LIMIT 1");
  query::ResetOnExit guard(s);
  s.bind({group, msgHash, std::string(messageID), artnum});
  if (!s.step()) return std::nullopt;
  return s.columnInt(0);
}

// Gives the text post at `storedAt` the line's number (when `moves`), size and line count.
void refiled(Database& db, std::int64_t group, std::int64_t storedAt, std::int64_t artnum, bool moves,
             std::int64_t bytes, std::int64_t lines) {
  // A row already at the new number (the same article seen there before) stays as it is.
  if (storedAt > artnum) return;
  query::runWith(
      db.prepared("UPDATE OR IGNORE text_posts SET artnum=?, bytes=?, lines=? WHERE group_id=? AND artnum=?"),
      {moves ? artnum : storedAt, std::max<std::int64_t>(bytes, 0), std::max<std::int64_t>(lines, 0), group, storedAt});
}

}  // namespace

bool moveTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                  std::int64_t msgHash, std::int64_t bytes, std::int64_t lines) {
  const auto storedAt = storedTextPost(db, group, artnum, messageID, msgHash);
  if (storedAt) refiled(db, group, *storedAt, artnum, true, bytes, lines);
  return storedAt.has_value();
}

bool refileTextPost(Database& db, std::int64_t group, std::int64_t artnum, std::string_view messageID,
                    std::int64_t msgHash, std::int64_t bytes, std::int64_t lines) {
  const auto storedAt = storedTextPost(db, group, artnum, messageID, msgHash);
  if (storedAt) refiled(db, group, *storedAt, artnum, false, bytes, lines);
  return storedAt.has_value();
}

}  // namespace plimsa::RenumberedArticle
