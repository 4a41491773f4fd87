// The card-picture store's cache folder and its rows in `thumbs`: keys, writing a picture,
// trimming to size, the sweep of leftovers, and every statement on the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unordered_set>

#include "core/article/ThumbnailStore.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"
#include "core/headers/FileKind.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// The suffix is part of the key format: isCardPictureKey refuses a key that ends otherwise, so
// after a change here removeFile would do nothing for rows written with the old suffix.
constexpr const char* kSuffix = ".plimsacard";
// The candidate query names picture files by their stored kind code.
static_assert(FileKinds::rawValue(FileKind::picture) == 1);
// Trimming reads at most this many rows per query and asks again while the total is still too
// high, so one result list stays small however large the table is.
constexpr std::int64_t kTrimBatch = 100;
constexpr std::int64_t kLeftoverAge = 600;  // seconds before an unnamed file is swept

// The cache-directory tag by which backup tools leave the folder out.
constexpr const char* kCacheTag = "CACHEDIR.TAG";
// Tools recognise the tag by its signature at the very start of the file, so the readable line has
// to come after it.
constexpr const char* kCacheTagText =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Veldrian for its card pictures.\n";

// The 64-bit FNV-1a hash. It gives the same value in every run, which file names on disk need.
// Bytes are read as unsigned so that those above 127 are not sign-extended, and the multiplication
// wraps modulo 2^64. Empty text returns the starting value.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Lower case is refused because cardPictureKey writes capitals; each picture thus has one accepted
// spelling.
bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Makes ".tmp-" followed by 32 random hex digits grouped 8-4-4-4-12. The name can never pass
// isCardPictureKey, so no row names it and a file left under it is a leftover to the sweep.
std::string newTemporaryName() {
  // Each thread has its own generator, so no lock is needed.
  static thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".tmp-";
  const std::uint64_t a = random(), b = random();
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) name += '-';
    const std::uint64_t word = i < 16 ? a : b;
    // The first 16 digits come from a and the rest from b, lowest four bits first: i = 17 takes
    // bits 4 to 7 of b.
    name += digits[(word >> (4 * (i % 16))) & 0xF];
  }
  return name;
}

// Writes the bytes in one piece and makes them durable before the row that names them.
bool writeDurably(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // O_EXCL makes an existing name, even a link, a failure instead of overwriting it; mode 0600
  // leaves the file to its owner alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // A write may take only part of the bytes. If 4,096 of 10,000 are accepted, the next round
    // starts at offset 4,096 with 5,904 to go.
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that interrupts the call before anything was written is no failure; the same range
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok && ::fdatasync(fd) != 0) ok = false;
  // close can report a late write error, so its result counts too, and it runs even after an
  // earlier failure so the descriptor is released.
  if (::close(fd) != 0) ok = false;
  // A failed write leaves no partial file under the name.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

// Only absolute paths are taken from the environment; an unset, empty or relative value falls
// through to the next choice. With no XDG_CACHE_HOME and HOME=/home/u the result is
// /home/u/.cache/veldrian/card-pictures.
std::string ThumbnailStore::defaultFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && home[0] == '/' ? home : "/tmp") + "/.cache";
  }
  return base + "/veldrian/card-pictures";
}

// Builds "<first two digits>/<set>-<16 digits><suffix>". Set 42 with an empty message ID hashes to
// the FNV start value and gives "CB/42-CBF29CE484222325.plimsacard". The leading pair spreads the
// pictures over at most 256 subfolders.
std::string ThumbnailStore::cardPictureKey(std::int64_t set, std::string_view messageID) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::uint64_t hash = fnv1a(messageID);
  std::string digits(16, '0');
  // The lowest four bits go to the last place, so the digits read as the number is normally
  // written, with leading zeros kept.
  for (int i = 0; i < 16; ++i) digits[static_cast<std::size_t>(15 - i)] = hex[(hash >> (4 * i)) & 0xF];
  return digits.substr(0, 2) + "/" + decimal(set) + "-" + digits + kSuffix;
}

