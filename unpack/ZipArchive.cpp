// The ZIP reader: end record (ZIP64 too), central directory, password trial, then listing or
// extraction entry by entry. Our own reader: the archive is read from its central directory
// only, and every local offset is checked by the entry that uses it.
#include <algorithm>
#include <ctime>

#include <zlib.h>

#include "unpack/Answers.h"
#include "unpack/Readers.h"
#include "unpack/Status.h"
#include "unpack/Text.h"
#include "unpack/Zip.h"
#include "unpack/LittleEndian.h"

namespace plimsa::unpack {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// 65,535 comment bytes, the 22-byte end record and the 20-byte ZIP64 locator.
constexpr std::uint64_t kTailLength = 65'577;
constexpr std::uint64_t kCentralLimit = std::uint64_t{1} << 30;
// Beyond this stored size the trial decodes only the first output chunk of the entry.
constexpr std::uint64_t kTrialWholeLimit = 64ull * 1024 * 1024;

// Code page 437, bytes 0x80 to 0xFF; 0xFF (a no-break space there) becomes a plain space.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x0020};

std::string fromCp437(std::string_view raw) {
  std::u32string wideName;
  wideName.reserve(raw.size());
  for (const char c : raw) {
    const auto byte = static_cast<std::uint8_t>(c);
    wideName += byte < 0x80 ? static_cast<char32_t>(byte) : static_cast<char32_t>(kCp437[byte - 0x80]);
  }
  return utf8(wideName);
}

std::int64_t dosToUnix(std::uint32_t dosTime) {
  const std::uint32_t time = dosTime & 0xFFFF;
  const std::uint32_t date = dosTime >> 16;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(2 * (time & 0x1F));
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_year = static_cast<int>(1980 + (date >> 9)) - 1900;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

enum class Candidate { accepted, rejected, missingVolume };

struct EndRecord {
  std::uint64_t position = 0;  // of the end record, or of the ZIP64 end record when there is one
  std::uint32_t disk = 0;
  std::uint32_t centralDisk = 0;
  std::uint64_t totalEntries = 0;
  std::uint64_t centralSize = 0;
  std::uint64_t centralOffset = 0;
};

// Builds one entry from its central-directory record (46 bytes, name, extra fields). False
// when the entry names a disk beyond the volumes given (multi-volume mode only).
bool buildEntry(const std::uint8_t* record, const Zip& zip, bool multi, std::int64_t shift, ZipEntry& entry) {
  const std::uint32_t host = record[5];
  entry.flags = le16(record + 8);
  entry.method = static_cast<int>(le16(record + 10));
  entry.dosTime = le32(record + 12);
  entry.crc = le32(record + 16);
  entry.packedSize = le32(record + 20);
  entry.size = le32(record + 24);
  const std::uint32_t nameLength = le16(record + 28);
  const std::uint32_t extraLength = le16(record + 30);
  std::uint32_t disk = le16(record + 34);
  const std::uint32_t attributes = le32(record + 38);
  std::uint64_t offset = le32(record + 42);
  entry.encrypted = (entry.flags & 1) != 0;
  entry.crcChecked = true;
  entry.aesStrength = 0;

  const std::string_view raw(reinterpret_cast<const char*>(record + 46), nameLength);
  std::string unicodeName;
  bool haveTime = false;
  const std::uint8_t* extra = record + 46 + nameLength;
  std::uint32_t at = 0;
  while (extraLength - at >= 4) {
    const std::uint32_t id = le16(extra + at);
    const std::uint32_t length = le16(extra + at + 2);
    if (length > extraLength - at - 4) break;
    const std::uint8_t* data = extra + at + 4;
    if (id == 0x0001) {
      std::uint32_t k = 0;
      if (entry.size == 0xFFFFFFFFu && length - k >= 8) {
        entry.size = le64(data + k);
        k += 8;
      }
      if (entry.packedSize == 0xFFFFFFFFu && length - k >= 8) {
        entry.packedSize = le64(data + k);
        k += 8;
      }
      if (offset == 0xFFFFFFFFu && length - k >= 8) {
        offset = le64(data + k);
        k += 8;
      }
      if (disk == 0xFFFF && length - k >= 4) disk = le32(data + k);
    } else if (id == 0x9901) {
      if (entry.method == 99 && length >= 7) {
        entry.crcChecked = le16(data) == 1;
        entry.aesStrength = data[4];
        entry.method = static_cast<int>(le16(data + 5));
      }
    } else if (id == 0x7075) {
      if (length >= 6 && data[0] == 1 &&
          le32(data + 1) == crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())))
        unicodeName.assign(reinterpret_cast<const char*>(data + 5), length - 5);
    } else if (id == 0x5455) {
      if (length >= 5 && (data[0] & 1) != 0) {
        entry.mtime = static_cast<std::int32_t>(le32(data + 1));
        haveTime = true;
      }
    }
    at += 4 + length;
  }
  if (!haveTime) entry.mtime = dosToUnix(entry.dosTime);

