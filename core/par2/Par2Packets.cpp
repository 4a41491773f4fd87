#include "core/par2/Par2Packets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/Error.h"
#include "core/base/Processors.h"
#include "core/par2/ConcurrentLoop.h"
#include "core/par2/FileAccess.h"
#include "core/par2/Md5.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Md5Streams.h"
#include "core/par2/Par2Error.h"

namespace plimsa::Par2Packets {

namespace {

constexpr Type typeNamed(std::string_view name) {
  Type type{};
  constexpr std::string_view prefix = "PAR 2.0";
  for (std::size_t i = 0; i < prefix.size(); ++i) type[i] = static_cast<std::uint8_t>(prefix[i]);
  for (std::size_t i = 0; i < name.size(); ++i) type[8 + i] = static_cast<std::uint8_t>(name[i]);
  return type;
}

std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Recovery slices are hashed in pieces of this size, sixteen side by side: larger ones
// gain nothing but memory.
constexpr std::int64_t kHashPiece = 1 << 15;

bool sameType(const std::uint8_t* header, const Type& type) { return std::memcmp(header + 48, type.data(), 16) == 0; }

// A recovery packet met by the scan, whose MD5 is still to be checked.
struct Pending {
  std::array<std::uint8_t, kHeaderSize> header;
  std::int64_t pos;
  std::int64_t length;
};

// The MD5s of the packets (bytes 32 to the end), sixteen side by side; nothing for a packet
// whose bytes cannot be read. `lanes` holds a piece of each: packets.size() x kHashPiece.
std::vector<std::optional<Par2Hash>> hashPackets(int fd, std::span<const Pending> packets, std::uint8_t* lanes,
                                                 const std::function<void()>& checkStop) {
  const std::size_t count = packets.size();
  std::vector<std::optional<Par2Hash>> digests(count);
  // A packet alone is hashed as one stream, which the lanes would not speed up.
  if (count == 1) {
    Md5 md5;
    const Pending& p = packets.front();
    bool readable = true;
    for (std::int64_t at = 32; at < p.length && readable; at += kHashPiece) {
      checkStop();
      const auto piece = static_cast<std::size_t>(std::min(p.length - at, kHashPiece));
      readable = par2io::readFully(fd, lanes, piece, p.pos + at);
      if (readable) md5.update(lanes, piece);
    }
    if (readable) digests.front() = md5.finish();
    return digests;
  }
  Md5Streams streams;
  std::vector<Md5Streams::Id> ids(count);
  std::vector<bool> readable(count, true);
  for (auto& id : ids) id = streams.open();
  for (std::int64_t at = 32;; at += kHashPiece) {
    bool more = false;
    for (std::size_t k = 0; k < count; ++k) {
      const Pending& p = packets[k];
      if (!readable[k] || at >= p.length) continue;
      checkStop();
      more = true;
      std::uint8_t* bytes = lanes + k * static_cast<std::size_t>(kHashPiece);
      const auto piece = static_cast<std::size_t>(std::min(p.length - at, kHashPiece));
      readable[k] = par2io::readFully(fd, bytes, piece, p.pos + at);
      if (readable[k]) streams.feed(ids[k], bytes, piece);
    }
    streams.flush();
    if (!more) break;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (readable[k]) digests[k] = streams.finish(ids[k]);
    else streams.drop(ids[k]);
  }
  return digests;
}

// Digests of recovery packets hashed ahead of a file's reading, by position: the packet's
// length and its MD5 (nothing when its bytes could not be read).
using KnownDigests = std::map<std::int64_t, std::pair<std::int64_t, std::optional<Par2Hash>>>;

// One read of one file: the descriptor, the 1 MiB window and the damage budget. The window
// and the pieces of recovery packets being hashed share one buffer, never in use at once:
// the scan goes on from behind the packets it set aside, which the window no longer holds.
class Reader {
 public:
  // Without a builder the reader only surveys: it walks the packets as a reading would if
  // every packet were intact and lists the recovery packets met, to be hashed ahead
  // (`surveyed`). `known` holds digests hashed ahead for this file.
  Reader(const std::string& path, Par2SetBuilder* builder, const std::function<bool()>& shouldStop,
         const KnownDigests* known = nullptr)
      : path_(path), builder_(builder), shouldStop_(shouldStop), known_(known) {}