// Accepts exactly the form cardPictureKey writes. It guards every path built from a stored key, so
// the two must change together.
bool ThumbnailStore::isCardPictureKey(std::string_view key) {
  const std::string_view suffix(kSuffix);
  // The shortest key has two digits and a slash, a one-character set number, a dash, 16 digits and
  // the suffix. The substr calls and fixed indexes below rely on this length.
  if (key.size() < 3 + 1 + 1 + 16 + suffix.size()) return false;
  if (!isUpperHex(key[0]) || !isUpperHex(key[1]) || key[2] != '/') return false;
  if (key.substr(key.size() - suffix.size()) != suffix) return false;
  const std::string_view rest = key.substr(3, key.size() - 3 - suffix.size());  // set "-" digits
  // The dash is counted from the end, 16 digits and itself, so the minus sign of a negative set
  // number is not taken for it. For "42-CBF29CE484222325", 19 characters long, it is at 19 - 17 =
  // 2.
  const auto dash = rest.size() >= 17 ? rest.size() - 17 : std::string_view::npos;
  if (dash == std::string_view::npos || rest[dash] != '-') return false;
  const std::string_view digits = rest.substr(dash + 1);
  for (const char c : digits)
    if (!isUpperHex(c)) return false;
  // The subfolder must repeat the first two hash digits, otherwise the same name would be accepted
  // in several folders.
  if (digits[0] != key[0] || digits[1] != key[1]) return false;
  std::string_view number = rest.substr(0, dash);
  const auto set = parseSignedDecimal(number);
  // The decimal form must be the one cardPictureKey writes ("+1", "-0" and leading zeros are not).
  return set && decimal(*set) == number;
}

// Gives no path for a missing or malformed key, so text such as "../x" in a row is never joined to
// the folder.
std::optional<std::string> ThumbnailStore::fileOf(const std::optional<std::string>& key) const {
  if (!key || !isCardPictureKey(*key)) return std::nullopt;
  return directory_ + "/" + *key;
}

// Does nothing for a key without a path, and a file that is already gone or cannot be removed
// raises no error.
void ThumbnailStore::removeFile(const std::optional<std::string>& key) const {
  if (const auto path = fileOf(key)) {
    std::error_code ignored;
    fs::remove(*path, ignored);
  }
}