  if (!unicodeName.empty()) {
    entry.name = unicodeName;
  } else if (validUTF8(raw)) {
    entry.name = std::string(raw);
  } else if ((entry.flags & 0x800) != 0) {
    entry.name = cleanUTF8(raw);
  } else {
    entry.name = fromCp437(raw);
  }
  const char last = entry.name.empty() ? '\0' : entry.name.back();
  entry.isDir = last == '/' || last == '\\' || ((host == 0 || host == 10) && (attributes & 0x10) != 0);
  entry.isLink = (host == 3 || host == 19) && (attributes >> 28) == 0xA;

  const auto& pieces = zip.volumes.pieces();
  if (multi) {
    if (disk >= pieces.size()) return false;
    entry.headerOffset = offset + pieces[disk].start;
  } else {
    entry.headerOffset = offset + static_cast<std::uint64_t>(shift);
  }
  return true;
}

Candidate tryCandidate(Zip& zip, const std::vector<std::uint8_t>& tail, std::uint64_t o, std::uint64_t tailStart,
                       int& missingVolume) {
  const std::uint8_t* end = tail.data() + o;
  EndRecord record;
  record.position = tailStart + o;
  record.disk = le16(end + 4);
  record.centralDisk = le16(end + 6);
  record.totalEntries = le16(end + 10);
  record.centralSize = le32(end + 12);
  record.centralOffset = le32(end + 16);
  const auto& pieces = zip.volumes.pieces();
  const std::uint64_t volumeCount = pieces.size();

  if (o >= 20 && le32(end - 20) == kLocatorSignature) {
    const std::uint32_t locatorDisk = le32(end - 16);
    std::uint64_t where = le64(end - 12);
    if (locatorDisk != 0 && locatorDisk < volumeCount) where += pieces[locatorDisk].start;
    std::uint8_t z64[56];
    bool found = zip.volumes.read(where, z64, sizeof z64) == 56 && le32(z64) == kEnd64Signature;
    if (!found) {
      // A wrong locator offset: the record usually sits directly before the locator.
      where = record.position >= 76 ? record.position - 76 : 0;
      found = zip.volumes.read(where, z64, sizeof z64) == 56 && le32(z64) == kEnd64Signature;
    }
    if (found) {
      record.position = where;
      record.disk = le32(z64 + 16);
      record.centralDisk = le32(z64 + 20);
      record.totalEntries = le64(z64 + 32);
      record.centralSize = le64(z64 + 40);
      record.centralOffset = le64(z64 + 48);
    }
  }

  bool multi;
  if (record.disk == 0) {
    multi = false;
  } else if (record.disk == 0xFFFF) {
    multi = volumeCount >= 2;
  } else if (volumeCount == static_cast<std::uint64_t>(record.disk) + 1) {
    multi = true;
  } else if (volumeCount <= record.disk) {
    missingVolume = static_cast<int>(volumeCount);
    return Candidate::missingVolume;
  } else {
    return Candidate::rejected;
  }
  if (record.position < record.centralSize || record.centralSize > kCentralLimit) return Candidate::rejected;

  std::uint64_t centralStart;
  std::int64_t shift = 0;
  if (multi) {
    centralStart = record.centralOffset + (record.centralDisk < volumeCount ? pieces[record.centralDisk].start : 0);
  } else {
    // The directory ends where the end record begins; data in front of the archive (a
    // self-extractor stub) moves every offset by the same amount.
    centralStart = record.position - record.centralSize;
    shift = static_cast<std::int64_t>(centralStart - record.centralOffset);
  }

  std::vector<std::uint8_t> central(static_cast<std::size_t>(record.centralSize));
  if (zip.volumes.read(centralStart, central.data(), central.size()) != static_cast<std::int64_t>(central.size()))
    return Candidate::rejected;

  std::vector<ZipEntry> entries;
  std::size_t p = 0;
  while (central.size() - p >= 46 && le32(central.data() + p) == kCentralSignature) {
    const std::uint8_t* r = central.data() + p;
    const std::size_t length = 46 + std::size_t{le16(r + 28)} + le16(r + 30) + le16(r + 32);
    if (length > central.size() - p) return Candidate::rejected;
    ZipEntry entry;
    if (!buildEntry(r, zip, multi, shift, entry)) return Candidate::rejected;
    entries.push_back(std::move(entry));
    p += length;
  }
  if (entries.empty() && record.totalEntries != 0) return Candidate::rejected;
  zip.entries = std::move(entries);
  return Candidate::accepted;
}

}  // namespace

