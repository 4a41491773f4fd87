/*
 * Turns untrusted text into single path components and checks that paths stay below a root.
 * sanitize is the base: folderName, sanitizeForFAT and resolve run their input through it and add
 * their own rules. Lengths are cut by whole characters, not bytes, so that no UTF-8 sequence is
 * split. Of the two containment checks, isInside asks the file system about links, while
 * lexicallyUnder compares text only and is the one resolve uses.
 */
#include "core/platform/SafeFileName.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "core/base/text/Decimal.h"
#include "core/base/text/Graphemes.h"
#include "core/base/PlimsaError.h"
#include "core/base/text/Unicode.h"

namespace plimsa::SafeFileName {
namespace {

// In bytes, below the 255 that Linux file systems commonly allow, which leaves room for a suffix
// such as " (2)" from numbered.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxFolderBytes = 180;
constexpr std::size_t kExtensionReach = 12;  // characters from the end, the dot included

bool dropped(char32_t c) noexcept {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == U'/' || c == U':' || c == U'\\') return true;
  // Format characters, such as zero-width and direction marks, are invisible but make names differ
  // or display in another order.
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// The text split into its characters.
std::vector<std::string_view> characters(std::string_view text) {
  // The views point into text, which must outlive them.
  const auto b = graphemes::boundaries(text);
  std::vector<std::string_view> out;
  out.reserve(b.size());
  for (std::size_t i = 0; i + 1 < b.size(); ++i) out.push_back(text.substr(b[i], b[i + 1] - b[i]));
  return out;
}

std::string joined(const std::vector<std::string_view>& chars, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < chars.size(); ++i) out += chars[i];
  return out;
}

// Shortens to at most kMaxNameBytes, taking characters from the stem while a short
// extension is there to keep.
std::string shortened(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  auto chars = characters(name);
  std::size_t bytes = name.size();
  while (bytes > kMaxNameBytes && !chars.empty()) {
    std::size_t dot = chars.size();
    // The last dot is looked up again in each round, because every character taken from the stem
    // moves it.
    for (std::size_t i = chars.size(); i-- > 0;) {
      if (chars[i] == ".") {
        dot = i;
        break;
      }
    }
    const bool keepExtension = dot < chars.size() && dot > 0 && chars.size() - dot <= kExtensionReach;
    // Takes the character just before the dot: 300 letters and ".mkv" lose 104 letters and end as
    // 196 letters and ".mkv", 200 bytes. The test dot > 0 keeps dot - 1 from wrapping around.
    const std::size_t drop = keepExtension ? dot - 1 : chars.size() - 1;
    bytes -= chars[drop].size();
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  return joined(chars, chars.size());
}

bool inSet(char32_t c, std::u32string_view set) noexcept { return set.find(c) != std::u32string_view::npos; }

// The last code point of valid UTF-8 text starts here.
std::size_t lastCodePointStart(std::string_view text) noexcept {
  std::size_t i = text.size();
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

}  // namespace

std::string sanitize(std::string_view name, std::string_view fallback) {
  std::string text = unicode::nfc(name);
  const auto slash = text.find_last_of("/\\");
  // "../../etc/passwd" becomes "passwd"; a name that ends in a slash becomes empty and takes the
  // fallback.
  if (slash != std::string::npos) text.erase(0, slash + 1);

  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::nextCodePoint(text, i);
    if (!dropped(c)) kept.append(text, start, i - start);
  }

  std::string_view trimmed = unicode::trimSpaceSeparators(kept);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  trimmed = unicode::trimSpaceSeparators(trimmed);

  std::string result = shortened(std::string(trimmed));
  // The fallback goes out as given, so it has to be a usable name already.
  if (result.empty() || result == "." || result == "..") return std::string(fallback);
  return result;
}

std::string folderName(std::string_view title) {
  std::string text(title);
  // Done before sanitize, which would keep only the part after the last slash: "AC/DC Live"
  // becomes "AC-DC Live", not "DC Live".
  std::replace(text.begin(), text.end(), '/', '-');
  std::replace(text.begin(), text.end(), '\\', '-');
  text = sanitize(text, "download");

  auto chars = characters(text);
  if (chars.size() > folderNameLimit) {
    std::size_t keep = folderNameLimit;
    // Looks back from the limit for the last space. One at position 92 cuts the name to 92
    // characters; one at 30 lies in the first half and would cost too much, so the cut stays at
    // 100.
    for (std::size_t i = folderNameLimit; i-- > 0;) {
      if (chars[i] == " ") {
        if (i >= folderNameLimit / 2) keep = i;
        break;
      }
    }
    chars.resize(keep);
    text = joined(chars, keep);
  }
  // Only the sizes of the entries count here: text may have been replaced above, and the views
  // need not point into it any more.
  while (text.size() > kMaxFolderBytes && !chars.empty()) {
    text.resize(text.size() - chars.back().size());
    chars.pop_back();
  }

  // Opening brackets are stripped at the end only: "Film (" becomes "Film", while "(2020) Film"
  // keeps its bracket.
  static constexpr std::u32string_view kTrailing = U" -\u2013\u2014_.,;:|+~=*#([{";
  static constexpr std::u32string_view kLeading = U" -\u2013\u2014_.,;:|+~=*#";
  while (!text.empty()) {
    const std::size_t start = lastCodePointStart(text);
    std::size_t i = start;
    if (!inSet(unicode::nextCodePoint(text, i), kTrailing)) break;
    text.resize(start);
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!inSet(unicode::nextCodePoint(text, next), kLeading)) break;
    begin = next;
  }
  // A title of nothing but punctuation, such as "---", is empty by now and becomes "download"
  // here.
  return sanitize(std::string_view(text).substr(begin), "download");
}

