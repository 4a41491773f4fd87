/*
 * Turns a file's stored plan into a part file on disk and, once its parts are settled, into a
 * finished file. A call to write checks the range, has openFile settle a name through reserve and
 * open the part file, and hands back the sink; finalize takes that entry out, closes the sink and
 * renames. Three members carry the state: open_ holds the open entries, chosen_ the path settled
 * for each file, and reserved_ the paths that other files may not take. Database calls suspend the
 * coroutine, so what was looked up in open_ before one is looked up again after it.
 */
#include "core/download/Assembler.h"

#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/platform/SafeFileName.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace plimsa {
namespace fs = std::filesystem;

std::exception_ptr fileCreateError(int code) {
  const std::string text =
      std::string("The file could not be created in the download folder (") + std::strerror(code) + ").";
  switch (code) {
    case EACCES:
    case ENOSPC:
    case EROFS:
    case EDQUOT:
    case EIO:
      return std::make_exception_ptr(FileError(code, text));
    default:
      return std::make_exception_ptr(PlimsaError::invalid(text));
  }
}

namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kMostBytes = std::int64_t{256} << 30;  // 256 GiB
constexpr std::int64_t kPartCap = 16 * kMiB;

// Thrown inside this file when a FAT file system refused a name (EINVAL): the name is
// cleaned with FAT's stricter rules and tried once more.
struct NameRefused {};

// Tells a name refused by FAT's rules from other EINVAL failures. When fstatfs itself fails the
// answer is false, and the caller reports the original error with no second try.
bool onFAT(int fd) {
  struct statfs s {};
  if (::fstatfs(fd, &s) != 0) return false;
  return s.f_type == 0x4d44 /* vfat, msdos */ || s.f_type == 0x2011BAB0 /* exFAT */;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone, and its name is
// not handed out. Any failure of the call reads as absent.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Looks the name up relative to the open folder handle, so the answer concerns the same directory
// the later openat or rename works in, even if a folder above it has been renamed meanwhile.
bool existsAt(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FileError folderError(int code) {
  return FileError(code, std::string("The download folder could not be made (") + std::strerror(code) + ").");
}

// Opens the folders of `relative` below `root`, one component at a time and never through
// a symbolic link, making them when `create` is set. The root itself is the user's choice
// and may be reached through links.
std::shared_ptr<FileHandle> openFolders(const fs::path& root, const fs::path& relative, bool create,
                                        const std::string& nameForError) {
  if (create) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error) throw folderError(error.value());
  }
  auto folder = std::make_shared<FileHandle>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!*folder) throw folderError(errno);
  // Each turn opens one component relative to the handle of the one before and then replaces that
  // handle. Resolving the whole path in one call would let a link in the middle be followed, as
  // O_NOFOLLOW guards just the last component.
  for (const auto& component : relative) {
    const std::string name = component.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") throw PlimsaError::pathEscapes(nameForError);
    if (create) {
      // EEXIST is no error here: the openat below decides whether what exists is a real folder. A
      // plain file or a link in its place gives ENOTDIR or ELOOP there and is reported as an
      // escaping path.
      if (::mkdirat(folder->get(), name.c_str(), 0755) == 0) {
        // A new folder must outlive a crash as surely as the parts recorded in it.
        (void)::fsync(folder->get());
      } else if (errno != EEXIST) {
        // errno is copied first because onFAT makes a system call of its own, which may overwrite
        // it.
        const int code = errno;
        if (code == EINVAL && onFAT(folder->get())) throw NameRefused{};
        throw folderError(code);
      }
    }
    FileHandle next(::openat(folder->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int code = errno;
      if (code == ELOOP || code == ENOTDIR) throw PlimsaError::pathEscapes(nameForError);
      throw folderError(code);
    }
    *folder = std::move(next);
  }
  return folder;
}

// The folder (below the root) and the file name of a final path that must lie under root.
std::pair<fs::path, std::string> splitUnder(const fs::path& root, const fs::path& finalPath) {
  const auto normal = finalPath.lexically_normal();
  if (!SafeFileName::lexicallyUnder(normal, root)) throw PlimsaError::pathEscapes(finalPath.filename().string());
  const auto relative = normal.lexically_relative(root);
  return {relative.parent_path(), relative.filename().string()};
}

// Strips one pair of angle brackets if both are there: "<abc>" becomes "news:abc", and "abc" gives
// the same.
std::string originURL(const std::string& origin) {
  std::string id = origin;
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return "news:" + id;
}

}  // namespace

