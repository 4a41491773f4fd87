#include "unpack/Output.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/FileModes.h"
#include "unpack/Answers.h"
#include "unpack/Text.h"

namespace plimsa::unpack {
namespace {

constexpr std::size_t kComponentLimit = 240;
constexpr std::size_t kExtensionLimit = 16;
constexpr std::size_t kDepthLimit = 100;
constexpr std::size_t kWritePiece = std::size_t{1} << 30;
// Whole pieces of zeros at least this long are left as holes instead of written.
constexpr std::size_t kHoleMinimum = 4096;

std::string shortened(std::string piece) {
  std::string extension;
  const std::size_t dot = piece.rfind('.');
  if (dot != std::string::npos && piece.size() - dot <= kExtensionLimit) extension = piece.substr(dot);
  piece.resize(kComponentLimit - extension.size());
  while (!piece.empty() && !validUTF8(piece)) piece.pop_back();
  return piece + extension;
}

bool allZero(const unsigned char* p, std::size_t n) {
  return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

}  // namespace

Output::Output(std::string out)
    : out_(std::move(out)), fileMode_(FileModes::forFile(FileModes::userMask())) {}

Output::~Output() {
  abandon();
  closeCached();
  if (outFd_ >= 0) ::close(outFd_);
}

bool Output::place(std::string_view name, std::vector<std::string>& parts) {
  std::string text = cleanUTF8(name);
  if (text.find('\0') != std::string::npos) return false;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    text.erase(0, 2);
  std::size_t start = 0;
  std::size_t taken = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string piece = text.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return false;
    if (piece.size() > kComponentLimit) piece = shortened(std::move(piece));
    parts.push_back(std::move(piece));
    ++taken;
  }
  return taken > 0 && taken <= kDepthLimit;
}

int Output::outFolder() {
  if (outFd_ < 0) outFd_ = ::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return outFd_;
}

void Output::closeCached() {
  if (cachedFd_ >= 0) ::close(cachedFd_);
  cachedFd_ = -1;
  cachedParts_.clear();
}

int Output::folders(const std::vector<std::string>& parts, std::size_t n, bool cache) {
  const int base = outFolder();
  if (base < 0) return -1;
  if (n == 0) return base;
  if (cache) {
    if (cachedFd_ >= 0 && cachedParts_.size() == n && std::equal(parts.begin(), parts.begin() + n, cachedParts_.begin()))
      return cachedFd_;
    closeCached();
  }
  int dir = base;
  for (std::size_t i = 0; i < n; ++i) {
    const char* component = parts[i].c_str();
    // An ordinary folder of the user: 0777 less the umask, which mkdir applies.
    if (::mkdirat(dir, component, 0777) != 0 && errno != EEXIST) {
      if (dir != base) ::close(dir);
      return -1;
    }
    // Whatever is there must be a real folder: a link to one is not entered.
    const int next = ::openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != base) ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  if (!cache) return dir;
  cachedFd_ = dir;
  cachedParts_.assign(parts.begin(), parts.begin() + n);
  return cachedFd_;
}

void Output::folder(std::string_view name) {
  std::vector<std::string> parts;
  if (!place(name, parts)) return;
  // A file may still be open in the cached folder, so this walk keeps its own descriptors.
  const int dir = folders(parts, parts.size(), false);
  if (dir >= 0 && dir != outFd_) ::close(dir);
}

void Output::skipped(std::string_view name, std::string_view reason) {
  ++left_;
  std::string text(reason);
  text += ' ';
  text += b64(cleanUTF8(name));
  say("skip", text);
}

void Output::removeOpenFile() {
  ::close(fd_);
  ::unlinkat(dirFd_, leaf_.c_str(), 0);
  fd_ = -1;
}

void Output::abandon() {
  if (fd_ >= 0) removeOpenFile();
}

bool Output::restart() {
  if (fd_ < 0) return true;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  offset_ = 0;
  return true;
}

bool Output::begin(std::string_view name) {
  abandon();
  std::vector<std::string> parts;
  if (!place(name, parts)) {
    skipped(name, "outside");
    return false;
  }
  const int dir = folders(parts, parts.size() - 1, true);
  if (dir < 0) {
    skipped(name, "clash");
    return false;
  }
  const std::string& leaf = parts.back();
  std::string stem = leaf;
  std::string extension;
  const std::size_t dot = leaf.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = leaf.substr(0, dot);
    extension = leaf.substr(dot);
  }
  int lastError = 0;
  for (int i = 1; i <= 999; ++i) {
    std::string candidate = i == 1 ? leaf : stem + " (" + decimal(static_cast<std::uint64_t>(i)) + ")" + extension;
    const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      dirFd_ = dir;
      leaf_ = std::move(candidate);
      name_ = std::string(name);
      offset_ = 0;
      return true;
    }
    lastError = errno;
    if (lastError != EEXIST) break;
  }
  if (lastError == ENOSPC || lastError == EDQUOT) {
    failed_ = true;
  } else {
    skipped(name, "clash");
  }
  return false;
}

Output::Start Output::start(std::string_view name, bool isDir, bool isLink) {
  if (isDir) {
    folder(name);
    return Start::handled;
  }
  if (isLink) {
    skipped(name, "link");
    return Start::handled;
  }
  if (begin(name)) return Start::file;
  return failed_ ? Start::noSpace : Start::handled;
}

bool Output::writeHole(std::size_t count) {
  // The file grows by the hole at once, as it would by written zeros: the application stops
  // an extraction by the size of what it wrote, and a file that kept its old size while
  // gigabytes of zeros poured into it would never be stopped.
  const auto end = static_cast<off_t>(offset_ + count);
  return ::ftruncate(fd_, end) == 0 && ::lseek(fd_, end, SEEK_SET) == end;
}

bool Output::write(const void* data, std::size_t count) {
  if (fd_ < 0) return true;
  const auto* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const std::size_t piece = count < kWritePiece ? count : kWritePiece;
    if (piece >= kHoleMinimum && allZero(p, piece)) {
      // Runs of zeros (disk images, sparse files) stay holes: the same bytes when read.
      if (!writeHole(piece)) {
        failed_ = true;
        return false;
      }
    } else {
      std::size_t done = 0;
      while (done < piece) {
        const ssize_t n = ::write(fd_, p + done, piece - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed_ = true;
          return false;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    p += piece;
    count -= piece;
    offset_ += piece;
  }
  return true;
}

void Output::end(bool ok, std::int64_t mtime) {
  if (fd_ < 0) return;
  bool closed = true;
  // A file stays private while it is written; whole, it gets the mode of an ordinary file of
  // the user, whatever the archive said.
  if (ok) ::fchmod(fd_, fileMode_);
  if (ok && mtime >= 1) {
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd_, times);
  }
  if (::close(fd_) != 0) closed = false;
  if (!closed) {
    failed_ = true;
    ::unlinkat(dirFd_, leaf_.c_str(), 0);
    fd_ = -1;
    return;
  }
  fd_ = -1;
  if (ok) {
    ++written_;
    return;
  }
  ::unlinkat(dirFd_, leaf_.c_str(), 0);
  if (!failed_) {
    ++bad_;
    say("bad", b64(cleanUTF8(name_)));
  }
}

}  // namespace plimsa::unpack
