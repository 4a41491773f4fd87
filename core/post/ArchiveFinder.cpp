/*
 * Sorts file paths into archive sets, each with its volumes in unpacking order and the first
 * missing part, if any. find first lets addByName group the paths by folder, base name and naming
 * scheme. splitZipSet then builds the split zips, which may take members out of other groups, and
 * groupSet turns what remains into sets. Paths that ended up in no set go to findByContent, which
 * ignores volume naming and relies on signatures and RAR volume numbers. Names mostly decide what
 * belongs together; the first bytes, read by magic, mostly decide the format.
 */
#include "core/post/ArchiveFinder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/text/Unicode.h"
#include "core/post/RarVolumeHeaders.h"

namespace plimsa {

std::string ArchiveSet::folder() const {
  if (volumes.empty()) return "/";
  const std::string& first = volumes.front();
  const auto slash = first.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return first.substr(0, slash);
}

const char* formatName(ArchiveFormat format) noexcept {
  // There is no default case, so a compiler can warn when a new format is left out.
  switch (format) {
    case ArchiveFormat::rar4: return "rar4";
    case ArchiveFormat::rar5: return "rar5";
    case ArchiveFormat::sevenZip: return "7z";
    case ArchiveFormat::zip: return "zip";
    case ArchiveFormat::gzip: return "gzip";
    case ArchiveFormat::bzip2: return "bzip2";
    case ArchiveFormat::xz: return "xz";
    case ArchiveFormat::tar: return "tar";
    case ArchiveFormat::cab: return "cab";
    case ArchiveFormat::lha: return "lha";
    case ArchiveFormat::splitPlain: return "split";
  }
  return "?";
}

namespace ArchiveFinder {

// Extensions of files that may be archives inside but are used whole, as a docx is a zip.
// findByContent skips them, and numbered pieces of one are only joined, not unpacked. Entries are
// lower case without the dot, so callers lower the extension before the lookup.
const std::unordered_set<std::string>& documentExtensions() {
  static const std::unordered_set<std::string> table{
      "docx", "xlsx",  "pptx", "docm",  "xlsm", "pptm",  "dotx",  "odt", "ods",   "odp",   "odg", "epub",
      "cbz",  "cbr",   "cb7",  "cbt",   "jar",  "war",   "apk",   "ipa", "xpi",   "crx",   "vsix", "whl",
      "nupkg", "kmz",  "pages", "numbers", "key", "sketch", "3mf", "ear", "aar", "svgz", "nzb"};
  return table;
}

// Maps an extension to what replaces it in the name of the unpacked file: "a.tgz" holds "a.tar",
// and "a.gz" holds just "a".
const std::unordered_map<std::string, std::string>& singleStreamExtensions() {
  static const std::unordered_map<std::string, std::string> table{
      {"gz", ""}, {"tgz", ".tar"}, {"taz", ".tar"}, {"bz2", ""},
      {"tbz", ".tar"}, {"tbz2", ".tar"}, {"xz", ""}, {"txz", ".tar"}};
  return table;
}

// The format each extension promises. groupSet makes a set only if the signature agrees, unless
// the file turns out to be a compressed stream.
const std::unordered_map<std::string, ArchiveFormat>& singleFileArchiveExtensions() {
  static const std::unordered_map<std::string, ArchiveFormat> table{
      {"tar", ArchiveFormat::tar}, {"cab", ArchiveFormat::cab}, {"lzh", ArchiveFormat::lha}, {"lha", ArchiveFormat::lha}};
  return table;
}

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature) {
  // std::equal does not know where the span ends, so a short input must be turned away first.
  if (bytes.size() < signature.size()) return false;
  return std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

std::optional<ArchiveFormat> magic(std::span<const std::uint8_t> b) noexcept {
  if (b.size() >= 8 && startsWith(b, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00})) return ArchiveFormat::rar5;
  if (startsWith(b, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00})) return ArchiveFormat::rar4;
  if (startsWith(b, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) return ArchiveFormat::sevenZip;
  if (startsWith(b, {0x1F, 0x8B, 0x08})) return ArchiveFormat::gzip;
  // Three letters could also open an ordinary text file, so the length and a later byte must agree
  // as well.
  if (startsWith(b, {0x42, 0x5A, 0x68}) && b.size() >= 10 && (b[4] == 0x31 || b[4] == 0x17)) return ArchiveFormat::bzip2;
  if (startsWith(b, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) return ArchiveFormat::xz;
  if (startsWith(b, {0x4D, 0x53, 0x43, 0x46, 0x00, 0x00, 0x00, 0x00})) return ArchiveFormat::cab;
  // The mark starts at offset 2 and its digit is left open, so "-lh5-" and "-lz4-" both match.
  if (b.size() >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'z' || b[4] == 'h') && b[6] == '-') return ArchiveFormat::lha;
  // The tar mark lies 257 bytes into the first header, so an input shorter than 262 bytes cannot
  // be told to be a tar.
  if (b.size() >= 262 && std::equal(b.begin() + 257, b.begin() + 262, "ustar")) return ArchiveFormat::tar;
  if (startsWith(b, {0x50, 0x4B, 0x03, 0x04}) || startsWith(b, {0x50, 0x4B, 0x05, 0x06}) ||
      startsWith(b, {0x50, 0x4B, 0x07, 0x08})) {
    return ArchiveFormat::zip;
  }
  return std::nullopt;
}

std::optional<ArchiveFormat> magic(const std::string& path) noexcept {
  // With O_NOFOLLOW a path whose last component is a symbolic link fails to open and so has no
  // format.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Must hold at least the 262 bytes the tar test needs.
  std::array<std::uint8_t, 512> buffer{};
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // Also covers a failed read, where got is -1 and must not become a span length.
  if (got < 4) return std::nullopt;
  return magic(std::span<const std::uint8_t>(buffer.data(), std::size_t(got)));
}

// Six digits at most, so the value cannot overflow. Leading zeros are fine ("001" is 1); signs and
// spaces are refused.
std::optional<std::int64_t> smallNumber(std::string_view text) noexcept {
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Cuts a trailing " (N)": "name.7z (3)" becomes "name.7z". The stem comes back whole when there is
// no number in the brackets ("name (final)"), no space before them, or nothing would be left, as
// with " (3)".
std::string dropCopyNumber(const std::string& stem) {
  if (stem.empty() || stem.back() != ')') return stem;
  const auto open = stem.rfind('(');
  if (open == std::string::npos || open == 0) return stem;
  if (stem[open - 1] != ' ' || open - 1 == 0) return stem;
  if (!smallNumber(std::string_view(stem).substr(open + 1, stem.size() - open - 2))) return stem;
  return stem.substr(0, open - 1);
}

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".rar" has none.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

namespace {

std::string withoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string standardFolder(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Normalising lets "/a/./b/x.rar" and "/a/b/x.r00" share a group key. It works on the text alone
  // and does not resolve links.
  std::string folder = std::filesystem::path(std::string(path.substr(0, slash))).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Names compare in Unicode scalar order after composition: UTF-8 byte order of the NFC form.
bool nameBefore(const std::string& a, const std::string& b) { return unicode::nfc(a) < unicode::nfc(b); }

// One file of a group. The index is its place in the set as its naming scheme counts, and the base
// keeps the case of the name, which the group key loses.
struct Member {
  std::string path;
  std::int64_t index = 0;
  std::string base;
  // The copy number the name carried ("name.7z (3).001"), 1 for none.
  std::int64_t copy = 1;
};

// The naming schemes: name.part01.rar; name.rar with name.r00 onwards; name.001; a lone name.7z,
// name.zip or name.zipx; name.z01 onwards; and single files such as name.gz or name.tar.
enum Kind : std::int64_t { kRarParts = 0, kRarOld = 1, kPieces = 2, kSingleArchive = 3, kZipPieces = 4, kStream = 5 };

// Two files belong together when all three fields are equal. The base is stored in lower case, so
// "Film.RAR" and "film.r00" meet; the folder keeps its case.
struct Key {
  std::string folder;
  std::string base;
  std::int64_t kind = 0;
  auto operator<=>(const Key&) const = default;
};

// Groups keyed by Key, remembering the order in which keys first appeared.
class Groups {
 public:
  bool has(const Key& key) const { return members_.count(key) > 0; }
  std::vector<Member>* find(const Key& key) {
    auto it = members_.find(key);
    return it == members_.end() ? nullptr : &it->second;
  }
  void add(const Key& key, Member member) {
    auto [it, added] = members_.try_emplace(key);
    if (added) order_.push_back(key);
    it->second.push_back(std::move(member));
  }
  // The key stays in order_, so find may remove groups while it loops over order(), and every
  // reader must expect a null from find(key). Adding a removed key again would list it twice; all
  // adds are done before the first removal.
  void remove(const Key& key) { members_.erase(key); }
  const std::vector<Key>& order() const { return order_; }

 private:
  std::map<Key, std::vector<Member>> members_;
  std::vector<Key> order_;
};

bool isSevenOrZip(const std::string& ext) { return ext == "7z" || ext == "zip" || ext == "zipx"; }

void addByName(Groups& groups, const std::string& path) {
  const std::string name = lastComponent(path);
  const std::string folder = standardFolder(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  const std::string ext = unicode::toLower(name.substr(dot + 1));
  std::string stem = name.substr(0, dot);
  const bool singleKind = singleStreamExtensions().count(ext) > 0 || singleFileArchiveExtensions().count(ext) > 0;
  std::int64_t copy = 1;
  // Copy numbers are cut only from volume names, so that "x (2).r00" joins the set of "x". A lone
  // "x (2).zip" is an archive of its own and keeps the number in its stem.
  if (!isSevenOrZip(ext) && !singleKind) {
    const std::string dropped = dropCopyNumber(stem);
    if (dropped.size() < stem.size()) {
      // The 2 skips the space and the opening bracket, the 3 also leaves out the closing one:
      // "name.7z (3)" has 11 characters, the dropped form 7, so one character is read at offset 9,
      // the "3".
      copy = smallNumber(std::string_view(stem).substr(dropped.size() + 2, stem.size() - dropped.size() - 3)).value_or(1);
    }
    stem = dropped;
  }
  const std::string lowerStem = unicode::toLower(stem);

  if (ext == "rar") {
    const auto inner = stem.rfind('.');
    if (inner != std::string::npos && inner != 0) {
      const std::string tail = unicode::toLower(stem.substr(inner + 1));
      // "Film.part02.rar" gives index 2 and base "Film". In "Film.partial.rar" the rest "ial" is
      // no number, so the file falls through and becomes the first volume of an old-style set
      // named "Film.partial".
      if (tail.rfind("part", 0) == 0) {
        if (const auto n = smallNumber(std::string_view(tail).substr(4))) {
          const std::string base = stem.substr(0, inner);
          groups.add({folder, unicode::toLower(base), kRarParts}, {path, *n, base, copy});
          return;
        }
      }
    }
    groups.add({folder, lowerStem, kRarOld}, {path, 0, stem, copy});
    return;
  }
  if (ext.size() == 3) {
    const auto n = smallNumber(std::string_view(ext).substr(1));
    // A ".z01" may belong to a split zip or to a long old-style RAR set. It counts as zip when its
    // signature says so or when an earlier path already opened that zip group. Pieces listed
    // before that moment land in the RAR group, and splitZipSet fetches them back.
    if (ext[0] == 'z' && n && *n >= 1 &&
        (groups.has({folder, lowerStem, kZipPieces}) || magic(path) == ArchiveFormat::zip)) {
      groups.add({folder, lowerStem, kZipPieces}, {path, *n, stem, copy});
      return;
    }
    if (ext[0] >= 'r' && ext[0] <= 'z' && n) {
      // Index 0 is left to name.rar. From there .r00 is 1, .r99 is 100, .s00 is 101 and .z01 is
      // 802, so the letters run on without a gap.
      groups.add({folder, lowerStem, kRarOld}, {path, 100 * (ext[0] - 'r') + *n + 1, stem, copy});
      return;
    }
    if (const auto pieces = smallNumber(ext)) {
      groups.add({folder, lowerStem, kPieces}, {path, *pieces, stem, copy});
      return;
    }
  }
  if (isSevenOrZip(ext)) {
    groups.add({folder, lowerStem, kSingleArchive}, {path, 0, stem, copy});
    return;
  }
  // The key takes the full name, so "a.gz" and "a.xz" stay separate sets.
  if (singleKind) groups.add({folder, unicode::toLower(name), kStream}, {path, 0, stem, copy});
}

std::optional<ArchiveSet> splitZipSet(Groups& groups, const Key& key) {
  // The groups live in a std::map, so this pointer stays good while groups under other keys are
  // removed below.
  std::vector<Member>* pieces = groups.find(key);
  if (pieces == nullptr) return std::nullopt;
  const Key rarKey{key.folder, key.base, kRarOld};
  const Key zipKey{key.folder, key.base, kSingleArchive};
  if (std::vector<Member>* rar = groups.find(rarKey)) {
    std::vector<Member> kept;
    for (Member& member : *rar) {
      const std::string ext = unicode::toLower(pathExtension(lastComponent(member.path)));
      if (!ext.empty() && ext[0] == 'z') {
        const auto n = smallNumber(std::string_view(ext).substr(1));
        // The number is read from the extension again because the stored index follows the RAR
        // count, where .z01 is 802 and not 1.
        pieces->push_back({member.path, n.value_or(0), member.base, member.copy});
      } else {
        kept.push_back(std::move(member));
      }
    }
    // An emptied group is removed rather than kept, since groupSet needs at least one member.
    if (kept.empty()) {
      groups.remove(rarKey);
    } else {
      *rar = std::move(kept);
    }
  }
  // A second copy of the set in the same folder ("Photos (2).z01" beside "Photos.z01")
  // brings each piece twice: one of each number is used, as for every other volume naming,
  // rather than the copy being taken for a missing piece.
  std::stable_sort(pieces->begin(), pieces->end(), [](const Member& a, const Member& b) {
    if (a.index != b.index) return a.index < b.index;
    return nameBefore(lastComponent(a.path), lastComponent(b.path));
  });
  bool twice = false;
  std::vector<Member> kept;
  // Equal numbers are neighbours after the sort, and the first by name stays. A space sorts before
  // a dot, so "Photos (2).z01" comes ahead of "Photos.z01".
  for (Member& member : *pieces) {
    if (!kept.empty() && kept.back().index == member.index) {
      twice = true;
      continue;
    }
    kept.push_back(std::move(member));
  }
  std::optional<std::int64_t> missing;
  // Zip pieces count from 1, so with .z01 and .z03 the second place holds 3 and part 2 is
  // reported. Only the first gap is kept.
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (kept[k].index != std::int64_t(k) + 1) {
      missing = std::int64_t(k) + 1;
      break;
    }
  }
  // The final file: name.zip, or a copy of it. The pieces lose their copy number to the name
  // rules; a ".zip" keeps it there (a single archive of that name is an archive of its own),
  // so its copies are matched to the pieces here.
  std::vector<Key> finalKeys;
  if (groups.find(zipKey) != nullptr) finalKeys.push_back(zipKey);
  for (const Key& other : groups.order()) {
    // order() still lists removed groups, hence the null test; the loop over finalKeys below
    // relies on it when it dereferences find.
    if (other.kind == kSingleArchive && other.folder == key.folder && other.base != key.base &&
        dropCopyNumber(other.base) == key.base && groups.find(other) != nullptr) {
      finalKeys.push_back(other);
    }
  }
  std::vector<std::string> finals;
  for (const Key& final : finalKeys) {
    for (const Member& member : *groups.find(final)) finals.push_back(member.path);
  }
  // The name.zip file closes the set, so without it the part after the last piece is missing: .z01
  // and .z02 alone report part 3. A gap found earlier takes precedence.
  if (!missing && finals.empty()) missing = std::int64_t(kept.size()) + 1;
  ArchiveSet set;
  set.format = ArchiveFormat::zip;
  set.baseName = kept.front().base;
  set.copy = kept.front().copy;
  for (const Member& member : kept) set.volumes.push_back(member.path);
  // The final file goes last, after the numbered pieces. Of several candidates only the first is
  // used, with name.zip itself ahead of its copies.
  if (!finals.empty()) set.volumes.push_back(finals.front());
  set.missingPart = missing;
  set.sameNumberTwice = twice || finals.size() > 1;
  // Without these removals groupSet would later build a second set from the same files.
  for (const Key& final : finalKeys) groups.remove(final);
  groups.remove(key);
  return set;
}

bool isStream(std::optional<ArchiveFormat> format) {
  return format == ArchiveFormat::gzip || format == ArchiveFormat::bzip2 || format == ArchiveFormat::xz;
}

// Needs at least one member; find checks that before the call. Returns nothing when names and
// content do not add up to an archive.
std::optional<ArchiveSet> groupSet(const Key& key, std::vector<Member> members) {
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    if (a.index != b.index) return a.index < b.index;
    return nameBefore(lastComponent(a.path), lastComponent(b.path));
  });
  std::vector<Member> kept;
  bool twice = false;
  for (Member& member : members) {
    if (!kept.empty() && kept.back().index == member.index) {
      twice = true;
      continue;
    }
    kept.push_back(std::move(member));
  }
  const Member& lead = kept.front();
  // Only the first volume present is opened. Later pieces of a plainly cut file begin in the
  // middle of the data and carry no signature.
  const auto signature = magic(lead.path);
  // The number the scheme starts with: 1 for name.part1.rar, 0 for the lone and old RAR schemes.
  // Numbered pieces start at 0 if a .000 exists, else at 1.
  std::int64_t start = 0;
  if (key.kind == kRarParts) start = 1;
  if (key.kind == kPieces) start = lead.index == 0 ? 0 : 1;
  std::optional<std::int64_t> missing;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (kept[k].index != std::int64_t(k) + start) {
      // A place in the set counted from 1, whatever the scheme starts with: name.rar with name.r01
      // has indexes 0 and 2, so part 2, the place of name.r00, is missing.
      missing = std::int64_t(k) + 1;
      break;
    }
  }
  std::vector<std::string> volumes;
  for (const Member& member : kept) volumes.push_back(member.path);

  std::optional<ArchiveSet> set;
  const auto plain = [&](ArchiveFormat format, std::string base, std::optional<std::string> joined,
                         std::optional<std::int64_t> missingPart) {
    ArchiveSet made;
    made.format = format;
    made.baseName = std::move(base);
    made.volumes = volumes;
    made.joinedName = std::move(joined);
    made.missingPart = missingPart;
    made.copy = lead.copy;
    return made;
  };
  switch (key.kind) {
    case kRarOld:
      // Without name.rar at least name.r00 must be there, and the set then reports part 1 missing.
      // A lone "x.r05" or "x.s01" is too weak a hint and makes no set by name.
      if (lead.index != 0 &&
          std::none_of(kept.begin(), kept.end(), [](const Member& m) { return m.index == 1; })) {
        break;
      }
      [[fallthrough]];
    case kRarParts:
      // A first volume with no readable RAR signature is still reported, as rar4, because the
      // naming is clear enough.
      set = plain(signature == ArchiveFormat::rar5 ? ArchiveFormat::rar5 : ArchiveFormat::rar4, lead.base, std::nullopt,
                  missing);
      break;
    case kPieces: {
      const std::string joined = lead.base;
      const std::string shortName = withoutExtension(joined);
      // For "Film.mkv.001" the joined name is "Film.mkv", the short name "Film" and the inner
      // extension "mkv". Equal lengths mean there was no extension to cut.
      const std::string innerExt =
          shortName.size() == joined.size() ? std::string() : unicode::toLower(joined).substr(shortName.size() + 1);
      if (lead.index == start) {
        // The first piece is at hand, so its content decides. Unknown content and documents are
        // merely joined, and that takes two pieces, since a lone "x.001" need not be part of
        // anything.
        if (!signature || documentExtensions().count(innerExt) > 0) {
          if (kept.size() >= 2) set = plain(ArchiveFormat::splitPlain, shortName, joined, missing);
        } else if (isStream(signature)) {
          // singleStreamSet knows nothing of pieces, so the joined name and the missing part are
          // filled in afterwards.
          set = singleStreamSet(*signature, joined, volumes);
          set->joinedName = joined;
          set->missingPart = missing;
        } else {
          set = plain(*signature, shortName, joined, missing);
        }
      } else {
        // The first piece is missing, so no signature can be relied on and the extension of the
        // joined name has to tell the format. "x.7z.002" alone still yields a 7z set that lacks
        // part 1; other names yield none.
        const std::string lower = unicode::toLower(joined);
        const auto endsWith = [&](std::string_view tail) {
          return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (endsWith(".7z")) {
          set = plain(ArchiveFormat::sevenZip, shortName, joined, missing);
        } else if (endsWith(".zip")) {
          set = plain(ArchiveFormat::zip, shortName, joined, missing);
        } else if (endsWith(".rar")) {
          set = plain(ArchiveFormat::rar4, shortName, joined, missing);
        }
      }
      break;
    }
    case kSingleArchive: {
      ArchiveFormat format = ArchiveFormat::zip;
      // Content outranks the extension: a RAR file named "x.zip" is reported as RAR. The extension
      // counts only when no signature is found.
      if (signature) {
        format = *signature;
      } else if (unicode::toLower(pathExtension(lastComponent(lead.path))) == "7z") {
        format = ArchiveFormat::sevenZip;
      }
      set = plain(format, lead.base, std::nullopt, std::nullopt);
      break;
    }
    case kStream: {
      // Any stream signature will do, whichever of the extensions the file has. Other content must
      // match the format its extension promises, and a file with no known signature makes no set.
      if (isStream(signature)) {
        set = singleStreamSet(*signature, lastComponent(lead.path), volumes);
      } else if (signature) {
        const auto& table = singleFileArchiveExtensions();
        const auto it = table.find(unicode::toLower(pathExtension(lastComponent(lead.path))));
        if (it != table.end() && it->second == *signature) set = plain(*signature, lead.base, std::nullopt, std::nullopt);
      }
      break;
    }
    default:
      break;
  }
  if (set) set->sameNumberTwice = twice;
  return set;
}

}  // namespace

// Works out two names. "a.tgz" and "a.tar.gz" both give the inner name "a.tar" and the base "a";
// "a.gz" gives "a" for both.
ArchiveSet singleStreamSet(ArchiveFormat format, const std::string& name, std::vector<std::string> volumes) {
  const auto& table = singleStreamExtensions();
  const auto it = table.find(unicode::toLower(pathExtension(name)));
  const std::string suffix = it == table.end() ? std::string() : it->second;
  const std::string stem = withoutExtension(name);
  const std::string inner = stem + suffix;
  std::string base = stem;
  const std::string lowerInner = unicode::toLower(inner);
  if (suffix.empty() && lowerInner.size() >= 4 && lowerInner.compare(lowerInner.size() - 4, 4, ".tar") == 0) {
    base = inner.substr(0, inner.size() - 4);
  }
  // ".tar.gz" has nothing left once ".tar" is cut, so the whole name serves as base.
  if (base.empty()) base = name;
  ArchiveSet set;
  set.format = format;
  set.baseName = base;
  set.volumes = std::move(volumes);
  set.innerName = inner;
  return set;
}

std::vector<ArchiveSet> find(const std::vector<std::string>& paths) {
  Groups groups;
  for (const std::string& path : paths) addByName(groups, path);

  std::vector<ArchiveSet> result;
  // Split zips go first because they claim .zip files and stray .zNN pieces that groupSet would
  // otherwise turn into sets of their own.
  for (const Key& key : groups.order()) {
    if (key.kind != kZipPieces) continue;
    if (auto set = splitZipSet(groups, key)) result.push_back(std::move(*set));
  }
  for (const Key& key : groups.order()) {
    const std::vector<Member>* members = groups.find(key);
    // Null for the groups that splitZipSet has used up.
    if (members == nullptr || members->empty()) continue;
    if (auto set = groupSet(key, *members)) result.push_back(std::move(*set));
  }

  // Second copies that were dropped are in no set's volumes, so they go on to findByContent
  // together with the files of groups that made no set.
  std::set<std::string> used;
  for (const ArchiveSet& set : result) used.insert(set.volumes.begin(), set.volumes.end());
  std::vector<std::string> leftover;
  for (const std::string& path : paths) {
    if (used.count(path) == 0) leftover.push_back(path);
  }
  for (ArchiveSet& set : findByContent(leftover)) result.push_back(std::move(set));
  return result;
}

std::vector<ArchiveSet> findByContent(const std::vector<std::string>& paths) {
  struct Entry {
    std::int64_t number;
    std::string path;
    ArchiveFormat format;
  };
  std::vector<ArchiveSet> result;
  // The comparator is a function pointer, so it must be passed in; a default-constructed map would
  // call null.
  std::map<std::string, std::vector<Entry>, decltype(&nameBefore)> folders(&nameBefore);
  for (const std::string& path : paths) {
    const std::string name = lastComponent(path);
    const std::string ext = unicode::toLower(pathExtension(name));
    if (documentExtensions().count(ext) > 0) continue;
    if (ext == "rar" || ext == "exe" || ext == "rev" || ext == "par2") continue;
    const auto signature = magic(path);
    if (signature == ArchiveFormat::sevenZip || signature == ArchiveFormat::zip) {
      // A dot means the name already says what the file is, and the known archive extensions were
      // handled by name. Only a name with no dot at all is judged by its content here.
      if (name.find('.') == std::string::npos) {
        ArchiveSet set;
        set.format = *signature;
        // The bare name has no extension to lose and would equal the name of the archive file
        // itself.
        set.baseName = name + " unpacked";
        set.volumes = {path};
        result.push_back(std::move(set));
      }
      continue;
    }
    if (signature == ArchiveFormat::rar4 || signature == ArchiveFormat::rar5) {
      const auto number = RarVolumeHeaders::volumeNumber(path, *signature);
      // A volume whose number cannot be read has no place in an order and is left out.
      if (!number) continue;
      const auto slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
      folders[folder].push_back({*number, path, *signature});
    }
  }
  for (auto& [folder, entries] : folders) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.number != b.number) return a.number < b.number;
      return nameBefore(a.path, b.path);
    });
    // Decides what the RAR files of one folder are. Numbers 0, 1, 2 in a row make one set; all
    // zeros are separate archives; a single 0 counts as a run. Any other mix, such as 0, 0, 1 or
    // 1, 2, does not show what belongs together and yields nothing.
    bool run = true;
    bool allFirst = true;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      run = run && entries[k].number == std::int64_t(k);
      allFirst = allFirst && entries[k].number == 0;
    }
    if (run) {
      ArchiveSet set;
      set.format = entries.front().format;
      set.baseName = withoutExtension(lastComponent(entries.front().path)) + " unpacked";
      for (const Entry& entry : entries) set.volumes.push_back(entry.path);
      result.push_back(std::move(set));
    } else if (allFirst) {
      for (const Entry& entry : entries) {
        ArchiveSet set;
        set.format = entry.format;
        set.baseName = withoutExtension(lastComponent(entry.path)) + " unpacked";
        set.volumes = {entry.path};
        result.push_back(std::move(set));
      }
    }
  }
  return result;
}

}  // namespace ArchiveFinder
}  // namespace plimsa
