/*
 * Imports an NZB file as a download: it opens or unpacks the file, then reads and stores it one
 * file entry at a time. Reading runs on the offload pool and storing in database jobs, with one
 * read ahead of the store. The download row is marked as importing until finishNZBImport is called
 * at the end, and importFile drops it if anything fails before that. ReaderSide is touched by one
 * read at a time, and Progress carries what has to be cleaned up out through exceptions.
 */
#include "core/queue/NZBImporter.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/base/Error.h"
#include "core/base/text/Graphemes.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/PlimsaError.h"
#include "core/base/RandomUUID.h"
#include "core/base/text/Unicode.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/platform/SafeFileName.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/Gunzip.h"
#include "core/queue/NZBError.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/MessageID.h"
#include "core/headers/SubjectParser.h"
#include "core/queue/DownloadFileRole.h"
#include "core/platform/DiskSpace.h"
#include "core/queue/PostWords.h"

namespace plimsa {

// ---- Content key.

NZBContentKey::NZBContentKey() {
  // Both are freed here on failure because a constructor that throws never gets its destructor
  // run; the free functions accept null.
  md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  context_ = EVP_MD_CTX_new();
  if (!md_ || !context_) {
    EVP_MD_free(md_);
    EVP_MD_CTX_free(context_);
    throw Error("SHA-256 is not available.");
  }
}

NZBContentKey::~NZBContentKey() {
  EVP_MD_CTX_free(context_);
  EVP_MD_free(md_);
}

void NZBContentKey::add(std::string_view messageID) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The context is initialised again for each id, so every id gets its own digest. The length
  // check guarantees that the loop below stays inside `digest` and fills all of bytes_.
  if (EVP_DigestInit_ex2(context_, md_, nullptr) != 1 ||
      EVP_DigestUpdate(context_, messageID.data(), messageID.size()) != 1 ||
      EVP_DigestFinal_ex(context_, digest, &length) != 1 || length != bytes_.size()) {
    throw Error("SHA-256 is not available.");
  }
  // XOR makes the key independent of the order in which ids are added, so the same articles listed
  // in another order give the same key. The count becomes part of the key as well: an id added
  // twice cancels out here but still counts as two.
  for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] ^= digest[i];
  ++count_;
}

// Brings the id to the form prepare() adds, so that keys from both routes can be equal. An id that
// cannot be normalised is added as it stands.
void NZBContentKey::addStored(std::string_view messageID) {
  const auto normal = MessageID::normalize(messageID);
  add(normal ? std::string_view(*normal) : messageID);
}

std::string NZBContentKey::text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two hex digits per byte, then room for the dash and up to 20 characters of count.
  out.reserve(bytes_.size() * 2 + 21);
  for (const unsigned char b : bytes_) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out + "-" + query::decimal(count_);
}