int readZip(const std::vector<std::string>& paths, Zip& zip) {
  if (!zip.volumes.open(paths)) return status::failed;
  const std::uint64_t n = zip.volumes.total();
  if (n < 22) return status::damaged;
  const std::uint64_t m = std::min(n, kTailLength);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(m));
  if (zip.volumes.read(n - m, tail.data(), tail.size()) != static_cast<std::int64_t>(m)) return status::damaged;
  for (std::uint64_t o = m - 22 + 1; o-- > 0;) {
    const std::uint8_t* p = tail.data() + o;
    if (le32(p) != kEndSignature || o + 22 + le16(p + 20) > m) continue;
    int missingVolume = 0;
    switch (tryCandidate(zip, tail, o, n - m, missingVolume)) {
      case Candidate::accepted:
        return -1;
      case Candidate::missingVolume:
        say("part", decimal(static_cast<std::uint64_t>(missingVolume)));
        return status::missingPart;
      case Candidate::rejected:
        break;
    }
  }
  return status::damaged;
}

int runZip(const Request& request, Output& output) {
  Zip zip;
  if (const int read = readZip(request.volumes, zip); read >= 0) return read;

  for (const ZipEntry& entry : zip.entries) {
    if (!entry.isDir && !codecKnown(entry.method)) return status::unsupported;
  }

  // A wrong password passes ZipCrypto's check byte once in 256 times (among many saved
  // passwords, one often does) and AES's verifier once in 65,536, and its data then fails the
  // CRC or the authentication code just as damaged data does. So an encrypted entry that comes
  // out wrong is damage only when a password that passed its check is proven (Tried::proven):
  // some entry checked out under it, or the entry's own stream held together too long for a
  // wrong password's garbage. Otherwise the passwords are what is reported.
  std::vector<bool> proven(request.passwords.size(), false);
  const auto indexOf = [&request](const std::string* p) { return static_cast<std::size_t>(p - request.passwords.data()); };
  const std::string* password = nullptr;
  const ZipEntry* chosen = nullptr;
  for (const ZipEntry& entry : zip.entries) {
    if (entry.encrypted && !entry.isDir && entry.size > 0 && (chosen == nullptr || entry.packedSize < chosen->packedSize))
      chosen = &entry;
  }
  if (chosen != nullptr) {
    if (request.passwords.empty()) return status::needsPassword;
    const bool large = chosen->packedSize > kTrialWholeLimit;
    // The first password that passed the check without the entry proving it: the entry may be
    // damaged, and the extraction, with the other entries, tells.
    const std::string* unproven = nullptr;
    for (std::size_t i = 0; i < request.passwords.size() && password == nullptr; ++i) {
      say("try", decimal(i));
      const Writer discard = [large](const std::uint8_t*, std::size_t) { return !large; };
      Tried tried;
      const int result = unpackEntry(zip, *chosen, &request.passwords[i], discard, tried, nullptr);
      if (tried == Tried::unreadable) return status::damaged;
      if (tried == Tried::failed) continue;
      proven[i] = tried == Tried::proven;
      if (proven[i] || (large && result == kEntryStopped)) {
        say("opened", decimal(i));
        password = &request.passwords[i];
      } else if (unproven == nullptr) {
        unproven = &request.passwords[i];
      }
    }
    if (password == nullptr && unproven != nullptr) {
      say("opened", decimal(indexOf(unproven)));
      password = unproven;
    }
    if (password == nullptr) return status::wrongPassword;
  }

  if (!request.extract) {
    for (const ZipEntry& entry : zip.entries) {
      if (!entry.isDir) sayEntry(entry.name, entry.size, entry.isLink);
    }
    return status::finished;
  }

  std::uint64_t progress = 0;
  // For each encrypted entry that came out wrong, the passwords that passed its check.
  std::vector<std::vector<std::size_t>> wrongEntries;
  const Writer write = [&output](const std::uint8_t* data, std::size_t length) { return output.write(data, length); };
  for (const ZipEntry& entry : zip.entries) {
    const Output::Start start = output.start(entry.name, entry.isDir, entry.isLink);
    if (start == Output::Start::noSpace) return status::noSpace;
    if (start == Output::Start::handled) continue;
    Tried tried;
    const std::string* used = password;
    int result = unpackEntry(zip, entry, used, write, tried, &progress);
    // An entry may be encrypted with another of the passwords than the one the trial chose.
    for (std::size_t j = 0; tried == Tried::failed && j < request.passwords.size(); ++j) {
      used = &request.passwords[j];
      result = unpackEntry(zip, entry, used, write, tried, &progress);
    }
    if (output.failed()) return status::noSpace;
    if (tried == Tried::failed) {
      output.abandon();
      return status::wrongPassword;
    }
    const bool encrypted = entry.encrypted && tried != Tried::unreadable;
    std::vector<std::size_t> passedBy;
    if (encrypted) {
      passedBy.push_back(indexOf(used));
      if (tried == Tried::proven) proven[indexOf(used)] = true;
    }
    // The trial of an entry over 64 MiB decodes its first chunk only, and a lucky password
    // passes it: the other passwords are tried on an entry that came out wrong before it counts
    // as damaged, and the one that opens it is the archive's password from then on.
    for (std::size_t j = 0; result != kEntryGood && encrypted && j < request.passwords.size(); ++j) {
      const std::string* other = &request.passwords[j];
      if (other == used) continue;
      if (!output.restart()) return status::noSpace;
      Tried again;
      const int retried = unpackEntry(zip, entry, other, write, again, &progress);
      if (output.failed()) return status::noSpace;
      if (again == Tried::failed || again == Tried::unreadable) continue;
      passedBy.push_back(j);
      if (again == Tried::proven) proven[j] = true;
      if (retried != kEntryGood) continue;
      result = kEntryGood;
      if (other != password) {
        password = other;
        say("opened", decimal(j));
      }
    }
    if (encrypted && result != kEntryGood) wrongEntries.push_back(std::move(passedBy));
    output.end(result == kEntryGood, entry.mtime);
  }
  for (const std::vector<std::size_t>& passedBy : wrongEntries) {
    if (std::none_of(passedBy.begin(), passedBy.end(), [&proven](std::size_t k) { return proven[k]; }))
      return status::wrongPassword;
  }
  return status::finished;
}

}  // namespace plimsa::unpack