Assembler::Assembler(Database& db, asio::any_io_executor executor, asio::any_io_executor blocking)
    : Actor(std::move(executor)), db_(db), blocking_(std::move(blocking)) {}

// Starts from 16 MiB per part, capped at 256 GiB, and tightens that when the plan has sizes. For
// 100 parts, all listed, with 75,000,000 bytes in total, the average is 750,000, the estimate 100
// * 750,001 = 75,000,100, and the limit a tenth more plus 1 MiB: 83,548,686 bytes. A total below 1
// counts as one part.
std::int64_t Assembler::sizeLimit(const DownloadFilePlan& plan) {
  const std::int64_t c = plan.totalParts >= 1 ? plan.totalParts : 1;
  // 2^39 parts times 16 MiB (2^24) would be 2^63, one more than the type holds, so the product is
  // formed just below that count.
  std::int64_t cap = c >= (std::int64_t{1} << 39) ? kMostBytes : c * kPartCap;
  cap = std::min(cap, kMostBytes);
  if (plan.bytesTotal > 0 && plan.listedParts > 0) {
    const std::int64_t avg = plan.bytesTotal / plan.listedParts;
    std::optional<std::int64_t> estimate;
    // The average is trusted when the listing is complete or the average is at least 1 MiB.
    // Otherwise each part is assumed to be 1 MiB, so a few small listed parts cannot make the
    // limit too low. The added 1 makes up for the division rounding down.
    if (plan.listedParts >= plan.totalParts || avg >= kMiB) {
      const std::int64_t each = std::min(avg, kMostBytes) + 1;
      if (each <= std::numeric_limits<std::int64_t>::max() / c) estimate = c * each;
    } else if (c < (std::int64_t{1} << 43)) {
      estimate = c * kMiB;
    }
    // An estimate above 256 GiB is ignored and the cap from the part count stands.
    if (estimate && *estimate <= kMostBytes) cap = std::min(cap, (*estimate / 10) * 11 + kMiB);
  }
  return cap;
}

// Finds a copy number for the whole download, then a path for this file under it, and records that
// path in chosen_ and reserved_. It contains no suspension point, so between the test of a path
// and its reservation no other call on the actor can claim it.
fs::path Assembler::reserve(std::int64_t file, const DownloadFilePlan& plan, const Siblings& siblings,
                            const std::string& partName, bool forFAT) {
  const auto clean = [forFAT](std::string_view text, std::string_view fallback) {
    return forFAT ? SafeFileName::sanitizeForFAT(text, fallback) : SafeFileName::sanitize(text, fallback);
  };
  const fs::path root = fs::path(plan.destination).lexically_normal();
  // A planned name without an extension gives way to the name the part carries: "abc" with a part
  // named "movie.mkv" becomes "movie.mkv". For siblings no part name is known, so their planned
  // name is used as it is.
  const auto baseOf = [&](const DownloadFilePlan& p, const std::string& fromPart) {
    std::string name = p.name;
    if (!SafeFileName::hasExtension(name) && !fromPart.empty()) name = fromPart;
    return clean(name, "unnamed");
  };
  // The path of a file of the download under copy number k (1: the name itself).
  const auto candidate = [&](const DownloadFilePlan& p, const std::string& base, int k) {
    const std::string n = k == 1 ? base : SafeFileName::numbered(base, k);
    const auto path = (root / clean(p.folder, "download") / clean(n, "unnamed")).lexically_normal();
    if (!SafeFileName::lexicallyUnder(path, root)) throw PlimsaError::pathEscapes(n);
    return path;
  };
  // A path is also taken when just its part file exists, since that belongs to a file that is
  // still unfinished.
  const auto taken = [&](const fs::path& path) {
    return reserved_.count(path.string()) > 0 || present(path) || present(path.string() + kPartSuffix);
  };
  const std::string base = baseOf(plan, partName);

  // The number a file of the download holds already (reserved now, or stored by an earlier run).
  std::optional<int> number;
  // Reads the copy number back out of a sibling's path. If the sibling's base is "movie.mkv" and
  // it holds "movie (3).mkv", the stem is "movie", the tail ".mkv" and the digits "3", so k is 3;
  // an unnumbered match gives 1. A path chosen in this run comes before the stored one.
  for (const auto& [id, sibling] : siblings) {
    if (id == file) continue;
    std::optional<fs::path> held;
    if (const auto it = chosen_.find(id); it != chosen_.end()) held = it->second;
    else if (sibling.finalPath) held = fs::path(*sibling.finalPath);
    if (!held) continue;
    const std::string siblingBase = baseOf(sibling, {});
    const std::string heldName = held->filename().string();
    const bool plain = SafeFileName::hasExtension(siblingBase);
    const std::string stem = plain ? siblingBase.substr(0, siblingBase.rfind('.')) : siblingBase;
    const std::string tail = plain ? siblingBase.substr(siblingBase.rfind('.')) : std::string();
    int k = heldName == siblingBase ? 1 : 0;
    if (k == 0 && heldName.size() > stem.size() + tail.size() + 3 && heldName.starts_with(stem + " (") &&
        heldName.ends_with(")" + tail)) {
      const std::string digits = heldName.substr(stem.size() + 2, heldName.size() - stem.size() - tail.size() - 3);
      int value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error == std::errc() && end == digits.data() + digits.size() && value >= 2) k = value;
    }
    // The number counts only if building the sibling's path from it gives exactly the path held. A
    // name that merely looks numbered, or one that lies in another folder, is thereby passed over.
    if (k >= 1 && k <= kMostNumbered && candidate(sibling, siblingBase, k) == held->lexically_normal()) {
      number = k;
      break;
    }
  }
  // Else the first number under which no file of the download meets another file.
  for (int k = 1; !number && k <= kMostNumbered; ++k) {
    bool free = !taken(candidate(plan, base, k));
    for (const auto& [id, sibling] : siblings) {
      if (!free) break;
      if (id == file || sibling.finalPath || chosen_.count(id) > 0) continue;
      free = !taken(candidate(sibling, baseOf(sibling, {}), k));
    }
    if (free) number = k;
  }
  if (!number) throw PlimsaError::invalid("too many files with the same name");

  // Two files of one name in one download: the later one takes the next number free for it.
  fs::path chosen = candidate(plan, base, *number);
  // The shared number may already be used by a sibling with the same name, or by a file outside
  // the download when the number was adopted, so this file alone moves on until its path is free.
  for (int k = *number + 1; taken(chosen); ++k) {
    if (k > kMostNumbered) throw PlimsaError::invalid("too many files with the same name");
    chosen = candidate(plan, base, k);
  }
  chosen_[file] = chosen;
  reserved_.insert(chosen.string());
  return chosen;
}

