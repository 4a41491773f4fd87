// The 7z reader: libarchive over the request's volumes read as one stream, so split 7z
// archives (name.7z.001, .002 ...) need no joining on disk, and from the archive's signature
// on, so one behind a self-extractor is found as well.
#include <archive.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "unpack/ArchiveEntries.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Volumes.h"
#include "unpack/LittleEndian.h"

namespace plimsa::unpack {
namespace {

// As for RAR: larger blocks cost libarchive more than they save.
constexpr std::size_t kSevenZipBlock = 64 * 1024;
// How far into the stream the archive may start (behind a self-extractor, say).
constexpr std::uint64_t kSevenZipSignatureSearch = 8 * 1024 * 1024;
constexpr std::uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// The archive as libarchive sees it: the joined volumes from the 7z signature on, since its
// offsets count from there.
struct Source {
  const Volumes& volumes;
  std::uint64_t base = 0;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kSevenZipBlock);
  std::uint64_t total() const { return volumes.total() - base; }
};

// The offset of the first signature within the search range whose start header checks out
// (its CRC-32 covers the next 20 bytes); 0 when there is none, for libarchive to judge.
bool startsArchive(const std::uint8_t* p) {
  return std::memcmp(p, kSignature, sizeof kSignature) == 0 && crc32(0, p + 12, 20) == le32(p + 8);
}

std::uint64_t findSignature(const Volumes& volumes) {
  std::uint8_t first[32];
  if (volumes.read(0, first, sizeof first) == 32 && startsArchive(first)) return 0;
  const std::uint64_t span = std::min<std::uint64_t>(volumes.total(), kSevenZipSignatureSearch + 32);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(span));
  if (volumes.read(0, head.data(), head.size()) != static_cast<std::int64_t>(head.size())) return 0;
  for (std::size_t i = 0; i + 32 <= head.size(); ++i) {
    if (head[i] == '7' && startsArchive(head.data() + i)) return i;
  }
  return 0;
}

la_ssize_t readSource(archive* a, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  const std::int64_t n =
      source->volumes.read(source->base + source->position, source->block.data(), source->block.size());
  if (n < 0) {
    archive_set_error(a, EIO, "The archive could not be read.");
    return ARCHIVE_FATAL;
  }
  source->position += static_cast<std::uint64_t>(n);
  *buffer = source->block.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t seekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  const auto total = static_cast<la_int64_t>(source->total());
  la_int64_t target = offset;
  if (whence == SEEK_CUR) {
    target += static_cast<la_int64_t>(source->position);
  } else if (whence == SEEK_END) {
    target += total;
  }
  if (target < 0) return ARCHIVE_FATAL;
  source->position = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t skipSource(archive*, void* data, la_int64_t request) {
  auto* source = static_cast<Source*>(data);
  const auto total = source->total();
  const std::uint64_t left = source->position >= total ? 0 : total - source->position;
  const std::uint64_t skip = request <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
  source->position += skip;
  return static_cast<la_int64_t>(skip);
}


}  // namespace

int run7z(const Request& request, Output& output) {
  Volumes volumes;
  if (!volumes.open(request.volumes)) return status::failed;
  Source source{volumes};
  source.base = findSignature(volumes);
  ArchiveHandle a(archive_read_new());
  if (!a) return status::unsupported;
  archive_read_support_format_7zip(a.get());
  archive_read_set_read_callback(a.get(), readSource);
  archive_read_set_seek_callback(a.get(), seekSource);
  archive_read_set_skip_callback(a.get(), skipSource);
  archive_read_set_callback_data(a.get(), &source);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return failureStatus(a.get());
  const std::string unnamed = request.name.empty() ? std::string("file") : request.name;
  return request.extract ? extractArchive(a.get(), output, unnamed) : listArchive(a.get(), unnamed);
}

}  // namespace plimsa::unpack
