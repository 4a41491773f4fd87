/*
 * Builds NZB text in memory from file records, wraps bytes as gzip, and writes large generated
 * documents straight to disk. The in-memory path runs from part numbers and message-ids through
 * `file` to `xml`, which escapes each text value as it writes it. `writeLarge` skips the records
 * and shares only the small helpers, so its memory use depends on the parts in one file, not on
 * the number of files.
 */
#include "testsupport/NZBFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/platform/FileHandle.h"

namespace plimsa::testsupport::NZBFixtures {
namespace {

constexpr const char* kPublicID = "-//newzBin//DTD NZB 1.1//EN";
constexpr const char* kDTD = "http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd";
constexpr const char* kNamespace = "http://www.newzbin.com/DTD/2003/nzb";
constexpr const char* kLargePoster = "large@example.invalid";
constexpr const char* kLargeDomain = "large.example.invalid";

// The search resumes after the inserted text, so the "&" that begins "&amp;" is not found again.
// `from` must not be empty, since an empty match would succeed at every position and the loop
// would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Lowest byte first: 0x1234 with `bytes` 2 appends 34 12. Bytes above the requested count are
// dropped.
void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Both arguments go in as they are, so the caller must have escaped them for a quoted attribute.
std::string fileHead(const std::string& poster, const std::string& subject) {
  return " <file poster=\"" + poster + "\" date=\"" + decimal(kDate) + "\" subject=\"" + subject + "\">\n";
}

void writeAll(int fd, const std::string& bytes) { writeFully(fd, bytes.data(), bytes.size()); }

}  // namespace

std::string escape(std::string_view text) {
  std::string out(text);
  // "&" has to go first: later it would also hit the entities just made, turning "<" into
  // "&amp;lt;".
  replaceAll(out, "&", "&amp;");
  replaceAll(out, "<", "&lt;");
  replaceAll(out, ">", "&gt;");
  replaceAll(out, "\"", "&quot;");
  return out;
}

std::string xml(const std::optional<std::string>& title, const std::optional<std::string>& password,
                const std::vector<File>& files, bool withNamespace, bool withDoctype) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (withDoctype) out += std::string("<!DOCTYPE nzb PUBLIC \"") + kPublicID + "\" \"" + kDTD + "\">\n";
  out += withNamespace ? std::string("<nzb xmlns=\"") + kNamespace + "\">\n" : std::string("<nzb>\n");
  if (title || password) {
    out += " <head>\n";
    if (title) out += "  <meta type=\"title\">" + escape(*title) + "</meta>\n";
    if (password) out += "  <meta type=\"password\">" + escape(*password) + "</meta>\n";
    out += " </head>\n";
  }
  for (const auto& f : files) {
    out += fileHead(escape(f.poster), escape(f.subject));
    out += "  <groups>";
    for (const auto& g : f.groups) out += "<group>" + escape(g) + "</group>";
    out += "</groups>\n  <segments>\n";
    for (const auto& s : f.segments) {
      out += "   <segment bytes=\"" + decimal(s.bytes) + "\" number=\"" + decimal(s.number) + "\">" +
             escape(s.messageID) + "</segment>\n";
    }
    out += "  </segments>\n </file>\n";
  }
  out += "</nzb>\n";
  return out;
}

File file(const std::string& name, const std::map<std::int64_t, std::string>& parts, std::optional<std::int64_t> total,
          std::int64_t bytes, const std::string& group) {
  // Parts 1 and 3 without a total give "(1/3)": the count is the largest key, not how many parts
  // there are, so a gap stays visible in the subject.
  const std::int64_t count = total ? *total : (parts.empty() ? 1 : parts.rbegin()->first);
  File f;
  f.subject = "\"" + name + "\" yEnc (1/" + decimal(count) + ")";
  f.poster = kPoster;
  f.groups = {group};
  for (const auto& [number, id] : parts) f.segments.push_back({number, bytes, id});
  return f;
}

std::string gzipStored(std::string_view bytes) {
  std::string out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
  std::size_t offset = 0;
  // The body runs once even for empty input, because a deflate stream needs a final block; the
  // result is then 10 + 5 + 8 = 23 bytes. With 70000 bytes there are two blocks, 65535 and 4465,
  // and only the second carries the final bit.
  do {
    const std::size_t length = std::min<std::size_t>(bytes.size() - offset, 65535);
    const bool last = offset + length == bytes.size();
    out += static_cast<char>(last ? 0x01 : 0x00);
    appendLittleEndian(out, static_cast<std::uint32_t>(length), 2);
    // A stored block repeats its length as a ones' complement, which a decoder checks.
    appendLittleEndian(out, static_cast<std::uint32_t>(~length & 0xFFFF), 2);
    out.append(bytes.substr(offset, length));
    offset += length;
  } while (offset < bytes.size());
  // The trailer covers the uncompressed input: its CRC-32, then its size modulo 2^32.
  appendLittleEndian(out, CRC32::checksumRaw(bytes.data(), bytes.size()), 4);
  appendLittleEndian(out, static_cast<std::uint32_t>(bytes.size()), 4);
  return out;
}

void writeLarge(const std::string& path, std::int64_t files, std::int64_t segmentsPerFile, const std::string& title) {
  // Created (replacing any file) first; the open below reports what went wrong.
  if (const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); made >= 0) ::close(made);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw SystemError::fromErrno();
  try {
    writeAll(fd, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nzb xmlns=\"") + kNamespace +
                     "\">\n <head><meta type=\"title\">" + escape(title) + "</meta></head>\n");
    const std::int64_t parts = std::max<std::int64_t>(1, segmentsPerFile);
    std::string piece;
    for (std::int64_t u = 0; u < files; ++u) {
      piece.clear();
      // The clamp keeps a negative count from becoming a huge unsigned size.
      piece.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentsPerFile)) * 80);
      // The quotes are already entities here because `fileHead` does not escape.
      piece += fileHead(kLargePoster, "&quot;large.part" + decimal(u) + ".rar&quot; yEnc (1/" +
                                          decimal(segmentsPerFile) + ")");
      piece += "  <groups><group>alt.binaries.test</group></groups>\n  <segments>\n";
      for (std::int64_t i = 1; i <= parts; ++i) {
        piece += "   <segment bytes=\"700000\" number=\"" + decimal(i) + "\">large-" + decimal(u) + "-" +
                 decimal(i) + "@" + kLargeDomain + "</segment>\n";
      }
      piece += "  </segments>\n </file>\n";
      writeAll(fd, piece);
    }
    writeAll(fd, "</nzb>\n");
  } catch (...) {
    ::close(fd);
    // The descriptor is closed first, then the same exception goes on to the caller; what was
    // written so far stays in the file.
    throw;
  }
  ::close(fd);
}

}  // namespace plimsa::testsupport::NZBFixtures
