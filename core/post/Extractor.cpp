/*
 * Supplies the default unpack, the list of extractors, and the naming of files by their first
 * bytes. For the naming, addMissingExtensions walks a folder, head reads the start of each
 * candidate and mediaExtension matches it against signatures. A failure on the way skips a file or
 * ends the walk early and is not reported.
 */
#include "core/post/Extractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/base/text/Utf8.h"
#include "core/par2/FolderHelpers.h"
#include "core/post/BsdtarExtractor.h"
#include "core/post/HelperExtractor.h"

namespace plimsa {

Task<Extracted> Extractor::unpack(ArchiveSet set, std::string folder, std::vector<std::string> passwords,
                                  ExtractProgress progress, CancelToken token, std::int64_t largestFile) const {
  // The result carries no password even when this one worked, so a caller cannot learn from it
  // which one opened the set.
  std::optional<std::string> first;
  if (!passwords.empty()) first = passwords.front();
  co_await extract(std::move(set), std::move(folder), std::move(first), std::move(progress), token, largestFile);
  co_return Extracted{};
}

namespace Extractors {
// The helper's extractor is in the list even when no helper was found; its canHandle then refuses
// every format.
std::vector<std::shared_ptr<const Extractor>> all() {
  return {std::make_shared<HelperExtractor>(), std::make_shared<BsdtarExtractor>()};
}
}  // namespace Extractors

namespace MediaFiles {
namespace {

// Must stay at 565 or more, because the transport stream test in mediaExtension looks at byte 564.
constexpr std::size_t kHeadBytes = 600;
constexpr std::size_t kMaxRenames = 5000;

bool at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view expected) {
  if (bytes.size() < offset + expected.size()) return false;
  return std::equal(expected.begin(), expected.end(), bytes.begin() + std::ptrdiff_t(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Gives nothing when the file cannot be opened, which includes a symbolic link as the last path
// component (O_NOFOLLOW). A read error gives an empty vector, which matches no signature; a
// shorter file gives just the bytes it has.
std::optional<std::vector<std::uint8_t>> head(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(kHeadBytes);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      have = 0;
      break;
    }
    if (got == 0) break;
    have += std::size_t(got);
  }
  ::close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::optional<std::string> mediaExtension(std::span<const std::uint8_t> b) {
  using namespace std::string_view_literals;
  if (at(b, 0, "\x1A\x45\xDF\xA3"sv)) {
    const std::string start = repairUtf8(asChars(b.first(std::min<std::size_t>(80, b.size()))));
    return start.find("webm") != std::string::npos ? "webm" : "mkv";
  }
  if (at(b, 4, "ftyp")) {
    if (at(b, 8, "qt  ")) return "mov";
    if (at(b, 8, "M4A") || at(b, 8, "M4B")) return "m4a";
    if (at(b, 8, "heic") || at(b, 8, "heix") || at(b, 8, "mif1")) return "heic";
    if (at(b, 8, "avif")) return "avif";
    return "mp4";
  }
  if (at(b, 0, "RIFF")) {
    if (at(b, 8, "AVI ")) return "avi";
    if (at(b, 8, "WAVE")) return "wav";
    if (at(b, 8, "WEBP")) return "webp";
    return std::nullopt;
  }
  if (at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)) return "wmv";
  // The sv suffix keeps the zero bytes: as a plain literal this would end at its first byte,
  // become empty and match every input.
  if (at(b, 0, "\x00\x00\x01\xBA"sv)) return "mpg";
  // Packets are 188 bytes long and start with 0x47, so four in a row put it at 0, 188, 376 and
  // 564. One match alone could be a text starting with "G".
  if (b.size() >= 565 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47 && b[564] == 0x47) return "ts";
  if (at(b, 0, "\xFF\xD8\xFF"sv)) return "jpg";
  if (at(b, 0, "\x89PNG\r\n\x1A\n"sv)) return "png";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "gif";
  if (at(b, 0, "II\x2A\x00"sv) || at(b, 0, "MM\x00\x2A"sv)) return "tif";
  if (at(b, 0, "fLaC")) return "flac";
  if (at(b, 0, "OggS")) return "ogg";
  if (at(b, 0, "ID3")) return "mp3";
  if (at(b, 0, "%PDF-")) return "pdf";
  return std::nullopt;
}

void addMissingExtensions(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> renames;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    if (renames.size() >= kMaxRenames) break;
    const fs::directory_entry& entry = *walk;
    std::error_code statusError;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test to be left out.
    if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError)) continue;
    const std::string name = entry.path().filename().string();
    if (name.find('.') != std::string::npos) continue;
    const auto bytes = head(entry.path().string());
    if (!bytes) continue;
    if (const auto extension = mediaExtension(*bytes)) {
      renames.emplace_back(entry.path().string(), entry.path().string() + "." + *extension);
    }
  }
  // Renaming waits until the walk is over, so directories do not change while they are being read.
  // Renames gathered before a walk error are still carried out.
  for (const auto& [from, to] : renames) Par2Folder::moveWithoutReplacing(from, to);
}

}  // namespace MediaFiles
}  // namespace plimsa