// The ready flag is set only once the folder exists, so a call with create false on a missing
// folder leaves the work to a later write.
void ThumbnailStore::prepareFolder(bool create) {
  if (folderReady_) return;
  std::error_code error;
  const fs::path folder(directory_);
  if (!fs::exists(folder, error)) {
    if (!create) return;
    fs::create_directories(folder, error);
    if (error) return;  // tried again by the next write
  }
  // Replaces the mode with owner-only access, also on a folder that existed before.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path tag = folder / kCacheTag;
  if (!fs::exists(tag, error)) {
    const std::string text(kCacheTagText);
    (void)writeDurably(tag, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  folderReady_ = true;
}

// The order is temporary file, rename, row, so a row never names a half-written picture. Failures
// to keep the file or row still return the image; only a vanished set or a changed generation
// returns later().
Task<CardPicture> ThumbnailStore::storePicture(std::int64_t set, std::int64_t file, std::int64_t partsSeen,
                                               std::int64_t at, std::string messageID, std::vector<std::uint8_t> jpeg,
                                               std::int64_t generation) {
  const std::string key = cardPictureKey(set, messageID);
  const fs::path path = fs::path(directory_) / key;
  prepareFolder(true);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) co_return CardPicture::image(std::move(jpeg));
  // A picture that cannot be kept is still shown; the next request tries again.
  const fs::path temporary = path.parent_path() / newTemporaryName();
  if (!writeDurably(temporary, jpeg)) co_return CardPicture::image(std::move(jpeg));
  // symlink_status looks at the name itself, so a link counts as present even when its target is
  // gone, and the link is removed rather than followed.
  if (fs::exists(fs::symlink_status(path, error))) {
    fs::remove(path, error);
    if (error) co_return CardPicture::image(std::move(jpeg));
  }
  // The temporary file lies in the same subfolder, so this is a rename within one directory and
  // the finished picture appears under its key in one step.
  fs::rename(temporary, path, error);
  if (error) co_return CardPicture::image(std::move(jpeg));

  const auto size = static_cast<std::int64_t>(jpeg.size());
  std::optional<std::int64_t> changed;
  try {
    changed = co_await saveThumb(set, stored, file, key, size, partsSeen, at);
  } catch (const std::exception&) {
    changed.reset();  // the file stays without a row until a later sweep
  }
  if (!changed) co_return CardPicture::image(std::move(jpeg));
  if (*changed == 0) {
    // The set is gone.
    fs::remove(path, error);
    cachedBytes_.reset();
    co_return CardPicture::later();
  }
  // generation_ may have moved on while the row was being saved. The row and file just written
  // then belong to an outdated request and are both taken back.
  if (generation != generation_) {
    co_await deleteThumbQuietly(set);
    fs::remove(path, error);
    cachedBytes_.reset();
    co_return CardPicture::later();
  }
  // An unknown total stays unknown here; trimNow then counts it from the table, the new row
  // included.
  if (cachedBytes_) *cachedBytes_ += size;
  co_await trimNow();
  co_return CardPicture::image(std::move(jpeg));
}

Task<void> ThumbnailStore::trimIfNeeded() {
  // The captured pointer keeps the store alive until the trim has finished.
  auto self = shared_from_this();
  co_await run([self]() { return self->trimNow(); });
}

// Works with two limits: nothing happens up to cacheBytes, but once above it pictures go, least
// recently used first, until trimTo is reached. With limits 100 and 80 and rows of 10, a total of
// 105 falls to 95, 85 and 75, and later stores have room before the next trim.
Task<void> ThumbnailStore::trimNow() {
  std::optional<std::int64_t> total = cachedBytes_;
  if (!total) {
    try {
      total = co_await db_->perform(
          [](Database& d) { return d.intValue("SELECT coalesce(sum(bytes), 0) FROM thumbs WHERE state=1"); });
    } catch (const std::exception&) {
      cachedBytes_.reset();
      co_return;
    }
  }
  if (*total <= settings_.cacheBytes) {
    cachedBytes_ = total;
    co_return;
  }
  struct Oldest {
    std::int64_t set;
    std::optional<std::string> key;
    std::int64_t bytes;
  };
  while (*total > settings_.trimTo) {
    std::vector<Oldest> rows;
    try {
      rows = co_await db_->perform([](Database& d) {
        Statement& s = d.prepared(
            "SELECT set_id, key, bytes FROM thumbs WHERE state=1 AND key IS NOT NULL ORDER BY used_at, set_id LIMIT ?");
        s.bind({SQLValue{kTrimBatch}});
        std::vector<Oldest> out;
        while (s.step()) out.push_back({s.columnInt(0), s.columnOptionalText(1), s.columnInt(2)});
        s.reset();
        return out;
      });
    } catch (const std::exception&) {
      rows.clear();
    }
    // Either no picture is left or the query failed; both end the loop, which could otherwise not
    // make progress.
    if (rows.empty()) break;
    bool removedAny = false;
    for (const Oldest& row : rows) {
      if (*total <= settings_.trimTo) break;
      removeFile(row.key);
      try {
        co_await deleteThumb(row.set);
        removedAny = true;
      } catch (const std::exception&) {
        // Left for the next trim.
      }
      *total -= row.bytes;
    }
    // Rows that cannot be deleted would come back for ever.
    if (!removedAny) break;
  }
  cachedBytes_ = total;
}

Task<std::int64_t> ThumbnailStore::sweep() {
  auto self = shared_from_this();
  co_return co_await run([self]() { return self->sweepNow(); });
}

// Runs in two steps: rows whose set no longer exists go first with their files, then files that no
// row names. Because the rows go first, a file that could not be removed with its row can still be
// caught by the second step.
Task<std::int64_t> ThumbnailStore::sweepNow() {
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> orphans;
  try {
    orphans = co_await db_->perform([](Database& d) {
      Statement& s = d.prepared(
          "SELECT t.set_id, t.key FROM thumbs t WHERE NOT EXISTS(SELECT 1 FROM sets s WHERE s.id = t.set_id)");
      std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
      while (s.step()) out.emplace_back(s.columnInt(0), s.columnOptionalText(1));
      s.reset();
      return out;
    });
  } catch (const std::exception&) {
    orphans.clear();
  }
  for (const auto& [set, key] : orphans) {
    removeFile(key);
    co_await deleteThumbQuietly(set);
  }
  // A sweep never creates the folder; where there is none, only the orphaned rows are dealt with.
  prepareFolder(false);
  std::error_code error;
  if (!fs::exists(directory_, error)) co_return 0;
  std::unordered_set<std::string> keys;
  try {
    keys = co_await db_->perform([](Database& d) {
      Statement& s = d.prepared("SELECT key FROM thumbs WHERE key IS NOT NULL");
      std::unordered_set<std::string> out;
      while (s.step()) out.insert(s.columnText(0));
      s.reset();
      return out;
    });
  } catch (const std::exception&) {
    // Stopping is essential here: with an empty key list every picture would look like a leftover
    // and be deleted.
    co_return 0;
  }
  // Counts only what the folder walk removes, not the files of orphaned rows.
  std::int64_t removed = 0;
  const std::int64_t at = now();
  for (fs::directory_iterator sub(directory_, error), end; !error && sub != end; sub.increment(error)) {
    // Only real subfolders; the tag file and anything linked in are left alone.
    if (!sub->is_directory(error) || sub->is_symlink(error)) continue;
    const std::string subName = sub->path().filename().string();
    // Each subfolder has its own error, so one that cannot be read ends only its own loop and the
    // walk goes on.
    std::error_code inner;
    for (fs::directory_iterator entry(sub->path(), inner); !inner && entry != end; entry.increment(inner)) {
      // Rows store the subfolder as part of the key, so the name is put together the same way
      // before the lookup.
      if (keys.count(subName + "/" + entry->path().filename().string()) > 0) continue;
      std::error_code timeError;
      const auto modified = fs::last_write_time(entry->path(), timeError);
      if (!timeError) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                 .count();
        // A picture is on disk shortly before its row exists, so young files are spared. At time
        // 10,000 a file from 9,500 is 500 seconds old and stays; one from 9,300 is 700 and goes.
        if (at - seconds < kLeftoverAge) continue;
      }
      std::error_code removeError;
      if (fs::remove_all(entry->path(), removeError) > 0 && !removeError) ++removed;
    }
  }
  cachedBytes_.reset();
  co_return removed;
}

