// The 7z reader: libarchive over the request's volumes read as one stream, so split 7z
// archives (name.7z.001, .002 ...) need no joining on disk.
#include <archive.h>

#include <memory>
#include <vector>

#include "unpack/ArchiveEntries.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Volumes.h"

namespace plimsa::unpack {
namespace {

constexpr std::size_t kBlockSize = 1024 * 1024;

struct Source {
  const Volumes& volumes;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockSize);
};

la_ssize_t readSource(archive* a, void* data, const void** buffer) {
  auto* source = static_cast<Source*>(data);
  const std::int64_t n = source->volumes.read(source->position, source->block.data(), source->block.size());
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
  const auto total = static_cast<la_int64_t>(source->volumes.total());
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
  const auto total = source->volumes.total();
  const std::uint64_t left = source->position >= total ? 0 : total - source->position;
  const std::uint64_t skip = request <= 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(request), left);
  source->position += skip;
  return static_cast<la_int64_t>(skip);
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

int run7z(const Request& request, Output& output) {
  Volumes volumes;
  if (!volumes.open(request.volumes)) return status::failed;
  Source source{volumes};
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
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
