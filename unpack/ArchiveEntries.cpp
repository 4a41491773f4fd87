#include "unpack/ArchiveEntries.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "unpack/Answers.h"
#include "unpack/Output.h"
#include "unpack/Status.h"

namespace plimsa::unpack {
namespace {

// libarchive's own words for what it cannot decode. "Unsupported block header size" is not
// among them: libarchive says it of damaged RAR 5 data.
constexpr const char* kUnsupportedWords[] = {
    "support unavailable",              // RAR 4: solid archives, encryption
    "Parsing filters is unsupported",   // RAR 4 filters beyond the common ones
    "Unsupported compression method",   // RAR
    "Declared dictionary size is not supported",
    "Unsupported Host OS",
    "Unsupported hash type",
    "Unsupported extra type",
    "Encryption is not supported",      // RAR 5
    "Unsupported filter type",          // RAR 5
    "Unknown codec ID",                 // 7z
    "Unexpected codec ID",              // 7z
    "Unsupported filter",               // 7z
    "Crypto codec not supported",       // 7z
    "but currently not supported",      // 7z: encrypted headers or contents
    "Unsupported form of BCJ2 streams",
};

struct Entry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
  bool encrypted = false;
  bool sizeKnown = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

Entry describe(archive_entry* e, const std::string& unnamed) {
  Entry entry;
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  entry.name = name != nullptr ? name : "";
  if (entry.name.empty()) entry.name = unnamed;
  const auto type = archive_entry_filetype(e);
  entry.isDir = type == AE_IFDIR;
  entry.isLink = type == AE_IFLNK || archive_entry_hardlink(e) != nullptr;
  entry.encrypted = archive_entry_is_encrypted(e) != 0;
  entry.sizeKnown = archive_entry_size_is_set(e) != 0 && archive_entry_size(e) >= 0;
  entry.size = entry.sizeKnown ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  entry.mtime = archive_entry_mtime_is_set(e) ? static_cast<std::int64_t>(archive_entry_mtime(e)) : 0;
  return entry;
}

// Writes zeros for a gap libarchive leaves between two data blocks.
bool fillGap(Output& output, std::uint64_t count) {
  static const std::vector<std::uint8_t> zeros(256 * 1024);
  while (count > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    if (!output.write(zeros.data(), piece)) return false;
    count -= piece;
  }
  return true;
}

// The next entry: -1 with the entry described, or the status that ends the run (0 at the
// end of the archive). Nothing here decrypts: an encrypted entry makes the archive one this
// program cannot unpack.
int nextEntry(archive* a, const std::string& unnamed, Entry& entry) {
  archive_entry* e = nullptr;
  const int r = archive_read_next_header(a, &e);
  if (r == ARCHIVE_EOF) return status::finished;
  if (r < ARCHIVE_WARN) return failureStatus(a);
  entry = describe(e, unnamed);
  return entry.encrypted ? status::unsupported : -1;
}

}  // namespace

bool unsupportedMessage(const char* message) {
  if (message == nullptr) return false;
  return std::any_of(std::begin(kUnsupportedWords), std::end(kUnsupportedWords),
                     [message](const char* words) { return std::strstr(message, words) != nullptr; });
}

bool unsupportedFailure(archive* a) {
  // Memory refused: a dictionary or model larger than this program may take (its address
  // space is limited), which it cannot decode; the archive need not be damaged.
  return archive_errno(a) == ENOMEM || unsupportedMessage(archive_error_string(a));
}

int failureStatus(archive* a) { return unsupportedFailure(a) ? status::unsupported : status::damaged; }

int listArchive(archive* a, const std::string& unnamed) {
  for (;;) {
    Entry entry;
    if (const int end = nextEntry(a, unnamed, entry); end >= 0) return end;
    if (!entry.isDir) sayEntry(entry.name, entry.size, entry.isLink);
  }
}

int extractArchive(archive* a, Output& output, const std::string& unnamed) {
  std::uint64_t done = 0;
  for (;;) {
    Entry entry;
    if (const int end = nextEntry(a, unnamed, entry); end >= 0) return end;
    const Output::Start start = output.start(entry.name, entry.isDir, entry.isLink);
    if (start == Output::Start::noSpace) return status::noSpace;
    if (start == Output::Start::handled) continue;
    const std::uint64_t limit = entry.sizeKnown ? entry.size : ~std::uint64_t{0};
    std::uint64_t written = 0;
    bool overrun = false;
    bool dataOk = false;
    for (;;) {
      const void* block = nullptr;
      std::size_t length = 0;
      la_int64_t offset = 0;
      const int d = archive_read_data_block(a, &block, &length, &offset);
      if (d == ARCHIVE_EOF) {
        dataOk = true;
        break;
      }
      if (d < ARCHIVE_WARN) break;
      done += length;
      sayRead(done);
      const auto at = static_cast<std::uint64_t>(offset < 0 ? 0 : offset);
      if (at < written) break;
      if (at > written) {
        const std::uint64_t gap = std::min(at, limit) - std::min(written, limit);
        if (!fillGap(output, gap)) break;
        written = at;
      }
      // Nothing beyond the declared size is written: a lying size cannot fill the disk.
      const std::uint64_t room = written >= limit ? 0 : limit - written;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, length));
      if (take < length) overrun = true;
      if (take > 0 && !output.write(block, take)) break;
      written += length;
      if (overrun) break;
    }
    if (output.failed()) return status::noSpace;
    if (!dataOk && !overrun && unsupportedFailure(a)) {
      output.abandon();
      return status::unsupported;
    }
    // An entry that ends short of its declared size lost data, even without an error.
    const bool whole = !entry.sizeKnown || written == entry.size;
    output.end(dataOk && !overrun && whole, entry.mtime);
  }
}

}  // namespace plimsa::unpack