// Removes files only and leaves their rows untouched; the total is forgotten so that the next trim
// counts again.
Task<void> ThumbnailStore::removeFiles(std::vector<std::string> keys) {
  auto self = shared_from_this();
  co_await run([self, keys = std::move(keys)]() -> Task<void> {
    for (const auto& key : keys) self->removeFile(key);
    self->cachedBytes_.reset();
    co_return;
  });
}

// The join leaves out rows whose set is gone. With libraryOnly, sets listed in arch_items for the
// group are left out too.
Task<std::vector<std::string>> ThumbnailStore::cardPictureKeys(std::int64_t group, bool libraryOnly) {
  co_return co_await db_->perform([group, libraryOnly](Database& d) {
    std::string sql = "SELECT t.key FROM thumbs t JOIN sets s ON s.id = t.set_id WHERE s.group_id=? AND t.key IS NOT NULL";
    if (libraryOnly) sql += " AND s.id NOT IN (SELECT set_id FROM arch_items WHERE group_id=?)";
    Statement& s = d.prepared(sql);
    // The number of bound values must match the placeholders, and the added condition brings a
    // second one.
    if (libraryOnly) s.bind({SQLValue{group}, SQLValue{group}});
    else s.bind({SQLValue{group}});
    std::vector<std::string> keys;
    while (s.step()) keys.push_back(s.columnText(0));
    s.reset();
    return keys;
  });
}

// Returns nothing when the set has no row. The selected columns must stay in the order of
// ThumbRow's fields, which are filled by position.
Task<std::optional<ThumbnailStore::ThumbRow>> ThumbnailStore::thumbRow(std::int64_t set) {
  co_return co_await db_->perform([set](Database& d) -> std::optional<ThumbRow> {
    Statement& s = d.prepared("SELECT state, key, bytes, files_seen, tried_at, used_at FROM thumbs WHERE set_id=?");
    s.bind({SQLValue{set}});
    std::optional<ThumbRow> row;
    if (s.step())
      row = ThumbRow{static_cast<int>(s.columnInt(0)), s.columnOptionalText(1), s.columnInt(2), s.columnInt(3),
                     s.columnInt(4), s.columnInt(5)};
    s.reset();
    return row;
  });
}