bool hasExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::size_t length = name.size() - dot - 1;
  // "film.mkv" has 3 characters after the dot and passes; "film.part01" has 6 and counts as having
  // no extension.
  if (length < 1 || length > 5) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string numbered(std::string_view name, long long n) {
  const std::string number = " (" + decimal(n) + ")";
  if (!hasExtension(name)) return std::string(name) + number;
  const auto dot = name.rfind('.');
  // Only the last extension stays behind the number: "a.tar.gz" with 2 becomes "a.tar (2).gz".
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

bool isInside(const std::string& path, const std::string& root) {
  const auto resolve = [](const std::string& p) {
    std::error_code error;
    // Resolves links in the part of the path that exists and takes the rest as text, so a file not
    // yet made can be asked about. On an error the text alone decides.
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(p), error);
    if (error) resolved = std::filesystem::path(p);
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string inner = resolve(path);
  std::string outer = resolve(root);
  if (inner == outer) return true;
  // The root "/" already ends in a slash; a second one would match no path below it.
  if (outer.empty() || outer.back() != '/') outer += '/';
  return inner.compare(0, outer.size(), outer) == 0;
}

std::string sanitizeForFAT(std::string_view name, std::string_view fallback) {
  std::string text = sanitize(name, fallback);
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    // Comparing single bytes is enough, since these ASCII values do not occur inside a longer
    // UTF-8 sequence.
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) continue;
    kept.push_back(c);
  }
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
  while (!kept.empty() && kept.front() == ' ') kept.erase(kept.begin());
  if (kept.empty()) return sanitize(fallback, "unnamed");

  // Device names are refused with any extension.
  std::string stem = kept.substr(0, kept.find('.'));
  for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    device = true;
  // "nul.tar.gz" has the stem "NUL" and becomes "_nul.tar.gz"; "COM10" is five characters long and
  // passes unchanged.
  if (device) kept.insert(kept.begin(), '_');
  return kept;
}

namespace {

std::string normalText(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool lexicallyUnder(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::string r = normalText(root);
  const std::string p = normalText(path);
  const std::string prefix = r.empty() || r.back() != '/' ? r + "/" : r;
  return p != r && p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0;
}

std::filesystem::path resolve(const std::filesystem::path& destination, std::string_view folder,
                              std::string_view name) {
  const auto root = destination.lexically_normal();
  // Normalised before the check, so that any ".." step is worked out first and a path that leaves
  // the root shows.
  const auto file = (root / sanitize(folder, "download") / sanitize(name, "unnamed")).lexically_normal();
  if (!lexicallyUnder(file, root)) throw PlimsaError::pathEscapes(std::string(name));
  return file;
}

}  // namespace plimsa::SafeFileName