// Gives the open entry or makes one. The final path comes from chosen_, else from the library,
// else from reserve, and a newly reserved path is stored before the part file is created, so that
// a later run can find that file again.
Task<Assembler::Open> Assembler::openFile(std::int64_t file, std::string name, std::string origin) {
  if (auto it = open_.find(file); it != open_.end()) co_return it->second;
  auto [plan, siblings] = co_await db_.perform([file](Database& d) {
    DownloadStore store(d);
    return std::pair(store.downloadFilePlan(file), store.siblingFilePlans(file));
  });
  if (!plan) throw PlimsaError::notFound("download file");
  // Another call for the same file may have opened it while this one waited for the database.
  // Opening it again would give two sinks on one part file.
  if (auto it = open_.find(file); it != open_.end()) co_return it->second;

  const fs::path root = fs::path(plan->destination).lexically_normal();
  fs::path finalPath;
  if (auto it = chosen_.find(file); it != chosen_.end()) {
    finalPath = it->second;
  } else if (plan->finalPath) {
    finalPath = *plan->finalPath;
    chosen_[file] = finalPath;
  } else {
    finalPath = reserve(file, *plan, siblings, name, false);
    co_await db_.perform([file, path = finalPath.string()](Database& d) { DownloadStore(d).setFinalPath(path, file); });
    if (auto it = open_.find(file); it != open_.end()) co_return it->second;
  }

  // Runs at most twice: once with the ordinary name and, after NameRefused, once with FAT's rules.
  // The handler just sets a flag because co_await is not allowed inside a catch block. A second
  // refusal ends as the EINVAL error.
  for (bool retried = false;; retried = true) {
    int refused = 0;
    try {
      const auto [relative, fileName] = splitUnder(root, finalPath);
      auto folder = openFolders(root, relative, true, fileName);
      if (!SafeFileName::isInside(finalPath.parent_path(), root)) throw PlimsaError::pathEscapes(fileName);
      const std::string partName = fileName + kPartSuffix;
      const bool there = existsAt(folder->get(), partName);
      // An existing part file is opened with its contents kept, so work from an earlier run can go
      // on. A missing one is created with O_EXCL, which fails if something appeared under the name
      // since the check, and O_NOFOLLOW refuses a link.
      const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (there ? 0 : O_CREAT | O_EXCL);
      const int fd = ::openat(folder->get(), partName.c_str(), flags, 0644);
      if (fd < 0) {
        const int code = errno;
        if (code == EINVAL && onFAT(folder->get())) throw NameRefused{};
        std::rethrow_exception(fileCreateError(code));
      }
      // The new name in the folder reaches the disk before any part recorded in it.
      if (!there) (void)::fsync(folder->get());
      struct stat st {};
      const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
      Open entry{std::make_shared<FileSink>(fd, sizeLimit(*plan), size), std::move(folder),
                 finalPath.string() + kPartSuffix, finalPath, false, std::move(origin)};
      open_[file] = entry;
      co_return entry;
    } catch (const NameRefused&) {
      if (retried) refused = EINVAL;
    }
    if (refused) std::rethrow_exception(fileCreateError(refused));
    // A FAT disk refused the name: the same reservation with FAT's rules.
    reserved_.erase(finalPath.string());
    chosen_.erase(file);
    finalPath = reserve(file, *plan, siblings, name, true);
    co_await db_.perform([file, path = finalPath.string()](Database& d) { DownloadStore(d).setFinalPath(path, file); });
    if (auto it = open_.find(file); it != open_.end()) co_return it->second;
  }
}