// Inserts or replaces the set's single row and returns the number of rows changed: 1 when saved, 0
// when the set does not exist. Checking the set inside the statement leaves no gap in which it
// could vanish between check and insert.
Task<std::int64_t> ThumbnailStore::saveThumb(std::int64_t set, int state, std::optional<std::int64_t> file,
                                             std::optional<std::string> key, std::int64_t bytes, std::int64_t seen,
                                             std::int64_t at) {
  co_return co_await db_->perform([=](Database& d) {
    Statement& s = d.prepared(
        "INSERT INTO thumbs(set_id, state, file_id, key, bytes, files_seen, tried_at, used_at)\n"
        "SELECT ?,?,?,?,?,?,?,? WHERE EXISTS(SELECT 1 FROM sets WHERE id=?)\n"
        "ON CONFLICT(set_id) DO UPDATE SET state=excluded.state, file_id=excluded.file_id, key=excluded.key, "
        "bytes=excluded.bytes,\n"
        "  files_seen=excluded.files_seen, tried_at=excluded.tried_at, used_at=excluded.used_at");
    // `at` is bound twice, for tried_at and used_at, so a new picture starts as the most recently
    // used; the last value is the set again, for the EXISTS test.
    s.bind({SQLValue{set}, SQLValue{std::int64_t{state}}, file ? SQLValue{*file} : SQLValue{SQLNull{}},
            key ? SQLValue{*key} : SQLValue{SQLNull{}}, SQLValue{bytes}, SQLValue{seen}, SQLValue{at}, SQLValue{at},
            SQLValue{set}});
    s.run();
    s.reset();
    // changes() reports on the connection's latest data change, so it is read in the same perform
    // call, directly after the insert.
    return d.intValue("SELECT changes()");
  });
}

// used_at decides the trimming order, so touching a row moves its picture to the back of the
// queue. tried_at stays as it was, and a set without a row changes nothing.
Task<void> ThumbnailStore::touchThumb(std::int64_t set, std::int64_t at) {
  co_await db_->perform([set, at](Database& d) {
    Statement& s = d.prepared("UPDATE thumbs SET used_at=? WHERE set_id=?");
    s.bind({SQLValue{at}, SQLValue{set}});
    s.run();
    s.reset();
  });
}

// Deletes only the row; the callers remove the file themselves. Errors reach the caller, and
// trimNow relies on that to notice rows it cannot delete.
Task<void> ThumbnailStore::deleteThumb(std::int64_t set) {
  co_await db_->perform([set](Database& d) {
    Statement& s = d.prepared("DELETE FROM thumbs WHERE set_id=?");
    s.bind({SQLValue{set}});
    s.run();
    s.reset();
  });
}

// Chooses the smallest complete, undamaged picture within the limits, the lower id on a tie, or
// nothing. Of two candidates with 300,000 and 900,000 encoded bytes the first is taken. BETWEEN
// includes both bounds, and SQLite's LIKE ignores ASCII case by default, so ".JPG" matches too.
Task<std::optional<std::int64_t>> ThumbnailStore::pickPictureFile(std::int64_t set) {
  // The limits are copied so that the database work does not reach into the store.
  const CardPictureSettings limits = settings_;
  co_return co_await db_->perform([set, limits](Database& d) -> std::optional<std::int64_t> {
    Statement& s = d.prepared(
        "SELECT f.id FROM files f\n"
        "WHERE f.set_id = ? AND f.kind = 1\n"
        "AND f.parts_seen >= f.total_parts AND f.parts_bad = 0\n"
        "AND f.total_parts <= ? AND f.bytes_sum BETWEEN ? AND ?\n"
        "AND (f.name LIKE '%.jpg' OR f.name LIKE '%.jpeg' OR f.name LIKE '%.png' OR f.name LIKE '%.gif'\n"
        "OR f.name LIKE '%.webp' OR f.name LIKE '%.bmp')\n"
        "ORDER BY f.bytes_sum, f.id LIMIT 1");
    s.bind({SQLValue{set}, SQLValue{limits.maxParts}, SQLValue{limits.minEncodedBytes}, SQLValue{limits.maxEncodedBytes}});
    std::optional<std::int64_t> id;
    if (s.step()) id = s.columnInt(0);
    s.reset();
    return id;
  });
}

}  // namespace plimsa
