// Pack files: "pack-0001.plp" and on, a 16-byte head ("PLPK", version 1, eight zero
// bytes) and then sealed blocks one after another. A block's place is known only from the
// index; a pack grows only at its tail, is cut only at its tail (the writer's repair at
// open) and is deleted only whole, once no block uses it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

constexpr std::uint8_t kPackHead[ArchiveStore::packHeadSize] = {'P', 'L', 'P', 'K', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::optional<int> packNumberOf(std::string_view name) {
  constexpr std::string_view prefix = "pack-", suffix = ".plp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::filesystem::path ArchiveStore::packPath(int pack) const {
  return folder_ / ("pack-" + paddedDecimal(pack, 4) + ".plp");
}

std::vector<int> ArchiveStore::packNumbers() const {
  std::vector<int> numbers;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (const auto n = packNumberOf(it->path().filename().string())) numbers.push_back(*n);
  }
  if (error) throw ArchiveError::fromErrno(error.value(), "list " + folder_.string());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

ArchiveStore::PackPlace ArchiveStore::appendToPack(ByteView block) {
  refuseWhenReadOnly();
  const auto packs = packNumbers();
  int pack = packs.empty() ? 1 : packs.back();
  std::int64_t offset = ArchiveFiles::sizeOf(packPath(pack)).value_or(0);
  if (offset > packHeadSize && offset + static_cast<std::int64_t>(block.size()) > options_.packLimit) {
    ++pack;
    offset = 0;
  }
  const auto path = packPath(pack);
  ArchiveFiles::Descriptor file = ArchiveFiles::open(path, O_RDWR | O_CREAT);
  if (offset < packHeadSize) {
    // A new pack, or one whose head was torn: the head again, then the name made durable.
    ArchiveFiles::writeFully(file.get(), ByteView(kPackHead, sizeof kPackHead), 0);
    ArchiveFiles::flush(file.get());
    ArchiveFiles::syncFolder(folder_);
    offset = packHeadSize;
  }
  try {
    ArchiveFiles::writeFully(file.get(), block, offset);
    probe(SealStep::packWritten);
    ArchiveFiles::flush(file.get());
  } catch (...) {
    // Leave the pack as long as it was: nothing may follow a block that is not complete.
    if (::ftruncate(file.get(), static_cast<off_t>(offset)) != 0) {
      // The repair at the next writer open cuts the tail instead.
    }
    throw;
  }
  if (file.close() != 0) throw ArchiveError::fromErrno(errno, "close " + path.string());
  return {pack, offset};
}

Bytes ArchiveStore::readPack(const BlockInfo& block, std::int64_t start, std::int64_t length) const {
  const auto path = packPath(block.pack);
  const auto cutShort = [&] {
    return ArchiveError::damaged("block " + decimal(block.id) + ": pack " + decimal(block.pack) +
                                 " cut short");
  };
  std::int64_t from = 0, end = 0;
  if (start < 0 || length < 0 || block.offset < 0 || __builtin_add_overflow(block.offset, start, &from) ||
      __builtin_add_overflow(from, length, &end)) {
    throw cutShort();
  }
  ArchiveFiles::Descriptor file = ArchiveFiles::open(path, O_RDONLY);
  // The pack's size bounds what is asked before anything is allocated for it.
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw ArchiveError::fromErrno(errno, "read " + path.string());
  if (end > st.st_size) throw cutShort();
  Bytes bytes(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(file.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(from) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ArchiveError::fromErrno(errno, "read " + path.string());
    }
    if (n == 0) throw cutShort();
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

Bytes ArchiveStore::readBytes(const BlockInfo& block) const {
  if (block.format > ArchiveBlock::format) throw ArchiveError::newerFormat(block.format);
  Bytes bytes = readPack(block, 0, block.length);
  if (CRC32::checksumBytes(bytes) != block.crc) {
    throw ArchiveError::damaged("block " + decimal(block.id) + ": checksum");
  }
  return bytes;
}

std::int64_t ArchiveStore::freeUnusedPacks() {
  refuseWhenReadOnly();
  std::set<std::int64_t> used;
  {
    Statement& s = statement("SELECT DISTINCT pack FROM blocks");
    ResetOnExit guard(s);
    while (s.step()) used.insert(s.columnInt(0));
  }
  const auto present = packNumbers();
  if (present.size() < 2) return 0;
  std::int64_t freed = 0;
  for (std::size_t i = 0; i + 1 < present.size(); ++i) {
    if (used.count(present[i]) != 0) continue;
    const auto path = packPath(present[i]);
    const std::int64_t size = ArchiveFiles::sizeOf(path).value_or(0);
    if (::unlink(path.c_str()) != 0) throw ArchiveError::fromErrno(errno, "unlink " + path.string());
    freed += size;
  }
  return freed;
}

}  // namespace plimsa
