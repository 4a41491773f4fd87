/*
 * Recognises gzip files and unpacks their first member. unpackFile reads the start of the source,
 * headerLength finds where the compressed data begins, and decode inflates from there while it
 * counts and checksums the output. The file offset is state they share: unpackFile must set it to
 * the end of the header before decode reads on. Once the destination is open, an exception closes
 * and deletes it before going on to the caller.
 */
#include "core/queue/Gunzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/base/CRC32.h"
#include "core/base/PlimsaError.h"
#include "core/base/SystemError.h"
#include "core/queue/NZBError.h"
#include "core/platform/FileHandle.h"

namespace plimsa::Gunzip {
namespace {

// Also the longest header accepted: one that does not end within this many bytes is reported as
// truncated.
constexpr std::size_t kPiece = 65536;

[[noreturn]] void throwErrno() { throw SystemError::fromErrno(); }

std::uint32_t littleEndian32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void fail(GunzipError::Kind kind) { throw GunzipError(kind); }

// The length of the gzip header at the start of `head`.
std::size_t headerLength(const std::uint8_t* head, std::size_t got) {
  if (got < 2 || head[0] != 0x1F || head[1] != 0x8B) fail(GunzipError::Kind::notGzip);
  if (got < 10) fail(GunzipError::Kind::truncated);
  if (head[2] != 8 || head[3] > 31) fail(GunzipError::Kind::damaged);
  const std::uint8_t flags = head[3];
  std::size_t length = 10;
  if (flags & 4) {  // FEXTRA
    if (got < 12) fail(GunzipError::Kind::truncated);
    // The extra field's length is little-endian: bytes 4 and 1 give 4 + 256 = 260, so the header
    // is at least 12 + 260 = 272 bytes long.
    length = 12 + (static_cast<std::size_t>(head[10]) | static_cast<std::size_t>(head[11]) << 8);
  }
  // Both texts end in a zero byte, and the second search starts where the first left `length`, so
  // the order matters. A `length` already past `got` skips the inner loop and fails as truncated,
  // without reading outside the buffer.
  for (const std::uint8_t flag : {std::uint8_t{8}, std::uint8_t{16}}) {  // FNAME, then FCOMMENT
    if (!(flags & flag)) continue;
    std::size_t i = length;
    while (i < got && head[i] != 0) ++i;
    if (i >= got) fail(GunzipError::Kind::truncated);
    length = i + 1;
  }
  if (flags & 2) length += 2;  // FHCRC
  if (length > got) fail(GunzipError::Kind::truncated);
  return length;
}

struct Inflater {
  z_stream stream{};
  bool started = false;
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
};

void decode(int source, int destination, std::size_t header, std::int64_t limit) {
  Inflater inflater;
  // Negative window bits make zlib expect bare DEFLATE data, which is why the header is skipped
  // beforehand and the trailer is checked by hand below.
  if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) fail(GunzipError::Kind::damaged);
  // Set only after a successful init, so the destructor ends only a stream that was set up.
  inflater.started = true;
  z_stream& z = inflater.stream;

  std::vector<std::uint8_t> in(kPiece), out(kPiece);
  bool exhausted = false;
  std::int64_t total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    // Refilled only when zlib has used everything up, because next_in points into this same
    // buffer.
    if (z.avail_in == 0 && !exhausted) {
      const std::size_t n = readFully(source, in.data(), in.size());
      if (n == 0) exhausted = true;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int answer = inflate(&z, exhausted ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0) {
      // Checked before writing, so the file never passes the limit: with 100000, a first piece of
      // 65536 is written and a second full one (131072 in all) is refused.
      if (total + static_cast<std::int64_t>(produced) > limit) fail(GunzipError::Kind::tooLarge);
      total += static_cast<std::int64_t>(produced);
      crc = CRC32::checksumRaw(out.data(), produced, crc);
      writeFully(destination, out.data(), produced);
    }
    if (answer == Z_STREAM_END) break;
    // Z_BUF_ERROR means only that no progress was possible in this call. It is fatal once the
    // input is gone and nothing came out.
    if (answer == Z_OK || answer == Z_BUF_ERROR) {
      if (exhausted && z.avail_in == 0 && produced == 0) fail(GunzipError::Kind::truncated);
      continue;
    }
    fail(GunzipError::Kind::damaged);
  }

  struct stat st {};
  if (::fstat(source, &st) != 0) throwErrno();
  if (st.st_size < static_cast<off_t>(header + 8) || z.total_in == 0) fail(GunzipError::Kind::truncated);
  // The trailer is taken from the end of the file, so bytes after the member count as damage.
  std::array<std::uint8_t, 8> trailer{};
  ssize_t got;
  do {
    got = ::pread(source, trailer.data(), trailer.size(), st.st_size - 8);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throwErrno();
  if (got < 8) fail(GunzipError::Kind::truncated);
  // The stored size is modulo 2^32, hence the cast: 5368709120 bytes of output are recorded as
  // 1073741824.
  if (littleEndian32(trailer.data()) != crc || littleEndian32(trailer.data() + 4) != static_cast<std::uint32_t>(total)) {
    fail(GunzipError::Kind::damaged);
  }
}

}  // namespace

bool isGzip(const std::string& path) {
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::uint8_t magic[2] = {};
  try {
    return readFully(fd.get(), magic, 2) == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  } catch (const SystemError&) {
    return false;
  }
}

// The header is checked before the destination is opened, so a source that is not gzip leaves an
// existing file of that name untouched.
void unpackFile(const std::string& source, const std::string& destination, std::int64_t limit) {
  FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throwErrno();
  std::vector<std::uint8_t> head(kPiece);
  const std::size_t got = readFully(in.get(), head.data(), head.size());
  const std::size_t header = headerLength(head.data(), got);
  // The first read went past the header, so the offset goes back to where the compressed data
  // starts.
  if (::lseek(in.get(), static_cast<off_t>(header), SEEK_SET) < 0) throwErrno();

  // The work file is private (the NZB may name what the user downloads) and never written
  // through a link.
  FileHandle out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) throw PlimsaError::invalid("The NZB could not be unpacked into Veldrian's folder.");
  try {
    decode(in.get(), out.get(), header, limit);
    out.close();
  } catch (...) {
    out = FileHandle();
    ::unlink(destination.c_str());
    throw;
  }
}

}  // namespace plimsa::Gunzip
