/*
 * Gathers the packets of any number of recovery sets, filed by set ID, and joins them into usable
 * sets at the end. Each add method checks one packet body on its own and keeps the first
 * acceptable one, so packets may come in any order and from several files. Checks that need more
 * than one packet wait for build(), which follows the file IDs of each Main packet, numbers the
 * slices across the files and drops a set with any gap. build() only reads what was gathered;
 * sliceOwners() later turns its numbering back into file indexes.
 */
#include "core/par2/Par2SetBuilder.h"

#include <algorithm>
#include <set>

#include "core/base/text/Utf8.h"
#include "core/platform/SafeFileName.h"
#include "core/par2/FolderHelpers.h"
#include "core/par2/Md5.h"

namespace plimsa {

namespace {

// Lowest byte first, whatever the machine's byte order or the pointer's alignment: 00 10 followed
// by six zeros gives 4096. The caller must have checked that eight bytes are there.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// UTF-8 as it is; anything else one character per byte (ISO 8859-1).
std::string decodeName(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  // The step through uint8_t matters where char is signed: byte E9 must become U+00E9, not a
  // sign-extended value far outside Unicode.
  for (const char c : bytes) appendUtf8(out, static_cast<char32_t>(static_cast<std::uint8_t>(c)));
  return out;
}

std::size_t withoutTrailingZeros(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

}  // namespace

void Par2SetBuilder::noteSource(const Par2Hash& set, const std::string& file) {
  auto& list = sources[set];
  if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
}

// The body is an 8-byte slice size, a 4-byte file count and 16 bytes per file ID, so three IDs
// make 60 bytes. Nothing is stored until every check has passed; a refused packet only raises the
// count that build() reports.
void Par2SetBuilder::addMain(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file) {
  if (mains.contains(set)) {
    noteSource(set, file);
    return;
  }
  const auto refuse = [this] { ++refusedMains; };
  if (body.size() < 28 || (body.size() - 12) % 16 != 0) return refuse();
  // The set ID is the MD5 of this body, which is why a second Main packet for a known set can be
  // skipped without comparing it.
  if (Md5::of(body) != set) return refuse();
  const std::uint64_t sliceSize = le64(body.data());
  if (sliceSize < 1 || sliceSize > static_cast<std::uint64_t>(kMaxSliceSize) || sliceSize % 4 != 0) return refuse();
  const std::uint32_t count = le32(body.data() + 8);
  if (count < 1 || count > static_cast<std::uint32_t>(Par2Set::kMaxSlices)) return refuse();
  // Keeps the loop below inside the body. IDs beyond the count are allowed and ignored.
  if ((body.size() - 12) / 16 < count) return refuse();
  Par2Main main;
  main.sliceSize = static_cast<std::int64_t>(sliceSize);
  main.fileIDs.reserve(count);
  std::set<Par2Hash> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto id = Par2Hash::fromBytes(body.data() + 12 + 16 * static_cast<std::size_t>(i));
    if (!seen.insert(id).second) return refuse();
    main.fileIDs.push_back(id);
  }
  mains.emplace(set, std::move(main));
  order.push_back(set);
  noteSource(set, file);
}

// A rejected description leaves its ID free, so a later good packet can still supply it. The
// smallest body is 57 bytes: 56 fixed ones and one of name.
void Par2SetBuilder::addFileDesc(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file) {
  if (body.size() < 57) return;
  const auto id = Par2Hash::fromBytes(body.data());
  auto& files = descs[set];
  if (files.contains(id)) return;
  const std::uint64_t length = le64(body.data() + 48);
  if (length > static_cast<std::uint64_t>(kMaxFileLength)) return;
  const auto nameBytes = body.subspan(56);
  const std::size_t nameLength = withoutTrailingZeros(nameBytes);
  // The limit applies to the packet's bytes; decoding may make the name longer.
  if (nameLength == 0 || nameLength > kMaxNameBytes) return;
  Par2FileDesc desc;
  desc.id = id;
  desc.md5 = Par2Hash::fromBytes(body.data() + 16);
  desc.md5First16k = Par2Hash::fromBytes(body.data() + 32);
  desc.length = static_cast<std::int64_t>(length);
  desc.rawName = decodeName(asChars(nameBytes.first(nameLength)));
  desc.name = SafeFileName::sanitize(desc.rawName, "unnamed");
  files.emplace(id, std::move(desc));
  noteSource(set, file);
}

void Par2SetBuilder::addSliceSums(const Par2Hash& set, std::span<const std::uint8_t> body, const std::string& file) {
  if (body.size() < 36 || (body.size() - 16) % 20 != 0) return;
  const auto id = Par2Hash::fromBytes(body.data());
  auto& files = sums[set];
  if (files.contains(id)) return;
  const std::size_t count = (body.size() - 16) / 20;
  if (count > static_cast<std::size_t>(Par2Set::kMaxSlices)) return;
  std::vector<Par2SliceSum> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = body.data() + 16 + 20 * i;
    entries.push_back({Par2Hash::fromBytes(entry), le32(entry + 16)});
  }
  files.emplace(id, std::move(entries));
  noteSource(set, file);
}

