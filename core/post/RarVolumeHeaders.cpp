/*
 * Walks the block headers of RAR 4 and RAR 5 files to learn a volume's own number and whether
 * another volume follows. The path versions open the file, hand its descriptor to the descriptor
 * versions, and those pick the reader for the format. All header bytes come through readAt, which
 * may return fewer bytes than asked, so the readers check the length before they index. Offsets
 * grow through a saturating addition, so sizes taken from a damaged header cannot overflow them.
 */
#include "core/post/RarVolumeHeaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace plimsa::RarVolumeHeaders {
namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
// Bounds the walk over a file made of a huge number of tiny blocks; reaching it ends the loop like
// any other stop.
constexpr int kMaxBlocks = 1'000'000;

class OpenFile {
 public:
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; the callers
  // then report no information.
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

std::int64_t fileSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  return info.st_size;
}

// Neither le16 nor le32 checks bounds: the caller must have made sure that 2 or 4 bytes exist from
// `at` on.
unsigned le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (unsigned(b[at + 1]) << 8); }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A RAR 5 variable-length number at `pos`, moving `pos` past it; nothing when it runs past
// the bytes or its tenth byte still says "more".
std::optional<std::uint64_t> vint(const std::vector<std::uint8_t>& b, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= b.size()) return std::nullopt;
    const std::uint8_t byte = b[pos++];
    // Each byte carries 7 bits, lowest group first, so 0x85 0x01 is 5 + (1 << 7) = 133. Nine bytes
    // fill 63 bits, which leaves room for a single bit of the tenth.
    if (i < 9) {
      value |= std::uint64_t(byte & 0x7F) << (7 * i);
    } else {
      value |= std::uint64_t(byte & 0x01) << 63;
    }
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// `offset` must not be negative. A sum that would overflow stops at the maximum, which lies past
// the end of the file and so ends the walks.
std::int64_t advance(std::int64_t offset, std::uint64_t by) {
  if (by > std::uint64_t(kMaxOffset - offset)) return kMaxOffset;
  return offset + std::int64_t(by);
}

std::optional<std::int64_t> rar5Number(int fd) {
  // The first header follows the 8-byte signature. Its 4 checksum bytes and up to six numbers of
  // at most 10 bytes make 64, so one read covers every field used here.
  const auto bytes = readAt(fd, 8, 64);
  if (!bytes || bytes->size() <= 4) return std::nullopt;
  const auto& b = *bytes;
  std::size_t pos = 4;
  if (!vint(b, pos)) return std::nullopt;
  const auto type = vint(b, pos);
  if (!type || *type != 1) return std::nullopt;
  const auto flags = vint(b, pos);
  if (!flags) return std::nullopt;
  // The size of the extra area is present only when its flag is set; it must be stepped over or
  // the archive flags would be read from the wrong place.
  if ((*flags & 0x0001) != 0 && !vint(b, pos)) return std::nullopt;
  const auto archiveFlags = vint(b, pos);
  if (!archiveFlags) return std::nullopt;
  // A volume without a number field is the first one, and so is a plain archive.
  if ((*archiveFlags & 0x0002) == 0) return 0;
  const auto number = vint(b, pos);
  if (!number) return std::nullopt;
  return std::int64_t(std::min<std::uint64_t>(*number, std::uint64_t(kMaxOffset)));
}

std::optional<std::int64_t> rar4Number(int fd) {
  const auto main = readAt(fd, 7, 7);
  if (!main || main->size() < 7 || (*main)[2] != 0x73) return std::nullopt;
  const unsigned flags = le16(*main, 3);
  // This test comes before the one for 0, so an archive with encrypted headers gives no answer
  // even if it is not a volume.
  if ((flags & 0x0080) != 0) return std::nullopt;
  if ((flags & 0x0001) == 0 || (flags & 0x0100) != 0) return 0;
  const std::int64_t size = fileSize(fd);
  // The number sits in the end block, whose length depends on its optional fields, so each
  // possible length is tried back from the end of the file. A guess counts only if the block type
  // matches and the block's own size field equals that length.
  for (const std::size_t length : {std::size_t(20), std::size_t(13), std::size_t(9)}) {
    if (size < std::int64_t(length)) continue;
    const auto end = readAt(fd, size - std::int64_t(length), length);
    if (!end || end->size() < length) continue;
    const auto& b = *end;
    if (b[2] != 0x7B || le16(b, 5) != length) continue;
    const unsigned endFlags = le16(b, 3);
    if ((endFlags & 0x0008) == 0) return std::nullopt;
    // The number follows the 7-byte base header, or comes 4 bytes later when a checksum is stored
    // before it. A 9-byte block with the checksum flag would need 11 + 2 = 13 bytes and is
    // refused.
    const std::size_t at = (endFlags & 0x0002) != 0 ? 11 : 7;
    if (at + 2 > length) return std::nullopt;
    return std::int64_t(le16(b, at));
  }
  return std::nullopt;
}

