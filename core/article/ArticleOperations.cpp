/*
 * Turns sets, files and text posts into article references, and references into raw article bytes.
 * References are built from the database or, for sets whose headers live in an archive, from the
 * archive service; readArticle then answers from the shared cache or asks the servers in order and
 * fills the cache. Paging, counting and threads read the text_posts table. Database work runs in
 * closures given to perform, which hand back plain values, and saving a decoded file runs through
 * Offload.
 */
#include "core/article/ArticleOperations.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "core/article/ServerWalk.h"
#include "core/base/text/Decimal.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/SystemError.h"
#include "core/base/text/Utf8.h"
#include "core/db/Database.h"
#include "core/platform/SafeFileName.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/door/DoorError.h"
#include "core/platform/Quarantine.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// readPost reads these columns by position, so the order here and its indexes must change
// together.
constexpr const char* kPostColumns =
    "SELECT artnum, date, bytes, message_id, subject, poster, msg_h, parent_h, root_h, lines, flags FROM text_posts";

// Ids of sets that exist only in a header archive have their two top bits set; the
// complement holds the group id above bit 41 and the set's lead number below it.
constexpr int kSetRefBits = 41;
constexpr std::uint64_t kSetRefMask = (std::uint64_t{1} << kSetRefBits) - 1;

// True for ids from -2^62 to -1. The shift is done on the unsigned value so that no sign bits are
// drawn in.
bool isArchivedSet(std::int64_t id) { return (static_cast<std::uint64_t>(id) >> 62) == 3; }

// Group 5 with lead 1000 packs to 5 * 2^41 + 1000 = 10995116278760, and the id is its complement,
// -10995116278761. Complementing again and splitting at bit 41 gives back 5 and 1000. The group
// must stay below 2^21, or the top two bits of the id would no longer both be set.
std::pair<std::int64_t, std::int64_t> archivedSet(std::int64_t id) {
  const std::uint64_t bits = ~static_cast<std::uint64_t>(id);
  return {static_cast<std::int64_t>(bits >> kSetRefBits), static_cast<std::int64_t>(bits & kSetRefMask)};
}

TextPost readPost(const Statement& s) {
  TextPost p;
  p.artnum = s.columnInt(0);
  p.date = s.columnInt(1);
  p.bytes = s.columnInt(2);
  p.messageID = s.columnText(3);
  p.subject = s.columnText(4);
  p.poster = s.columnText(5);
  p.msgH = s.columnInt(6);
  p.parentH = s.columnInt(7);
  p.rootH = s.columnInt(8);
  p.lines = s.columnInt(9);
  p.flags = s.columnInt(10);
  return p;
}

// An unknown group gives an empty name rather than an error.
std::string groupName(Database& db, std::int64_t group) {
  const auto row = db.group(group);
  return row ? row->name : std::string();
}

// Writes a new file in one piece under a temporary name, then moves it to `path` without
// ever replacing a file that is there.
void writeNewFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // Shared by all calls in the process, so concurrent saves get different temporary names; the
  // process id in the name separates processes.
  static std::atomic<std::uint64_t> serial{0};
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems.
    temp = path.parent_path() / (".tmp-" + decimal(::getpid()) + "-" + decimal(static_cast<std::int64_t>(serial++)));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name that already exists is tried again, with the next serial number; any other
    // error, or too many collisions, ends the attempt.
    if (fd < 0 && (errno != EEXIST || attempt > 100)) throw SystemError(errno);
  }
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from the bytes already written. An
  // empty file skips it altogether.
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in for it. The code is saved before
      // close and unlink, which may overwrite errno.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      throw SystemError(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here also discards the
  // temporary file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw SystemError(error);
  }
  // The check and the move are one atomic step: if the name was taken in the meantime, this fails
  // with EEXIST and the other file stays untouched.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw SystemError(error);
  }
}

}  // namespace

ArticleOperations::ArticleOperations(Services services) : services_(std::move(services)) {}

// A positive id is a database set and is looked up there first; a negative id in the archived
// range is unpacked into group and lead number. Zero and other negative ids give none.
Task<std::optional<ArticleRef>> ArticleOperations::articleRef(std::int64_t set) {
  auto db = services_.db;
  if (set > 0) {
    struct Origin {
      std::optional<std::pair<std::int64_t, std::int64_t>> archived;
      std::optional<FileRow> first;
    };
    const Origin origin = co_await db->perform([set](Database& d) {
      Origin o;
      // A database set may also point into an archive. That link decides the source, and file rows
      // are read only when there is none.
      Statement& s = d.prepared("SELECT group_id, set_ref FROM arch_items WHERE set_id=?");
      s.bind({SQLValue{set}});
      if (s.step()) o.archived.emplace(s.columnInt(0), s.columnInt(1));
      s.reset();
      if (!o.archived) {
        auto files = d.fileRows(set, 1, 0);
        if (!files.empty()) o.first = std::move(files.front());
      }
      return o;
    });
    if (origin.archived) co_return co_await archivedLead(origin.archived->first, origin.archived->second);
    if (!origin.first) co_return std::nullopt;
    co_return co_await articleRef(*origin.first);
  }
  if (isArchivedSet(set)) {
    const auto [group, setRef] = archivedSet(set);
    co_return co_await archivedLead(group, setRef);
  }
  co_return std::nullopt;
}