void Par2SetBuilder::addRecovery(const Par2Hash& set, Par2RecoveryRef reference) {
  // Copied first, because the next line may move the reference away. The slice length is not
  // judged here, as the set's Main packet may still be to come.
  const std::string file = reference.file;
  recovery[set].try_emplace(reference.exponent, std::move(reference));
  noteSource(set, file);
}

// Notes no source, so a set known only by its creator is not counted as unusable.
void Par2SetBuilder::addCreator(const Par2Hash& set, std::span<const std::uint8_t> body) {
  if (creators.contains(set)) return;
  const auto head = body.first(std::min<std::size_t>(body.size(), 256));
  creators.emplace(set, repairUtf8(asChars(head.first(withoutTrailingZeros(head)))));
}

Par2SetBuilder::Built Par2SetBuilder::build() const {
  Built built;
  built.unusable = refusedMains;
  for (const auto& [set, list] : sources) {
    if (!mains.contains(set)) ++built.unusable;
  }
  for (const auto& setID : order) {
    const Par2Main& main = mains.at(setID);
    Par2Set result;
    result.setID = setID;
    result.sliceSize = main.sliceSize;
    std::set<std::string> names;
    const auto descsOfSet = descs.find(setID);
    const auto sumsOfSet = sums.find(setID);
    bool usable = true;
    std::int64_t total = 0;
    for (const auto& fileID : main.fileIDs) {
      const Par2FileDesc* desc = nullptr;
      if (descsOfSet != descs.end()) {
        const auto found = descsOfSet->second.find(fileID);
        if (found != descsOfSet->second.end()) desc = &found->second;
      }
      if (desc == nullptr) {
        usable = false;
        break;
      }
      // Rounds up: 10000 bytes in slices of 4096 make 3.
      const std::int64_t slices = desc->length == 0 ? 0 : (desc->length + main.sliceSize - 1) / main.sliceSize;
      std::vector<Par2SliceSum> fileSums;
      if (sumsOfSet != sums.end()) {
        const auto found = sumsOfSet->second.find(fileID);
        if (found != sumsOfSet->second.end()) fileSums = found->second;
      }
      // An empty file needs no checksum packet: zero sums match zero slices.
      if (static_cast<std::int64_t>(fileSums.size()) != slices) {
        usable = false;
        break;
      }
      // Files of 3, 0 and 2 slices start at 0, 3 and 3.
      const std::int64_t first = total;
      total += slices;
      if (total > Par2Set::kMaxSlices) {
        usable = false;
        break;
      }
      // Names differing only in case could meet in one file on some file systems.
      if (!names.insert(Par2Folder::lowerName(desc->name)).second) {
        usable = false;
        break;
      }
      result.files.push_back({*desc, std::move(fileSums), first});
    }
    if (!usable) {
      ++built.unusable;
      continue;
    }
    if (const auto refs = recovery.find(setID); refs != recovery.end()) {
      for (const auto& [exponent, ref] : refs->second) {
        // A recovery slice of another size is left out without costing the set its usability.
        if (ref.length == main.sliceSize) result.recovery.emplace(exponent, ref);
      }
    }
    if (const auto creator = creators.find(setID); creator != creators.end()) result.creator = creator->second;
    if (const auto list = sources.find(setID); list != sources.end()) result.sources = list->second;
    result.totalSlices = total;
    built.sets.push_back(std::move(result));
  }
  return built;
}

std::vector<std::int64_t> Par2Set::sliceOwners() const {
  std::vector<std::int64_t> owners(static_cast<std::size_t>(totalSlices), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = files[i];
    for (std::size_t k = 0; k < file.sums.size(); ++k) {
      const auto slice = static_cast<std::size_t>(file.firstSlice) + k;
      // For files of 3, 0 and 2 slices the result is 0, 0, 0, 2, 2. The bound keeps the write
      // inside the vector should totalSlices be less than the files' sums.
      if (slice < owners.size()) owners[slice] = static_cast<std::int64_t>(i);
    }
  }
  return owners;
}

}  // namespace plimsa
