/*
 * Writes an NZB document from stored rows into a temporary file and renames it over the
 * destination once it is complete. NZBExport collects the title, group and file rows through the
 * database, then NZBWriter::write fetches each file's segments page by page and appends them as
 * XML. Disk work runs on the offload pool, and a shared TemporaryFile carries the open descriptor
 * from step to step. When a step throws, the last reference to that object deletes the temporary
 * file and the destination keeps its earlier content.
 */
#include "core/queue/NZBWriter.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/base/SystemError.h"
#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/net/MessageID.h"
#include "core/platform/FileHandle.h"

namespace plimsa {
namespace {

constexpr std::int64_t kPage = 2000;
constexpr std::int64_t kFilePage = 500;
// Text is gathered up to about this size before a write, so a file with many parts costs few trips
// to the offload pool and bounded memory.
constexpr std::size_t kFlushBytes = 1u << 20;
// Equal to NZBImporter::kMaxSegmentBytes.
constexpr std::int64_t kMaxSegmentBytes = 8388607;

// The temporary file being written; removed unless it was put in place.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  bool placed = false;

  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!placed && !path.empty()) ::unlink(path.c_str());
  }

  void write(const std::string& bytes) const { writeFully(fd, bytes.data(), bytes.size()); }

  // On disk, closed, and under the destination's name (replacing what was there).
  void place(const std::string& destination) {
    // The data is flushed before the rename, so that the destination's name does not come to stand
    // for content that never reached the disk.
    if (::fsync(fd) != 0) throw SystemError::fromErrno();
    const int closing = fd;
    // Cleared before the close, because a descriptor must not be closed twice even if close()
    // reports an error; the destructor would otherwise try again.
    fd = -1;
    if (::close(closing) != 0) throw SystemError::fromErrno();
    if (::rename(path.c_str(), destination.c_str()) != 0) throw SystemError::fromErrno();
    placed = true;
  }
};

std::uint32_t randomNumber() {
  std::uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    throw SystemError(EIO);
  }
  return value;
}

// The temporary file sits in the destination's own folder, since rename() cannot cross file
// systems. "/a/b.nzb" is written as "/a/.b.nzb.tmp-" and a number, a bare "b.nzb" in the current
// folder.
std::shared_ptr<TemporaryFile> createTemporary(const std::string& destination) {
  const auto slash = destination.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  const std::string tempName = "." + name + ".tmp-" + query::decimal(randomNumber());
  auto file = std::make_shared<TemporaryFile>();
  const std::string path = (folder == "/" ? "" : folder) + "/" + tempName;
  // O_EXCL makes an existing name an error, so no other file is overwritten.
  file->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (file->fd < 0) throw PlimsaError::invalid("cannot write " + tempName);
  // Set only after the open succeeded. Otherwise the destructor would delete a file that already
  // had this name.
  file->path = path;
  return file;
}

Task<void> writeOut(std::shared_ptr<TemporaryFile> file, std::string bytes) {
  // The job holds its own reference to the file and owns the bytes, so both stay valid while the
  // worker uses them.
  co_await Offload::run([file, bytes = std::move(bytes)](const Offload::CancelCheck&) { file->write(bytes); });
}

}  // namespace

Task<std::vector<SegmentRef>> LibrarySegments::segments(const FileRow& file, std::int64_t after, std::int64_t count) {
  // The job takes the id alone and so does not depend on the caller's row staying alive.
  const std::int64_t id = file.id;
  co_return co_await db_.perform([id, after, count](Database& db) { return db.segments(id, after, count); });
}

namespace NZBWriter {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextCodePoint(text, i);
    switch (c) {
      case U'"': out += "&quot;"; break;
      case U'&': out += "&amp;"; break;
      case U'\'': out += "&apos;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      default:
        // Control characters other than tab, line breaks included, are dropped, as are U+FFFE and
        // U+FFFF, which XML 1.0 does not allow.
        if ((c < 0x20 && c != U'\t') || c == 0xFFFE || c == 0xFFFF) break;
        // The decoder's result alone cannot tell a broken byte from a genuine U+FFFD, so the
        // source bytes are checked; a genuine one is copied unchanged.
        if (c == 0xFFFD && !isValidUtf8(text.substr(start, i - start))) {
          appendUtf8(out, c);  // a broken byte becomes a replacement character, never raw
        } else {
          out.append(text, start, i - start);
        }
    }
  }
  return out;
}