// A missing archive service is an error, while a missing row just gives none. The set reference
// doubles as the article number of the lead post.
Task<std::optional<ArticleRef>> ArticleOperations::archivedLead(std::int64_t group, std::int64_t setRef) {
  if (!services_.archives) throw PlimsaError::invalid("This group's headers are not stored as an archive.");
  const auto row = co_await services_.archives->row(group, setRef);
  if (!row) co_return std::nullopt;
  const std::string name = co_await services_.db->perform([group](Database& d) { return groupName(d, group); });
  co_return ArticleRef(group, name, setRef, repairUtf8(asChars(row->messageID)), row->bytes,
                       HeaderDecoding::decodeHeader(asChars(row->subject)));
}

Task<std::optional<ArticleRef>> ArticleOperations::articleRef(FileRow file) {
  auto db = services_.db;
  if (file.id < 0 && isArchivedSet(file.setID)) {
    if (!services_.archives) throw PlimsaError::invalid("This group's headers are not stored as an archive.");
    const auto [group, lead] = archivedSet(file.setID);
    const auto files = co_await services_.archives->postFiles(group, lead);
    // Files of archived sets carry complemented indexes as ids: -1 is file 0 and -3 is file 2.
    const auto index = static_cast<std::uint64_t>(~file.id);
    // The file list may be absent, shorter than the index or hold a file without segments; each
    // case gives none and protects the accesses below.
    if (!files || index >= files->size() || (*files)[index].segments.empty()) co_return std::nullopt;
    const ArchivedPosts::File& found = (*files)[index];
    const ArchivedPosts::Segment& segment = found.segments.front();
    const std::string name = co_await db->perform([group = group](Database& d) { return groupName(d, group); });
    co_return ArticleRef(group, name, segment.number, segment.messageID, segment.bytes, found.name);
  }
  if (file.id > 0) {
    co_return co_await db->perform([file](Database& d) -> std::optional<ArticleRef> {
      // One segment is enough, since the reference names a single article: the first of the file.
      // Its article number is passed as 0, so reading it relies on the message-id.
      const auto segments = d.segments(file.id, 0, 1);
      if (segments.empty()) return std::nullopt;
      const auto set = d.setRow(file.setID);
      const std::int64_t group = set ? set->groupID : 0;
      return ArticleRef(group, groupName(d, group), 0, segments.front().messageID, segments.front().bytes, file.name);
    });
  }
  co_return std::nullopt;
}

Task<ArticleRef> ArticleOperations::articleRef(TextPost post, std::int64_t group) {
  std::string name;
  try {
    name = co_await services_.db->perform([group](Database& d) { return groupName(d, group); });
  } catch (const std::exception&) {
    // The reference is still usable by its message-id; the group name only labels it.
    name.clear();
  }
  co_return ArticleRef(group, name, post.artnum, post.messageID, post.bytes, post.subject);
}