bool rar4Continues(int fd) {
  const std::int64_t size = fileSize(fd);
  if (size < 0) return false;
  std::int64_t offset = 7;
  bool split = false;
  for (int block = 0; block < kMaxBlocks; ++block) {
    if (size - offset < 7) break;
    // 7 bytes are the base header and 4 more the data length, which exists only when flag 0x8000
    // is set.
    const auto bytes = readAt(fd, offset, 11);
    if (!bytes || bytes->size() < 7) break;
    const auto& b = *bytes;
    const unsigned type = b[2];
    const unsigned flags = le16(b, 3);
    const unsigned headerSize = le16(b, 5);
    // A header size of at least 7 also guarantees that the walk moves forward with each block.
    if (headerSize < 7 || type < 0x72 || type > 0x7B) break;
    if (type == 0x73 && (flags & 0x0080) != 0) return false;
    if (type == 0x7B) return (flags & 0x0001) != 0;
    std::uint64_t dataLength = 0;
    if ((flags & 0x8000) != 0) {
      if (b.size() < 11) break;
      dataLength = le32(b, 7);
    }
    if (type == 0x74) {
      // Overwritten by each file header, so after the walk it tells about the last file only.
      split = (flags & 0x0002) != 0;
      if ((flags & 0x0100) != 0) {
        const auto high = readAt(fd, advance(offset, 32), 4);
        if (!high || high->size() < 4) break;
        dataLength |= std::uint64_t(le32(*high, 0)) << 32;
      }
    }
    offset = advance(advance(offset, headerSize), dataLength);
  }
  // Reached without an end block. The last file's split flag counts only if the walk got to the
  // end of the file; a stop at an unreadable block leaves `offset` short of it and gives false.
  return offset >= size && split;
}

bool rar5Continues(int fd) {
  const std::int64_t size = fileSize(fd);
  if (size < 0) return false;
  std::int64_t offset = 8;
  bool split = false;
  for (int header = 0; header < kMaxBlocks; ++header) {
    if (size - offset < 7) break;
    const auto bytes = readAt(fd, offset, 64);
    if (!bytes || bytes->size() < 7) break;
    const auto& b = *bytes;
    std::size_t pos = 4;
    const auto headerSize = vint(b, pos);
    if (!headerSize || *headerSize < 1 || *headerSize > 2'097'151) break;
    // The header size does not count the checksum or the size field itself, so the field's length
    // is kept for the jump to the next header.
    const std::size_t sizeLength = pos - 4;
    const auto type = vint(b, pos);
    const auto flags = type ? vint(b, pos) : std::nullopt;
    if (!flags) break;
    if ((*flags & 0x0001) != 0 && !vint(b, pos)) break;
    std::uint64_t dataSize = 0;
    if ((*flags & 0x0002) != 0) {
      const auto data = vint(b, pos);
      if (!data || *data > 4'611'686'018'427'387'902ULL) break;
      dataSize = *data;
    }
    if (*type == 4) return false;
    if (*type == 5) {
      const auto endFlags = vint(b, pos);
      return endFlags && (*endFlags & 0x0001) != 0;
    }
    if (*type == 2) {
      split = (*flags & 0x0010) != 0;
    } else if (*type != 1 && *type != 3) {
      return false;
    }
    // For a header at 8 with a 1-byte size field, header size 30 and 1000 bytes of data, the next
    // one is at 8 + 4 + 1 + 30 + 1000 = 1043.
    offset = advance(advance(advance(offset, 4 + sizeLength), *headerSize), dataSize);
  }
  return offset >= size && split;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readAt(int fd, std::int64_t offset, std::size_t count) {
  if (offset < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  ssize_t got;
  do {
    got = ::pread(fd, bytes.data(), count, offset);
  } while (got < 0 && errno == EINTR);
  // Zero means that `offset` is at or past the end, which callers see as nothing rather than as an
  // empty vector.
  if (got <= 0) return std::nullopt;
  bytes.resize(std::size_t(got));
  return bytes;
}

std::optional<std::int64_t> volumeNumber(int fd, ArchiveFormat format) {
  return format == ArchiveFormat::rar5 ? rar5Number(fd) : rar4Number(fd);
}

bool volumeContinues(int fd, ArchiveFormat format) {
  if (format == ArchiveFormat::rar5) return rar5Continues(fd);
  if (format == ArchiveFormat::rar4) return rar4Continues(fd);
  return false;
}

std::optional<std::int64_t> volumeNumber(const std::string& path, ArchiveFormat format) {
  const OpenFile file(path);
  if (file.fd() < 0) return std::nullopt;
  return volumeNumber(file.fd(), format);
}

bool volumeContinues(const std::string& path, ArchiveFormat format) {
  // Other formats are answered before the file is opened.
  if (format != ArchiveFormat::rar4 && format != ArchiveFormat::rar5) return false;
  const OpenFile file(path);
  if (file.fd() < 0) return false;
  return volumeContinues(file.fd(), format);
}

}  // namespace plimsa::RarVolumeHeaders