namespace NZBImporter {
namespace {

using query::ResetOnExit;

const char* const kNotAdded = "The NZB was not added, because Veldrian was started again while it was being read.";

// `lowerSuffix` must already be in lower case. Only ASCII letters are folded, so the result does
// not depend on the locale.
bool endsWithNoCase(std::string_view text, std::string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const auto tail = text.substr(text.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

// Trailing slashes are dropped first, so "/a/b.nzb/" gives "b.nzb" and not an empty name.
std::string lastComponent(const std::string& path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::optional<std::int64_t> freeBytes(const std::string& folder) {
  const auto space = DiskSpace::of(folder);
  if (!space) return std::nullopt;
  return space->free;
}

// The file the reader reads, and the unpacked copy to delete afterwards (for gzip).
struct Source {
  std::string readPath;
  // Empty when the user's own file is read directly, so that file is never deleted.
  std::optional<std::string> unpacked;
};

Source openSource(const std::string& path, const NZBImportSettings& settings) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    throw NZBError::unreadable("The NZB file could not be opened: " + lastComponent(path));
  }
  if (st.st_size <= 0) throw NZBError::unreadable("This NZB file is empty. Nothing was added.");
  // This bound is on the file as it lies on disk; the unpacked size has its own limit below.
  if (st.st_size > settings.maxFileBytes) throw NZBError::tooLarge("more than " + PostWords::size(settings.maxFileBytes));
  if (!Gunzip::isGzip(path)) return {path, std::nullopt};

  std::filesystem::create_directories(settings.workFolder);  // its error is thrown as it is
  const std::string unpacked = settings.workFolder + "/nzb-" + randomUUID() + ".xml";
  const std::string roomSentence =
      "There is not enough room on the disk to read this compressed NZB file. Nothing was added.";
  // With no figure for the free space, only maxUnpackedBytes bounds the output.
  const auto free = settings.freeSpace ? settings.freeSpace(settings.workFolder) : freeBytes(settings.workFolder);
  std::int64_t limit = settings.maxUnpackedBytes;
  if (free) {
    if (*free <= settings.keepFreeBytes) throw NZBError::unreadable(roomSentence);
    // Unpacking may use only what leaves keepFreeBytes over: 10 GB free with 2 GB to keep gives a
    // limit of 8 GB, or maxUnpackedBytes if that is smaller.
    limit = std::min(*free - settings.keepFreeBytes, settings.maxUnpackedBytes);
  }
  try {
    Gunzip::unpackFile(path, unpacked, limit);
  } catch (const GunzipError& e) {
    ::unlink(unpacked.c_str());
    if (e.kind() == GunzipError::Kind::tooLarge) {
      // A limit below the configured one came from the free space, so the disk is to blame and not
      // the size of the NZB.
      if (limit < settings.maxUnpackedBytes) throw NZBError::unreadable(roomSentence);
      throw NZBError::tooLarge("more than " + PostWords::size(settings.maxUnpackedBytes) + " when unpacked");
    }
    throw NZBError::unreadable("This compressed NZB file is damaged or incomplete. Nothing was added.");
  } catch (...) {
    ::unlink(unpacked.c_str());
    throw;
  }
  return {unpacked, unpacked};
}

// What one step of the reader gives the importing task.
struct Step {
  enum class Kind { head, file, skipped, end } kind = Kind::end;
  NZBHead head;
  std::optional<Prepared> file;
  // Counts every segment listed, including those prepare() refuses, so that the importing task can
  // work out how many were skipped.
  std::int64_t segments = 0;  // of the entry
};

// The reader and what it works with; only one step uses it at a time.
struct ReaderSide {
  NZBReader reader;
  NZBContentKey key;
  std::int64_t usable = 0;  // files prepared for storing so far
  ReaderSide(std::string path, NZBLimits limits, NZBReader::StopCheck stop)
      : reader(std::move(path), limits, std::move(stop)) {}
};

// Advances the reader by one item and does the preparing and hashing here too, off the importing
// task. At the end it takes the head from the reader again, as the head may have changed since it
// was first delivered.
Step readStep(ReaderSide& side) {
  auto item = side.reader.next();
  Step step;
  if (!item) {
    step.kind = Step::Kind::end;
    step.head = side.reader.head();
  } else if (auto* head = std::get_if<NZBHead>(&*item)) {
    step.kind = Step::Kind::head;
    step.head = std::move(*head);
  } else {
    const auto& entry = std::get<NZBFileEntry>(*item);
    step.segments = static_cast<std::int64_t>(entry.segments.size());
    // Every usable file is stored (or the import fails), so it is number usable + 1.
    step.file = prepare(entry, side.usable + 1, side.key);
    // Skipped entries do not use up a number, so fallback names stay consecutive over the stored
    // files.
    if (step.file) ++side.usable;
    step.kind = step.file ? Step::Kind::file : Step::Kind::skipped;
  }
  return step;
}

// The 'nzb-importing' source marks the row as unfinished; storeFile refuses to add to a download
// that no longer carries it.
std::int64_t insertDownload(Database& db, const std::string& folder, const std::string& destination,
                            const NZBImportSettings& settings) {
  Statement& s = db.prepared(
      "INSERT INTO downloads(set_id,title,dest_dir,state,created_at,post_options,source) "
      "VALUES(NULL,?,?,2,?,?,'nzb-importing')");
  query::runWith(s, {folder, destination, settings.now,
                     settings.options.empty() ? SQLValue(SQLNull{}) : SQLValue(settings.options.raw)});
  // Has to follow the insert on the same connection, as SQLite keeps this value per connection.
  return db.intValue("SELECT last_insert_rowid()");
}

constexpr std::size_t kSegmentsPerInsert = 64;

// The segment insert for `rows` rows.
const std::string& segmentInsert(std::size_t rows) {
  static const std::string one =
      "INSERT INTO download_segments(download_file_id,part_no,message_id,bytes,state) VALUES(?,?,?,?,0)";
  static const std::string many = [] {
    std::string text = one;
    for (std::size_t i = 1; i < kSegmentsPerInsert; ++i) text += ",(?,?,?,?,0)";
    return text;
  }();
  // Any count other than 1 gets the full-size statement, so callers may pass only 1 or
  // kSegmentsPerInsert.
  return rows == 1 ? one : many;
}

// Stores one file and all its segments in a single transaction, so a failure leaves none of its
// rows behind.
void storeFile(Database& db, std::int64_t download, const Prepared& file, const std::string& folder, bool holdVolumes) {
  const auto role = DownloadFileRoles::classify(file.name);
  // Parts the total promises but the NZB does not list: a total of 40 with 38 segments gives 2.
  // The floor keeps the figure from going negative.
  const std::int64_t missing =
      std::max<std::int64_t>(0, file.totalParts - static_cast<std::int64_t>(file.segments.size()));
  const bool held = role.role == DownloadFileRole::par2Volume && holdVolumes;
  db.transaction([&] {
    // Checked inside the transaction, so the row cannot vanish between the check and the inserts.
    if (db.intValue("SELECT count(*) FROM downloads WHERE id=? AND source='nzb-importing'", {download}) != 1) {
      throw NZBError::unreadable(kNotAdded);  // the rollback ends the transaction; nothing was written
    }
    Statement& insert = db.prepared(
        "INSERT INTO download_files(download_id,file_id,group_name,name,folder,total_parts,bytes_total,state,"
        "missing_parts,\n  role,held,recovery_blocks)\nVALUES(?,NULL,?,?,?,?,?,0,?,?,?,?)");
    query::runWith(insert, {download, file.group, file.name, folder, file.totalParts, file.bytes, missing,
                            DownloadFileRoles::rawValue(role.role), std::int64_t{held ? 1 : 0}, role.recoveryBlocks});
    const std::int64_t fileID = db.intValue("SELECT last_insert_rowid()");
    // The segments go in rows of kSegmentsPerInsert per statement, the rest one by one:
    // the same rows in the same order, with a fraction of the statements' own work.
    const auto insertRows = [&](Statement& insert, std::size_t from, std::size_t count) {
      // SQLite refuses to bind to a statement that has been run and not reset.
      insert.reset();
      // SQLite numbers parameters from 1, and `at` runs on across all rows of the statement.
      int at = 1;
      for (std::size_t i = from; i < from + count; ++i) {
        const auto& part = file.segments[i];
        insert.bindInt(at++, fileID);
        insert.bindInt(at++, part.number);
        insert.bindText(at++, part.messageID);
        insert.bindInt(at++, part.bytes);
      }
      insert.run();
      insert.reset();
    };
    const std::size_t count = file.segments.size();
    std::size_t done = 0;
    // 150 segments take two statements of 64 rows and then 22 single ones.
    if (count >= kSegmentsPerInsert) {
      Statement& many = db.prepared(segmentInsert(kSegmentsPerInsert));
      for (; done + kSegmentsPerInsert <= count; done += kSegmentsPerInsert) insertRows(many, done, kSegmentsPerInsert);
    }
    if (done < count) {
      Statement& one = db.prepared(segmentInsert(1));
      for (; done < count; ++done) insertRows(one, done, 1);
    }
  });
}

// Finds the newest download with the same content key, leaving out those in states 5 and 7.
std::optional<std::pair<std::int64_t, std::string>> existingDownload(Database& db, const std::string& key) {
  Statement& s = db.prepared(
      "SELECT id, title FROM downloads WHERE source_key=? AND state NOT IN (5,7) ORDER BY id DESC "
      "LIMIT 1");
  ResetOnExit guard(s);
  s.bindText(1, key);
  if (!s.step()) return std::nullopt;
  return std::make_pair(s.columnInt(0), s.columnText(1));
}

// What importFile has to undo or delete. It is filled in as the import goes, so it still holds
// when an exception takes the place of the result.
struct Progress {
  std::optional<std::int64_t> download;
  std::optional<std::string> unpacked;
};

// The next step of the reader, started on the offload pool at once; the importing task
// stores one file while the reader prepares the next, so at most two entries are in memory.
OneShot<Step> startRead(std::shared_ptr<ReaderSide> side) {
  auto done = OneShot<Step>::forOneWaiter();  // the step is moved to its one reader, never copied
  // The job shares ownership of the reader, so the reader stays alive until the step ends even if
  // the importing task has let go of it.
  asio::post(Executors::current().offload(), [side = std::move(side), done] {
    try {
      done.settle(readStep(*side));
    } catch (...) {
      // An exception is handed to the waiter, where wait() throws it in the importing task.
      done.fail(std::current_exception());
    }
  });
  return done;
}

Task<NZBImportResult> read(Database& db, const std::string& destination, bool allowDuplicate,
                           const NZBImportSettings& settings, const CancelToken& token, Progress& progress,
                           const NameAndPassword& named, const std::shared_ptr<ReaderSide>& side,
                           std::optional<OneShot<Step>>& pending) {
  // The name taken from the file serves until the NZB's own head supplies a better one.
  std::string folder = folderName(named.title);
  bool storedAny = false;
  NZBImportResult result;
  NZBHead head;
  pending = startRead(side);
  for (;;) {
    token.throwIfCancelled();
    Step step = co_await pending->wait();
    // Cleared once the step is taken, so that run() waits only for a read that is still
    // outstanding.
    pending.reset();
    // No new read is started after the end, which leaves `pending` empty and side->key free to be
    // used below.
    if (step.kind == Step::Kind::end) {
      head = std::move(step.head);
      break;
    }
    // Started before this step is stored, so that reading and storing overlap. The previous step
    // has settled by now, so the two never use the reader together.
    pending = startRead(side);
    if (step.kind == Step::Kind::head) {
      // A title counts only until the first file is stored, because the folder is written into
      // each file's row and must be the same in all of them.
      if (!storedAny && step.head.title && !unicode::trimSpaceSeparators(*step.head.title).empty()) {
        folder = folderName(*step.head.title);
      }
      continue;
    }
    if (step.kind == Step::Kind::skipped) {
      result.skippedSegments += step.segments;
      continue;
    }
    // The row is made with the first usable file, so an NZB that has none never creates a
    // download.
    if (!progress.download) {
      progress.download = co_await db.perform(
          [folder, destination, &settings](Database& d) { return insertDownload(d, folder, destination, settings); });
    }
    const std::int64_t download = *progress.download;
    const bool hold = settings.holdPar2Volumes;
    // Shared with the database job, so the segments are not copied and can still be counted
    // afterwards.
    auto file = std::make_shared<Prepared>(std::move(*step.file));
    co_await db.perform([download, file, folder, hold](Database& d) {
      storeFile(d, download, *file, folder, hold);
      return Unit{};
    });
    const auto stored = static_cast<std::int64_t>(file->segments.size());
    ++result.files;
    result.segments += stored;
    // An entry that lists 50 segments, of which 48 were usable, adds 2 here.
    result.skippedSegments += step.segments - stored;
    storedAny = true;
    if (settings.afterFileStored) settings.afterFileStored(result.files);
  }
  token.throwIfCancelled();
  if (!storedAny || result.files == 0) throw NZBError::empty();

  // A password in the NZB's head wins over one in the file name. It is taken from the final head,
  // so it counts wherever in the file it stood.
  const std::optional<std::string> password = head.password ? head.password : named.password;
  const std::string key = side->key.text();
  const std::int64_t download = *progress.download;
  // The key is complete only after the last entry, so duplicates are found this late. The
  // exception then makes importFile drop the rows already stored.
  const bool finished = co_await db.perform([=](Database& d) {
    if (!allowDuplicate) {
      if (const auto existing = existingDownload(d, key)) throw NZBError::duplicate(existing->first, existing->second);
    }
    return DownloadStore(d).finishNZBImport(download, folder, key, password);
  });
  if (!finished) throw NZBError::unreadable(kNotAdded);

  result.downloadID = download;
  result.title = folder;
  result.hasPassword = password.has_value();
  co_return result;
}

Task<NZBImportResult> run(Database& db, const std::string& path, const std::string& destination, bool allowDuplicate,
                          const NZBImportSettings& settings, const CancelToken& token, Progress& progress) {
  // File checks and unpacking block, so they run on the offload pool with their own copies of the
  // path and settings.
  const Source source = co_await Offload::run(
      [path, settings](const Offload::CancelCheck&) { return openSource(path, settings); }, token);
  progress.unpacked = source.unpacked;

  const NameAndPassword named = nameAndPassword(lastComponent(path));
  // Shared and atomic because the cancel callback sets it while the reader may be polling it on
  // another thread.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto registration = token.onCancel([stop] { stop->store(true); });
  auto side = std::make_shared<ReaderSide>(source.readPath, settings.limits, [stop] { return stop->load(); });
  std::optional<OneShot<Step>> pending;
  // The error is kept and thrown again later because co_await is not allowed inside a catch
  // handler, and the outstanding read has to be awaited first.
  std::exception_ptr error;
  NZBImportResult result;
  try {
    result = co_await read(db, destination, allowDuplicate, settings, token, progress, named, side, pending);
  } catch (...) {
    error = std::current_exception();
  }
  // A read still under way is stopped and awaited: nothing outlives the import.
  if (pending) {
    stop->store(true);
    try {
      co_await pending->wait();
    } catch (...) {
      // It ends with Cancelled or the reader's own error; the import's error stands.
    }
  }
  if (error) std::rethrow_exception(error);
  co_return result;
}

}  // namespace

// Splits a name such as "Show{{abc}}.nzb" into the title "Show" and the password "abc". Empty
// braces are removed too but give no password, and a title with nothing left becomes "download".
NameAndPassword nameAndPassword(std::string_view fileName) {
  std::string_view name = fileName;
  // ".gz" goes first, so that "a.nzb.gz" loses both endings.
  if (endsWithNoCase(name, ".gz")) name.remove_suffix(3);
  if (endsWithNoCase(name, ".nzb")) name.remove_suffix(4);
  std::optional<std::string> password;
  if (name.size() >= 2 && name.substr(name.size() - 2) == "}}") {
    const auto open = name.find("{{");
    if (open != std::string_view::npos && open + 2 <= name.size() - 2) {
      const auto text = name.substr(open + 2, name.size() - 2 - (open + 2));
      if (!text.empty()) password = std::string(graphemes::prefix(text, kPasswordCharacters));
      name = name.substr(0, open);
    }
  }
  const auto trimmed = unicode::trimSpaceSeparators(name);
  return {trimmed.empty() ? std::string("download") : std::string(trimmed), std::move(password)};
}

// Turns an entry into what is stored: segments with valid, distinct numbers in rising order, a
// file name and a part total. With no usable segment it returns nothing and leaves the key
// unchanged.
std::optional<Prepared> prepare(const NZBFileEntry& entry, std::int64_t index, NZBContentKey& key) {
  Prepared file;
  bool allInRange = true;
  std::vector<bool> taken;
  for (const auto& segment : entry.segments) {
    // Checked before `taken` grows, so an absurd number in the file cannot demand a huge
    // allocation.
    if (segment.number < 1 || segment.number > kMaxPartNumber) continue;
    auto id = MessageID::normalize(segment.messageID);
    if (!id) continue;
    const auto number = static_cast<std::size_t>(segment.number);
    // Doubling keeps regrowth rare: numbers 1, 2 and 4 grow it to 2, 4 and 8 entries.
    if (taken.size() <= number) taken.resize(std::max(number + 1, taken.size() * 2), false);
    if (taken[number]) continue;
    // Marked only after the id proved valid, so a broken segment does not block a later good one
    // with the same number. Among good ones the first wins.
    taken[number] = true;
    const bool inRange = segment.bytes >= 1 && segment.bytes <= kMaxSegmentBytes;
    allInRange = allInRange && inRange;
    file.segments.push_back({segment.number, inRange ? segment.bytes : 0, std::move(*id)});
  }
  if (file.segments.empty()) return std::nullopt;
  std::sort(file.segments.begin(), file.segments.end(),
            [](const NZBSegment& a, const NZBSegment& b) { return a.number < b.number; });
  for (auto& segment : file.segments) {
    // One size out of range makes them all unknown: sizes 500, 0 and 500 are stored as three zeros
    // with a file total of 0, not a misleading sum of 1000.
    if (!allInRange) segment.bytes = 0;
    key.add(segment.messageID);
    file.bytes += segment.bytes;
  }

  const std::string subject = HeaderDecoding::clean(entry.subject);
  const auto counters = SubjectParser::counters(subject);
  const std::string fallback = "file-" + query::decimal(index);
  std::string name = SubjectParser::fileName(subject, counters);
  if (name.empty() || name == "unnamed") name = fallback;
  // The name comes from the network: it may only ever name a file inside the download's folder.
  file.name = SafeFileName::sanitize(name, fallback);

  // The highest number listed is the least the total can be. A counter in the subject may raise
  // it, never lower it: segments up to 38 with a counter total of 40 give 40.
  file.totalParts = file.segments.back().number;
  if (const auto part = SubjectParser::partCounterIndex(subject, counters)) {
    const std::int64_t total = counters[*part].total;
    if (total <= kMaxPartNumber && total > file.totalParts) file.totalParts = total;
  }
  if (!entry.groups.empty()) {
    const std::string group = HeaderDecoding::clean(entry.groups.front());
    file.group = std::string(graphemes::prefix(group, kGroupCharacters));
  }
  return file;
}

// Separators become dashes before sanitizing, so "a/b\c" gives "a-b-c" as a single folder name.
std::string folderName(std::string_view title) {
  std::string text(title);
  std::replace(text.begin(), text.end(), '/', '-');
  std::replace(text.begin(), text.end(), '\\', '-');
  return SafeFileName::sanitize(text, "download");
}

// The arguments are taken by value so that they live in this coroutine's frame, which the inner
// tasks refer to; `db` must outlive the task.
Task<NZBImportResult> importFile(Database& db, std::string path, std::string destination, bool allowDuplicate,
                                 NZBImportSettings settings, CancelToken token) {
  Progress progress;
  std::exception_ptr error;
  NZBImportResult result;
  try {
    result = co_await run(db, path, destination, allowDuplicate, settings, token, progress);
  } catch (...) {
    error = std::current_exception();
  }
  // Without a download id no row is known to exist, and there is nothing to drop.
  if (error && progress.download) {
    const std::int64_t download = *progress.download;
    try {
      co_await db.perform([download](Database& d) {
        d.transaction([&] { DownloadStore(d).dropNZBImport(download); });
        return Unit{};
      });
    } catch (...) {
      // The error that stopped the import is the one to report; a row left behind is
      // deleted when the library is next opened.
    }
  }
  // Comes after run(), which has waited for any outstanding read, so the reader is finished with
  // the file. Success and failure both pass here.
  if (progress.unpacked) ::unlink(progress.unpacked->c_str());
  if (error) std::rethrow_exception(error);
  co_return result;
}

}  // namespace NZBImporter
}  // namespace plimsa