// A cache hit returns a copy without touching a server. Otherwise each server gets its turn until
// one delivers the article, a failure ends the walk, or the reference has no message-id to try
// elsewhere.
Task<ArticleOperations::Bytes> ArticleOperations::readArticle(ArticleRef ref, CancelToken token) {
  const std::string key = ref.cacheKey();
  if (auto hit = services_.cache->get(key)) co_return *hit;
  const auto servers = services_.servers;
  if (servers.empty()) throw DoorError::closed();
  // Article numbers are local to one server, so a reference without a message-id can be asked of
  // the first server only.
  const bool byID = !ref.messageID.empty();
  bool sawMissing = false;
  for (std::size_t index = 0; index < servers.size(); ++index) {
    const auto pool = servers[index].pool;
    // Failures are kept in a variable because co_await is not allowed inside a catch handler, and
    // the client still has to be released with one.
    std::exception_ptr failure;
    std::optional<Bytes> bytes;
    std::shared_ptr<NNTPClient> client;
    try {
      client = co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal, false, std::nullopt, token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (client) {
      try {
        if (byID) {
          bytes = co_await client->articleSource(ref.messageID, maxArticleBytes,
                                                 ref.label.empty() ? ref.messageID : ref.label, token);
        } else {
          // An article number has meaning only within the selected group, so the group command
          // must come first on this connection.
          co_await client->group(ref.groupName, token);
          bytes = co_await client->articleSource(ref.number, maxArticleBytes,
                                                 ref.label.empty() ? decimal(ref.number) : ref.label, token);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      // Reached after success and failure alike, so the connection goes back to its pool before
      // the next server is tried or an exception leaves.
      co_await pool->release(client);
    }
    if (bytes) {
      // The cache gets its own copy; the local bytes then move to the caller.
      services_.cache->put(key, *bytes);
      co_return std::move(*bytes);
    }
    if (ServerWalk::saysMissing(failure)) {
      // Another server may still have it, when it can be asked for by message-id.
      sawMissing = true;
      if (!byID) break;
      continue;
    }
    if (ServerWalk::endsTheWalk(index, failure, token)) std::rethrow_exception(failure);
    if (!byID) break;
  }
  // A clear "missing" outweighs connection trouble: if one server lacks the article and another
  // fails without ending the walk, the caller learns that there is no such article. closed remains
  // for walks in which no server said so.
  if (sawMissing) throw DoorError::noSuchArticle();
  throw DoorError::closed();
}

// Never asks a server, but a hit still counts as a use and moves the entry to the recent end of
// the cache order.
std::shared_ptr<const ArticleOperations::Bytes> ArticleOperations::cachedArticle(const ArticleRef& ref) const {
  return services_.cache->get(ref.cacheKey());
}

ArticleCache::Use ArticleOperations::articleCacheUse() const { return services_.cache->use(); }

Task<std::vector<TextPost>> ArticleOperations::textPostPage(std::int64_t group, std::optional<TextPost> after,
                                                            std::int64_t limit) {
  // The library's own page of text posts, without a date window.
  co_return co_await services_.db->perform(
      [group, after, limit](Database& d) { return d.textPosts(group, std::nullopt, after, limit); });
}

Task<std::int64_t> ArticleOperations::textPostCount(std::int64_t group) {
  co_return co_await services_.db->perform(
      [group](Database& d) { return d.intValue("SELECT count(*) FROM text_posts WHERE group_id=?", {SQLValue{group}}); });
}

Task<ArticleThread> ArticleOperations::thread(TextPost post, std::int64_t group) {
  co_return co_await services_.db->perform([post, group](Database& d) {
    ArticleThread thread;
    // Zero stands for no parent, which leaves parentMissing unset; the flag means that a parent is
    // named but not stored in this group.
    if (post.parentH != 0) {
      Statement& s = d.prepared(std::string(kPostColumns) + " WHERE group_id=? AND msg_h=? LIMIT 1");
      s.bind({SQLValue{group}, SQLValue{post.parentH}});
      if (s.step()) thread.parent = readPost(s);
      else thread.parentMissing = true;
      s.reset();
    }
    // With a zero hash the query would match posts that have no parent and list them as replies.
    if (post.msgH != 0) {
      Statement& s = d.prepared(std::string(kPostColumns) +
                                "\nWHERE group_id=? AND date BETWEEN ? AND ? AND parent_h=? ORDER BY date, artnum LIMIT ?");
      // The window opens before the post's own date, so replies dated slightly earlier are still
      // found. Both ends are inclusive, and the limit keeps the oldest replies.
      s.bind({SQLValue{group}, SQLValue{post.date - repliesBefore}, SQLValue{post.date + repliesAfter},
              SQLValue{post.msgH}, SQLValue{mostReplies}});
      while (s.step()) thread.replies.push_back(readPost(s));
      s.reset();
    }
    return thread;
  });
}

Task<std::string> ArticleOperations::saveFile(ArticleBinary binary, std::string folder) {
  auto bytes = binary.decoded();
  // Checked before the offloaded work starts, so a damaged file leaves no folder or partial file
  // behind.
  if (!bytes) throw PlimsaError::undecodable("the file in the article is damaged or only one part of a larger file");
  co_return co_await Offload::run(
      [bytes = std::move(*bytes), name = binary.name, folder = std::move(folder)](const Offload::CancelCheck&) {
        const fs::path dir(folder);
        fs::create_directories(dir);
        auto taken = [&dir](const std::string& candidate) {
          std::error_code error;
          // symlink_status does not follow links, so a dangling link also counts as a taken name.
          return fs::exists(fs::symlink_status(dir / candidate, error));
        };
        std::string chosen = name;
        // Numbering starts at 2 and is always applied to the original name, so suffixes do not
        // pile up. The search only picks a likely free name; writeNewFile makes the final check
        // and throws if another file got there first.
        for (long long n = 2; taken(chosen); ++n) chosen = SafeFileName::numbered(name, n);
        const fs::path path = dir / chosen;
        writeNewFile(path, bytes);
        // Done after the move, so the mark is set on the file under its final name.
        markQuarantined(path);
        return path.string();
      });
}

}  // namespace plimsa