// `source` is held by reference across suspensions and must outlive the task; the other arguments
// are owned by it.
Task<void> write(std::string title, std::vector<FileRow> files, std::string group, SegmentSource& source,
                 std::string destination) {
  auto file = co_await Offload::run(
      [destination](const Offload::CancelCheck&) { return createTemporary(destination); });

  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE nzb PUBLIC \"";
  head += kPublicID;
  head += "\" \"";
  head += kDTD;
  head += "\">\n<nzb xmlns=\"";
  head += kNamespace;
  head += "\">\n <head><meta type=\"title\">" + escape(title) + "</meta></head>\n";
  co_await writeOut(file, std::move(head));

  const std::string escapedGroup = escape(group);
  for (const FileRow& row : files) {
    // A file "a.rar" with 30 parts gets the subject "a.rar" yEnc (1/30), with the name in quotes.
    const std::string subject = "\"" + row.name + "\" yEnc (1/" + query::decimal(row.totalParts) + ")";
    std::string buffer = " <file poster=\"" + escape(row.poster) + "\" date=\"" + query::decimal(row.dateMin) +
                         "\" subject=\"" + escape(subject) + "\">\n  <groups><group>" + escapedGroup +
                         "</group></groups>\n  <segments>\n";
    // A file without one usable segment is left out entirely: its opening tags are still in the
    // buffer, which is then discarded.
    bool hasSegment = false;
    std::int64_t after = 0;
    for (;;) {
      const auto page = co_await source.segments(row, after, kPage);
      if (page.empty()) break;
      for (const auto& segment : page) {
        // Rows with a size out of range or an invalid message-id are skipped, so the number of
        // segments written can be lower than the total in the subject.
        if (segment.bytes < 1 || segment.bytes > kMaxSegmentBytes || !MessageID::normalize(segment.messageID)) continue;
        buffer += "   <segment bytes=\"" + query::decimal(segment.bytes) + "\" number=\"" +
                  query::decimal(segment.part) + "\">" + escape(segment.messageID) + "</segment>\n";
        hasSegment = true;
      }
      if (buffer.size() > kFlushBytes) co_await writeOut(file, std::exchange(buffer, {}));
      // Taken from the last row even if that row was skipped; otherwise a page of unusable rows
      // would be fetched again without end.
      after = page.back().part;
    }
    buffer += "  </segments>\n </file>\n";
    if (hasSegment) co_await writeOut(file, std::move(buffer));
  }
  co_await Offload::run([file, destination](const Offload::CancelCheck&) {
    // The closing tag and the rename come last, so the destination never shows a partly written
    // document.
    file->write("</nzb>\n");
    file->place(destination);
  });
}

}  // namespace NZBWriter

namespace NZBExport {

Task<void> exportSet(Database& db, std::int64_t set, std::string destination) {
  struct Found {
    std::string title;
    std::string group;
    std::vector<FileRow> files;
  };
  auto found = co_await db.perform([set](Database& d) -> std::optional<Found> {
    const auto row = d.setRow(set);
    if (!row) return std::nullopt;
    Statement& s = d.prepared("SELECT g.name FROM sets s JOIN groups g ON g.id = s.group_id WHERE s.id=?");
    s.bindInt(1, set);
    const auto group = query::firstText(s);
    if (!group) return std::nullopt;
    Found f{row->name, *group, {}};
    for (std::int64_t offset = 0;; offset += kFilePage) {
      auto page = d.fileRows(set, kFilePage, offset);
      // A short page ends the loop. With exactly 1000 files, two full pages are followed by an
      // empty one.
      const bool last = static_cast<std::int64_t>(page.size()) < kFilePage;
      f.files.insert(f.files.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      if (last) break;
    }
    return f;
  });
  // Reached when the set does not exist and also when no group name is found for it.
  if (!found) throw PlimsaError::notFound("set");
  LibrarySegments source(db);
  co_await NZBWriter::write(std::move(found->title), std::move(found->files), std::move(found->group), source,
                            std::move(destination));
}

Task<void> exportFile(Database& db, std::int64_t file, std::string destination) {
  auto found = co_await db.perform([file](Database& d) -> std::optional<std::pair<FileRow, std::string>> {
    auto row = d.fileRow(file);
    if (!row) return std::nullopt;
    Statement& s = d.prepared("SELECT g.name FROM files f JOIN groups g ON g.id = f.group_id WHERE f.id=?");
    s.bindInt(1, file);
    const auto group = query::firstText(s);
    if (!group) return std::nullopt;
    return std::make_pair(std::move(*row), *group);
  });
  if (!found) throw PlimsaError::notFound("file");
  LibrarySegments source(db);
  // Copied before the row is moved into the list of files below.
  std::string title = found->first.name;
  co_await NZBWriter::write(std::move(title), {std::move(found->first)}, std::move(found->second), source,
                            std::move(destination));
}

}  // namespace NZBExport
}  // namespace plimsa
