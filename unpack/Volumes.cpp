#include "unpack/Volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plimsa::unpack {

Volumes::~Volumes() {
  for (const Piece& piece : pieces_) ::close(piece.fd);
}

bool Volumes::open(const std::vector<std::string>& paths) {
  // Sets of many hundred volumes are real; every one stays open for the run.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    pieces_.push_back({fd, total_, size});
    total_ += size;
  }
  return !pieces_.empty();
}

std::int64_t Volumes::read(std::uint64_t offset, void* buffer, std::size_t count) const {
  if (pieces_.empty() || count == 0) return 0;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](std::uint64_t value, const Piece& piece) { return value < piece.start; });
  std::size_t index = it == pieces_.begin() ? 0 : static_cast<std::size_t>(it - pieces_.begin()) - 1;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count && index < pieces_.size()) {
    const Piece& piece = pieces_[index];
    if (offset < piece.start || offset >= piece.start + piece.size) {
      ++index;
      continue;
    }
    const std::uint64_t within = offset - piece.start;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, piece.size - within));
    // A hole in a sparse volume reads as zeros without being paged in through the cache.
    const off_t data = ::lseek(piece.fd, static_cast<off_t>(within), SEEK_DATA);
    const std::uint64_t hole = data > static_cast<off_t>(within) ? static_cast<std::uint64_t>(data) - within : 0;
    if (hole > 0) {
      const std::size_t zeros = static_cast<std::size_t>(std::min<std::uint64_t>(hole, want));
      std::memset(out + done, 0, zeros);
      done += zeros;
      offset += zeros;
      continue;
    }
    const ssize_t n = ::pread(piece.fd, out + done, want, static_cast<off_t>(within));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace plimsa::unpack