  std::vector<Pending>& surveyed() noexcept { return surveyed_; }

  void run() {
    fd_ = par2io::openForReading(path_);
    if (!fd_) throw Par2Error::unreadable(par2io::lastPathComponent(path_));
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      throw Par2Error::unreadable(par2io::lastPathComponent(path_));
    }
    size_ = static_cast<std::int64_t>(status.st_size);
    budget_ = 4 * size_ + (std::int64_t{64} << 20);
    // The window never holds more than the file; left uninitialised, it is only read after a fill.
    room(static_cast<std::size_t>(std::min(std::max<std::int64_t>(size_, 1), kWindowSize)));
    scan();
  }

 private:
  void checkStop() const {
    if (shouldStop_ && shouldStop_()) throw Cancelled();
  }

  bool inWindow(std::int64_t at, std::int64_t count) const {
    return windowLength_ > 0 && at >= windowStart_ && at + count <= windowStart_ + windowLength_;
  }
  const std::uint8_t* windowAt(std::int64_t at) const { return buffer_.get() + (at - windowStart_); }

  // The shared buffer with room for `bytes`; what the window held is gone.
  std::uint8_t* room(std::size_t bytes) {
    windowLength_ = 0;
    if (bufferSize_ < bytes) {
      buffer_.reset();
      buffer_.reset(new std::uint8_t[bytes]);
      bufferSize_ = bytes;
    }
    return buffer_.get();
  }

  // Moves `pos_` to the next magic; false when the file holds none any more.
  bool findMagic() {
    while (size_ - pos_ >= kHeaderSize) {
      checkStop();
      if (!inWindow(pos_, 8)) {
        const std::int64_t length = std::min(size_ - pos_, kWindowSize);
        std::uint8_t* window = room(static_cast<std::size_t>(length));
        windowStart_ = pos_;
        windowLength_ = length;
        if (!par2io::readFully(fd_.get(), window, static_cast<std::size_t>(windowLength_), windowStart_)) {
          windowLength_ = 0;
          throw Par2Error::unreadable(par2io::lastPathComponent(path_));
        }
      }
      const std::uint8_t* begin = windowAt(pos_);
      const std::uint8_t* end = buffer_.get() + windowLength_;
      const auto* hit = static_cast<const std::uint8_t*>(
          ::memmem(begin, static_cast<std::size_t>(end - begin), magic.data(), magic.size()));
      if (hit != nullptr) {
        pos_ = windowStart_ + (hit - buffer_.get());
        return true;
      }
      if (windowStart_ + windowLength_ >= size_) return false;
      pos_ = windowStart_ + std::max(pos_ - windowStart_ + 1, windowLength_ - 7);
    }
    return false;
  }

  void scan() {
    // A rewind to just behind a damaged recovery packet scans on from there, as it would
    // have had the damage been known when the packet was met.
    while (scanOn() && !settle()) {
      if (budget_ < 0) return;
    }
  }

  // Scans from `pos_`; recovery packets that look whole are set aside to be hashed with
  // others (`settle`). False when the scan has to end (the budget is spent).
  bool scanOn() {
    while (size_ - pos_ >= kHeaderSize) {
      checkStop();
      bool atMagic = false;
      if (!inWindow(pos_, 8)) {
        std::uint8_t probe[8];
        atMagic = par2io::readFully(fd_.get(), probe, 8, pos_) && std::memcmp(probe, magic.data(), 8) == 0;
      }
      if (!atMagic && !findMagic()) return true;
      if (size_ - pos_ < kHeaderSize) return true;
      std::uint8_t header[kHeaderSize];
      if (inWindow(pos_, kHeaderSize)) {
        std::memcpy(header, windowAt(pos_), kHeaderSize);
      } else if (!par2io::readFully(fd_.get(), header, kHeaderSize, pos_)) {
        return true;
      }
      const std::uint64_t length = le64(header + 8);
      if (length < static_cast<std::uint64_t>(kHeaderSize) || length % 4 != 0 ||
          length > static_cast<std::uint64_t>(size_ - pos_)) {
        pos_ += 8;
        continue;
      }
      const auto packetLength = static_cast<std::int64_t>(length);
      const bool recovery = sameType(header, recoveryType);
      if (recovery && packetLength >= 72 && packetLength <= budget_) {
        Pending pending{{}, pos_, packetLength};
        std::memcpy(pending.header.data(), header, kHeaderSize);
        pending_.push_back(pending);
        pos_ += packetLength;
        if (pending_.size() == Md5Lanes::kLanes && !settle()) {
          if (budget_ < 0) return false;
        }
        continue;
      }
      // Every other packet reaches the builder in file order, after the recovery packets
      // before it.
      if (!settle()) {
        if (budget_ < 0) return false;
        continue;
      }
      if (!recovery && takeOther(header, packetLength)) {
        pos_ += packetLength;
        continue;
      }
      if (!damaged(packetLength)) return false;
      pos_ += 8;
    }
    return true;
  }

