#include "core/post/BsdtarExtractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "core/base/Error.h"
#include "core/base/text/Utf8.h"
#include "core/post/ChildProcess.h"
#include "core/post/unpack/UnpackSafety.h"

namespace plimsa {
namespace {

constexpr std::int64_t kListingCap = 33'554'432;
constexpr double kListingTimeout = 60.0;
constexpr std::int64_t kLargestSize = 1'125'899'906'842'624;  // 2^50
constexpr std::size_t kShortTextLimit = 200;
constexpr const char* kTooMuchMemory = "it needs more memory than an unpacker may take";

bool contains(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (const std::string_view needle : needles) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

bool BsdtarExtractor::canHandle(ArchiveFormat format) const {
  switch (format) {
    case ArchiveFormat::gzip:
    case ArchiveFormat::bzip2:
    case ArchiveFormat::xz:
    case ArchiveFormat::splitPlain: return false;
    default: break;
  }
  struct stat info {};
  return ::stat(executable_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(executable_.c_str(), X_OK) == 0;
}

bool BsdtarExtractor::wantsOneFile(const ArchiveSet& set) const {
  return set.format == ArchiveFormat::sevenZip && set.volumes.size() >= 2;
}

std::vector<std::string> BsdtarExtractor::extractArguments(const ArchiveSet& set, const std::string& folder) {
  return {"-x",
          "-f",
          set.volumes.size() == 1 ? set.volumes.front() : std::string("-"),
          "-C",
          folder,
          "--no-same-owner",
          "--no-same-permissions",
          "--no-acls",
          "--no-xattrs",
          "--no-fflags",
          "--no-mac-metadata",
          "--passphrase",
          placeholderPassphrase};
}

Task<std::optional<std::vector<ArchiveEntry>>> BsdtarExtractor::list(ArchiveSet set, std::optional<std::string>,
                                                                     CancelToken token) const {
  if (set.volumes.size() != 1 || (set.format != ArchiveFormat::sevenZip && set.format != ArchiveFormat::zip)) {
    co_return std::nullopt;
  }
  const ChildProcess::Outcome outcome = co_await ChildProcess::run(
      executable_, {"-t", "-v", "-f", set.volumes.front(), "--passphrase", placeholderPassphrase}, {}, kListingCap,
      kListingTimeout, {}, token, ChildProcess::Limits{.addressSpace = ChildProcess::kUnpackerAddressSpace});
  token.throwIfCancelled();
  if (outcome.status != 0 || outcome.outputCutOff || outcome.timedOut) co_return std::nullopt;
  co_return parseListing(repairUtf8(asChars(outcome.output)));
}

Task<void> BsdtarExtractor::extract(ArchiveSet set, std::string folder, std::optional<std::string> password,
                                    ExtractProgress progress, CancelToken token, std::int64_t largestFile) const {
  if (set.volumes.empty()) throw ExtractError::failed("no archive file");
  const bool realPassword = password.has_value() && !password->empty();
  std::vector<std::string> feed;
  if (set.volumes.size() > 1) feed = set.volumes;
  ChildProcess::Limits limits{.addressSpace = ChildProcess::kUnpackerAddressSpace};
  if (largestFile >= 0 && largestFile < kAnyFileSize) limits.fileSize = std::uint64_t(largestFile);
  const ChildProcess::Outcome outcome = co_await ChildProcess::run(
      executable_, extractArguments(set, folder), std::move(feed), 0, std::nullopt, std::move(progress), token, limits);
  token.throwIfCancelled();
  if (outcome.status == 0) co_return;
  std::string text = outcome.errorText;
  if (realPassword) replaceAll(text, *password, "(the password)");
  throw mapError(text, realPassword);
}

std::optional<std::vector<ArchiveEntry>> BsdtarExtractor::parseListing(std::string_view text) {
  std::vector<ArchiveEntry> entries;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;

    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (fields.size() < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() == 8 && i < line.size()) fields.push_back(line.substr(i + 1));
    if (fields.size() != 9) return std::nullopt;

    std::int64_t size = 0;
    const std::string_view sizeText = fields[4];
    if (sizeText.empty() || sizeText.front() < '0' || sizeText.front() > '9') return std::nullopt;
    const auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (ec != std::errc() || end != sizeText.data() + sizeText.size() || size > kLargestSize) return std::nullopt;
    const char mode = fields[0].front();
    entries.push_back({std::string(fields[8]), size, mode == 'l' || mode == 'h'});
  }
  return entries;
}

std::string BsdtarExtractor::shortText(std::string_view errorText) {
  const std::string text = repairUtf8(errorText);
  std::string_view line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.find('\r', start));
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) {
      line = std::string_view(text).substr(start, stop - start);
      break;
    }
    start = stop + 1;
  }
  return UnpackSafety::shownText(line, kShortTextLimit);
}

ExtractError BsdtarExtractor::mapError(std::string_view errorText, bool realPassword) {
  const std::string lower = asciiLower(errorText);
  if (contains(lower, {"incorrect passphrase", "passphrase required"})) {
    return realPassword ? ExtractError::wrongPassword() : ExtractError::needsPassword();
  }
  // A write beyond the file-size limit fails as a full disk would, as the helper reports it.
  if (contains(lower, {"no space left", "file too large"})) return ExtractError::noSpace(0, 0);
  // Under the unpackers' address-space limit a header that asks for more fails this way: the
  // archive needs more than an unpacker may take, as the helper says when it refuses one.
  if (contains(lower, {"cannot allocate memory", "can't allocate", "couldn't allocate", "out of memory"})) {
    return ExtractError::unsupported(kTooMuchMemory);
  }
  const std::string reason = shortText(errorText);
  if (contains(lower, {"encryption support unavailable", "support unavailable", "unsupported", "not supported"})) {
    return ExtractError::unsupported(reason);
  }
  if (contains(lower, {"unrecognized archive format", "truncated", "crc", "checksum", "damaged",
                       "decompression failed", "bad rar file", "invalid", "corrupt", "unexpected end", "premature"})) {
    return ExtractError::damaged(reason);
  }
  return ExtractError::failed(reason);
}

}  // namespace plimsa