// Checks the part's range before anything is created, then opens the file if needed and sizes it
// once. Once an entry is sized, later calls get its sink straight away, without asking the
// database.
Task<std::shared_ptr<FileSink>> Assembler::write(std::int64_t file, std::int64_t offset, std::int64_t length,
                                                 std::optional<std::int64_t> fileSize, std::string name,
                                                 std::string origin) {
  co_return co_await run([self = shared_from_this(), file, offset, length, fileSize, name = std::move(name),
                          origin = std::move(origin)]() mutable -> Task<std::shared_ptr<FileSink>> {
    auto it = self->open_.find(file);
    if (it != self->open_.end() && it->second.sized) co_return it->second.sink;
    // The test order avoids signed overflow: a negative length ends it before the subtraction, and
    // beyond adds offset and length only when the sum is known to fit.
    const bool overflow = length < 0 || offset > std::numeric_limits<std::int64_t>::max() - length;
    const auto beyond = [&](std::int64_t limit) { return offset < 0 || overflow || offset + length > limit; };
    if (it != self->open_.end()) {
      if (beyond(it->second.sink->limit())) throw PlimsaError::invalid(kBeyondLimitText);
    } else {
      const auto plan =
          co_await self->db_.perform([file](Database& d) { return DownloadStore(d).downloadFilePlan(file); });
      // Without a plan the limit is 0, so a part with any bytes is refused here and no file is
      // made for it.
      if (beyond(plan ? sizeLimit(*plan) : 0)) throw PlimsaError::invalid(kBeyondLimitText);
    }
    const Open opened = co_await self->openFile(file, std::move(name), origin);
    // openFile returned a copy, so origin and sized must be set on the entry in the map for later
    // calls to see them. sized is set even if this part gave no file size; a size carried by a
    // later part is then not used.
    if (auto again = self->open_.find(file); again != self->open_.end()) {
      if (again->second.origin.empty()) again->second.origin = origin;
      if (!again->second.sized) {
        again->second.sized = true;
        if (fileSize) again->second.sink->presize(*fileSize);
      }
    }
    co_return opened.sink;
  });
}

