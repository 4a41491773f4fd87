// ArchivePackReader: the pack files of one archive kept open for the life of a read source,
// so a scan over thousands of sub-blocks opens each pack once. Safe for parallel callers:
// the table of descriptors is guarded by a lock; positioned reads on a shared descriptor run
// outside it. A kept descriptor is used again only while the pack's path still names the
// same file (device and inode): the writer may free an unused pack and a later one may take
// its name, and a read through the old descriptor would then return the wrong bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <sys/types.h>

#include "core/archive/format/ColumnCoding.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

class ArchivePackReader {
 public:
  // `paths` names the file of a pack number.
  explicit ArchivePackReader(std::function<std::filesystem::path(int)> paths);
  ~ArchivePackReader();
  ArchivePackReader(const ArchivePackReader&) = delete;
  ArchivePackReader& operator=(const ArchivePackReader&) = delete;

  // The open descriptor of a pack, opened (read-only) on first use and again when the path
  // now names another file; io "open <path>".
  int descriptor(int pack);
  // `count` bytes of the block from `at` bytes into it; damaged "block <id>: pack <n> cut
  // short" when the pack ends first.
  Bytes read(const ArchiveStore::BlockInfo& block, std::int64_t at, std::size_t count);
  // Reads into `into` from `at` bytes into the block, with the same failures.
  void readInto(const ArchiveStore::BlockInfo& block, std::int64_t at, std::span<std::uint8_t> into);
  // Checks that the whole block lies inside its pack as it is now (cut short otherwise), so
  // that no length read from an index or header sizes a buffer beyond the file.
  void checkInside(const ArchiveStore::BlockInfo& block);

 private:
  std::function<std::filesystem::path(int)> paths_;
  std::mutex lock_;
  struct Open {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::map<int, Open> files_;
  // Descriptors replaced while a reader may still be using them; closed with the reader.
  std::vector<int> retired_;
};

}  // namespace plimsa
