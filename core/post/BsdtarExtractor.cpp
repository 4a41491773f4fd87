#include "core/post/BsdtarExtractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// More entries than this (or patterns longer in all than this) are not left out by name: each
// name is a pattern every entry is matched against, a cost that grows with both counts.
constexpr std::size_t kMostLeftOut = 256;
constexpr std::size_t kLeftOutBytes = 512 * 1024;

using ListingLine = std::array<std::string_view, 9>;

// The nine fields of one verbose listing line (mode, links, owner, group, size, three of the
// date, the name), the name with every blank it has; nothing when the line does not read so.
std::optional<ListingLine> listingFields(std::string_view line) {
  ListingLine fields;
  std::size_t count = 0;
  std::size_t i = 0;
  while (count < 8) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    fields[count++] = line.substr(start, i - start);
  }
  if (count != 8 || i >= line.size()) return std::nullopt;
  fields[8] = line.substr(i + 1);
  return fields;
}

// Every non-empty line of a verbose listing, or nothing when any does not read as an entry.
std::optional<std::vector<ListingLine>> listingLines(std::string_view text) {
  std::vector<ListingLine> lines;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.empty()) continue;
    const auto fields = listingFields(line);
    if (!fields) return std::nullopt;
    lines.push_back(*fields);
  }
  return lines;
}

// The archiver's listing writes a name with backslash escapes (\\, \n and the like, \ooo for
// any other byte it does not print): the name's own bytes again, or nothing when an escape
// does not read as one.
std::optional<std::string> unescapedName(std::string_view shown) {
  std::string name;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\0') return std::nullopt;
    if (shown[i] != '\\') {
      name += shown[i];
      continue;
    }
    if (++i >= shown.size()) return std::nullopt;
    switch (shown[i]) {
      case '\\': name += '\\'; break;
      case 'a': name += '\a'; break;
      case 'b': name += '\b'; break;
      case 'f': name += '\f'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      case 't': name += '\t'; break;
      case 'v': name += '\v'; break;
      default: {
        if (i + 2 >= shown.size()) return std::nullopt;
        int value = 0;
        for (std::size_t k = i; k < i + 3; ++k) {
          if (shown[k] < '0' || shown[k] > '7') return std::nullopt;
          value = value * 8 + (shown[k] - '0');
        }
        if (value == 0 || value > 255) return std::nullopt;
        name += char(value);
        i += 2;
      }
    }
  }
  return name;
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

std::vector<std::string> BsdtarExtractor::extractArguments(const ArchiveSet& set, const std::string& folder,
                                                           const std::vector<std::string>& leaveOut) {
  std::vector<std::string> arguments{"-x",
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
  for (const std::string& pattern : leaveOut) {
    arguments.push_back("-s");
    arguments.push_back(pattern);
  }
  return arguments;
}

std::vector<std::string> BsdtarExtractor::listArguments(const ArchiveSet& set) {
  return {"-t", "-v", "-P", "--numeric-owner", "-f", set.volumes.size() == 1 ? set.volumes.front() : std::string("-"),
          "--passphrase", placeholderPassphrase};
}

std::optional<std::vector<std::string>> BsdtarExtractor::specialEntries(std::string_view text) {
  const auto lines = listingLines(text);
  if (!lines) return std::nullopt;
  std::vector<std::string> names;
  for (const ListingLine& fields : *lines) {
    const char type = fields[0].front();
    if (type != 'c' && type != 'b' && type != 'p') continue;
    auto name = unescapedName(fields[8]);
    if (!name || name->empty()) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

std::optional<std::string> BsdtarExtractor::leaveOutPattern(std::string_view name) {
  // The pattern's delimiter may not occur in it; any byte but NUL may occur in a name.
  static constexpr std::string_view kDelimiters = "|#,:;!@%~=/\x01\x02\x03\x04\x05\x06\x07\x0e\x0f\x10";
  const auto delimiter = std::find_if(kDelimiters.begin(), kDelimiters.end(),
                                      [name](char d) { return name.find(d) == std::string_view::npos; });
  if (delimiter == kDelimiters.end()) return std::nullopt;
  // A basic regular expression of the whole name: its special characters escaped, anchored
  // at both ends. The name replaced by nothing makes the archiver skip the entry; "HS": link
  // targets are left as they are.
  std::string pattern(1, *delimiter);
  pattern += '^';
  for (const char c : name) {
    if (std::string_view(".[\\*^$").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += '$';
  pattern += *delimiter;
  pattern += *delimiter;
  pattern += "HS";
  return pattern;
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
  // Devices and pipes are left out, as the sweep after the extraction would remove them: the
  // archive's own listing names them, and the archiver skips them by those names. So they
  // are never made, which only root may do for a device: for anyone else the archiver would
  // fail the whole archive on them. (When the listing cannot be read, or names too many, the
  // archiver meets them itself.)
  std::vector<std::string> leaveOut;
  {
    const ChildProcess::Outcome listed =
        co_await ChildProcess::run(executable_, listArguments(set), feed, kListingCap, std::nullopt, {}, token,
                                   ChildProcess::Limits{.addressSpace = ChildProcess::kUnpackerAddressSpace});
    token.throwIfCancelled();
    std::optional<std::vector<std::string>> special;
    if (listed.status == 0 && !listed.outputCutOff) special = specialEntries(asChars(listed.output));
    std::size_t bytes = 0;
    if (special && special->size() <= kMostLeftOut) {
      for (const std::string& name : *special) {
        std::optional<std::string> pattern = leaveOutPattern(name);
        if (!pattern || (bytes += pattern->size()) > kLeftOutBytes) {
          leaveOut.clear();
          break;
        }
        leaveOut.push_back(std::move(*pattern));
      }
    }
  }
  if (largestFile >= 0 && largestFile < kAnyFileSize) limits.fileSize = std::uint64_t(largestFile);
  const ChildProcess::Outcome outcome = co_await ChildProcess::run(executable_, extractArguments(set, folder, leaveOut),
                                                                   std::move(feed), 0, std::nullopt, std::move(progress),
                                                                   token, limits);
  token.throwIfCancelled();
  if (outcome.status == 0) co_return;
  std::string text = outcome.errorText;
  if (realPassword) replaceAll(text, *password, "(the password)");
  throw mapError(text, realPassword);
}

std::optional<std::vector<ArchiveEntry>> BsdtarExtractor::parseListing(std::string_view text) {
  const auto lines = listingLines(text);
  if (!lines) return std::nullopt;
  std::vector<ArchiveEntry> entries;
  for (const ListingLine& fields : *lines) {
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