Task<std::optional<fs::path>> Assembler::finalize(std::int64_t file) {
  co_return co_await run([self = shared_from_this(), file]() -> Task<std::optional<fs::path>> {
    std::optional<Open> entry;
    if (auto it = self->open_.find(file); it != self->open_.end()) {
      // The entry leaves open_ before the first suspension, so a second finalize running meanwhile
      // cannot close and rename through the same one.
      entry = std::move(it->second);
      self->open_.erase(it);
    }
    if (!entry) {
      const auto plan =
          co_await self->db_.perform([file](Database& d) { return DownloadStore(d).downloadFilePlan(file); });
      // Nothing is open in this run, but an earlier one may have left a part file. It is opened
      // without making folders, and its sink has limit 0 because it serves just for marking and
      // closing.
      if (plan && plan->finalPath && present(*plan->finalPath + kPartSuffix)) {
        const fs::path root = fs::path(plan->destination).lexically_normal();
        const fs::path finalPath = *plan->finalPath;
        const auto [relative, fileName] = splitUnder(root, finalPath);
        auto folder = openFolders(root, relative, false, fileName + kPartSuffix);
        if (!SafeFileName::isInside(finalPath.parent_path(), root))
          throw PlimsaError::pathEscapes(fileName + kPartSuffix);
        const int fd = ::openat(folder->get(), (fileName + kPartSuffix).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) std::rethrow_exception(fileCreateError(errno));
        entry = Open{std::make_shared<FileSink>(fd, 0, 0), std::move(folder), finalPath.string() + kPartSuffix,
                     finalPath, true, {}};
      }
    }
    self->chosen_.erase(file);
    if (!entry) {
      const auto plan =
          co_await self->db_.perform([file](Database& d) { return DownloadStore(d).downloadFilePlan(file); });
      // With no part file left, a file already under its final name means the rename was done
      // before. Repeating the call then gives the same path instead of none.
      if (plan && plan->finalPath && present(*plan->finalPath)) co_return fs::path(*plan->finalPath);
      co_return std::nullopt;
    }

    // Marking, syncing and closing come before the rename, so the final name does not appear while
    // the contents are still being written. They run on the blocking executor because they may
    // wait long. A failed mark is ignored.
    co_await Offload::run(
        [sink = entry->sink, url = originURL(entry->origin)](const Offload::CancelCheck&) {
          (void)sink->markOrigin(url);
          sink->closeSynced();
        },
        {}, self->blocking_);

    const int folder = entry->folder->get();
    const std::string finalName = entry->finalPath.filename().string();
    const std::string partName = entry->partPath.filename().string();
    std::string target = finalName;
    // Something may have taken the name since it was reserved, so the next free number is looked
    // for. If all are in use, target stays at the last one and the rename below fails.
    if (existsAt(folder, target)) {
      for (int k = 2; k <= kMostNumbered; ++k) {
        target = SafeFileName::numbered(finalName, k);
        if (!existsAt(folder, target)) break;
      }
    }
    const fs::path targetPath = entry->finalPath.parent_path() / target;
    if (target != finalName) {
      co_await self->db_.perform(
          [file, path = targetPath.string()](Database& d) { DownloadStore(d).setFinalPath(path, file); });
    }
    // The checks above can be out of date by now; RENAME_NOREPLACE makes the kernel test and
    // rename in one step, so an existing file is not overwritten.
    if (::renameat2(folder, partName.c_str(), folder, target.c_str(), RENAME_NOREPLACE) != 0)
      throw FileError::fromErrno("moved to its final name");
    // The new name must outlive a crash as surely as the state the library will store.
    (void)::fsync(folder);
    // Released after the rename: until then the reservation guards the name, and from then on the
    // file itself does. The path erased is the reserved one, which may differ from targetPath.
    self->reserved_.erase(entry->finalPath.string());
    co_return targetPath;
  });
}

Task<void> Assembler::closeSinks(std::vector<std::shared_ptr<FileSink>> sinks) {
  if (sinks.empty()) co_return;
  co_await Offload::run(
      [sinks = std::move(sinks)](const Offload::CancelCheck&) {
        for (const auto& sink : sinks) sink->close();
      },
      {}, blocking_);
}

// Takes the entries out of open_ before waiting for the closes. reserved_ is left as it is, so the
// names stay claimed; a later openFile gets the path back from the library.
Task<void> Assembler::closeFiles(std::vector<std::int64_t> files) {
  co_await run([self = shared_from_this(), files = std::move(files)]() -> Task<void> {
    std::vector<std::shared_ptr<FileSink>> sinks;
    for (const auto file : files) {
      if (auto it = self->open_.find(file); it != self->open_.end()) {
        sinks.push_back(it->second.sink);
        self->open_.erase(it);
      }
      self->chosen_.erase(file);
    }
    co_await self->closeSinks(std::move(sinks));
  });
}

Task<void> Assembler::forget(std::vector<std::int64_t> files, std::vector<std::string> paths) {
  // Reservations are looked up through chosen_, which closeFiles clears, so this step has to come
  // first. files is copied here, not moved, because closeFiles still needs it.
  co_await run([self = shared_from_this(), files, paths = std::move(paths)]() -> Task<void> {
    for (const auto file : files)
      if (auto it = self->chosen_.find(file); it != self->chosen_.end()) self->reserved_.erase(it->second.string());
    for (const auto& path : paths) self->reserved_.erase(path);
    co_return;
  });
  co_await closeFiles(std::move(files));
}

Task<std::set<std::string>> Assembler::reservedPaths() {
  co_return co_await run([self = shared_from_this()]() -> Task<std::set<std::string>> { co_return self->reserved_; });
}

}  // namespace plimsa