  // Counts a damaged packet against the budget; false when the budget is spent.
  bool damaged(std::int64_t length) {
    budget_ -= length;
    if (builder_) ++builder_->damagedPackets;
    return budget_ >= 0;
  }

  // Hashes the recovery packets set aside, sixteen side by side, and takes them in order up
  // to the first damaged one, which is counted and scanned again from its ninth byte (the
  // packets behind it are met again). True when all were whole.
  bool settle() {
    if (pending_.empty()) return true;
    const std::size_t count = pending_.size();
    if (!builder_) {
      surveyed_.insert(surveyed_.end(), pending_.begin(), pending_.end());
      pending_.clear();
      return true;
    }
    std::vector<std::optional<Par2Hash>> digests(count);
    bool allKnown = known_ != nullptr;
    for (std::size_t k = 0; k < count && allKnown; ++k) {
      const auto at = known_->find(pending_[k].pos);
      allKnown = at != known_->end() && at->second.first == pending_[k].length;
      if (allKnown) digests[k] = at->second.second;
    }
    if (!allKnown) {
      std::uint8_t* const lanes = room(count * static_cast<std::size_t>(kHashPiece));
      digests = hashPackets(fd_.get(), pending_, lanes, [this] { checkStop(); });
    }
    for (std::size_t k = 0; k < count; ++k) {
      const Pending& p = pending_[k];
      const bool intact = digests[k] == Par2Hash::fromBytes(p.header.data() + 16) &&
                          takeRecovery(p.header.data(), p.pos, p.length);
      if (intact) continue;
      pos_ = p.pos + 8;
      pending_.clear();
      damaged(p.length);
      return false;
    }
    pending_.clear();
    return true;
  }

  // A recovery packet whose MD5 matched: its reference.
  bool takeRecovery(const std::uint8_t* header, std::int64_t at, std::int64_t length) {
    std::uint8_t exponent[4];
    if (!par2io::readFully(fd_.get(), exponent, 4, at + 64)) return false;
    Par2RecoveryRef ref;
    ref.exponent = static_cast<std::uint32_t>(exponent[0]) | static_cast<std::uint32_t>(exponent[1]) << 8 |
                   static_cast<std::uint32_t>(exponent[2]) << 16 | static_cast<std::uint32_t>(exponent[3]) << 24;
    ref.file = path_;
    ref.dataOffset = at + 68;
    ref.length = length - 68;
    builder_->addRecovery(Par2Hash::fromBytes(header + 32), std::move(ref));
    return true;
  }

  bool takeOther(const std::uint8_t* header, std::int64_t length) {
    if (length > kMaxPacketSize || length > budget_) return false;
    if (!builder_) return true;  // a survey takes every packet for intact
    const std::uint8_t* packet = nullptr;
    if (inWindow(pos_, length)) {
      packet = windowAt(pos_);
    } else {
      own_.resize(static_cast<std::size_t>(length));
      if (!par2io::readFully(fd_.get(), own_.data(), own_.size(), pos_)) return false;
      packet = own_.data();
    }
    if (Md5::of(packet + 32, static_cast<std::size_t>(length - 32)) != Par2Hash::fromBytes(header + 16)) return false;
    const auto set = Par2Hash::fromBytes(header + 32);
    const std::span<const std::uint8_t> body(packet + kHeaderSize, static_cast<std::size_t>(length - kHeaderSize));
    if (sameType(header, mainType)) {
      builder_->addMain(set, body, path_);
    } else if (sameType(header, fileDescType)) {
      builder_->addFileDesc(set, body, path_);
    } else if (sameType(header, sliceSumsType)) {
      builder_->addSliceSums(set, body, path_);
    } else if (sameType(header, creatorType)) {
      builder_->addCreator(set, body);
    }
    return true;
  }

  const std::string& path_;
  Par2SetBuilder* builder_;
  const std::function<bool()>& shouldStop_;
  const KnownDigests* known_;
  FileHandle fd_;
  std::int64_t size_ = 0;
  std::int64_t budget_ = 0;
  std::int64_t pos_ = 0;
  // The window, or a piece of each recovery packet being hashed side by side.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t bufferSize_ = 0;
  std::int64_t windowStart_ = 0;
  std::int64_t windowLength_ = 0;
  std::vector<Pending> pending_;  // recovery packets met and not yet hashed, in file order
  std::vector<Pending> surveyed_;
  std::vector<std::uint8_t> own_;
};

}  // namespace

constexpr std::array<std::uint8_t, 8> magic = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
constexpr Type mainType = typeNamed("Main");
constexpr Type fileDescType = typeNamed("FileDesc");
constexpr Type sliceSumsType = typeNamed("IFSC");
constexpr Type recoveryType = typeNamed("RecvSlic");
constexpr Type creatorType = typeNamed("Creator");

void read(const std::string& path, Par2SetBuilder& builder, const std::function<bool()>& shouldStop) {
  Reader(path, &builder, shouldStop).run();
}

std::vector<std::exception_ptr> readAll(const std::vector<std::string>& paths, Par2SetBuilder& builder,
                                        std::size_t threads, const std::function<bool()>& shouldStop) {
  if (threads == 0) threads = processorCount();
  std::vector<KnownDigests> known(paths.size());
  if (threads > 1) {
    ConcurrentLoop loop(threads);
    // Each file's recovery packets as a reading would meet them if all were intact; a file
    // that cannot be surveyed is read later as it would be alone.
    std::vector<std::vector<Pending>> surveyed(paths.size());
    loop.run(paths.size(), [&](std::size_t i) {
      Reader survey(paths[i], nullptr, shouldStop);
      try {
        survey.run();
      } catch (const Cancelled&) {
        throw;
      } catch (...) {
        // It is read later on its own, where its error is told.
      }
      surveyed[i] = std::move(survey.surveyed());
    });
    // Then all of them hashed on every thread, in groups that fill the threads evenly and
    // at most the lanes; the groups never span two files.
    std::size_t total = 0;
    for (const auto& packets : surveyed) total += packets.size();
    const std::size_t perGroup = std::clamp<std::size_t>((total + threads - 1) / threads, 1, Md5Lanes::kLanes);
    struct Group {
      std::size_t file;
      std::size_t first;
      std::size_t count;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < surveyed.size(); ++i) {
      for (std::size_t first = 0; first < surveyed[i].size(); first += perGroup) {
        groups.push_back({i, first, std::min(perGroup, surveyed[i].size() - first)});
      }
    }
    std::vector<std::vector<std::optional<Par2Hash>>> digests(groups.size());
    const std::function<void()> checkStop = [&shouldStop] {
      if (shouldStop && shouldStop()) throw Cancelled();
    };
    loop.run(groups.size(), [&](std::size_t g) {
      const Group& group = groups[g];
      const FileHandle fd = par2io::openForReading(paths[group.file]);
      if (!fd) return;  // the reading finds it unreadable, or hashes itself
      const std::unique_ptr<std::uint8_t[]> lanes(new std::uint8_t[group.count * static_cast<std::size_t>(kHashPiece)]);
      digests[g] = hashPackets(fd.get(), std::span(surveyed[group.file]).subspan(group.first, group.count),
                               lanes.get(), checkStop);
    });
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (digests[g].empty()) continue;
      for (std::size_t k = 0; k < groups[g].count; ++k) {
        const Pending& p = surveyed[groups[g].file][groups[g].first + k];
        known[groups[g].file].emplace(p.pos, std::make_pair(p.length, digests[g][k]));
      }
    }
  }
  // The files read one after the other in their order, exactly as `read` reads them: what
  // is taken never depends on which thread hashed what first.
  std::vector<std::exception_ptr> errors(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      Reader(paths[i], &builder, shouldStop, &known[i]).run();
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      errors[i] = std::current_exception();
    }
  }
  return errors;
}

}  // namespace plimsa::Par2Packets
