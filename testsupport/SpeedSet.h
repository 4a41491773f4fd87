// SpeedSet: a group of any size for speed checks of the download road against the built-in
// news server. Every article is a yEnc part of the same pseudo-random block, so the block
// is encoded and dot-stuffed once and each BODY is answered with ready pieces; only the
// status line and the part's yEnc header are made per request.
#pragma once

#include "testsupport/FakeNNTPServer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::testsupport {

class SpeedSet {
 public:
  static constexpr const char* domain = "speed.test.invalid";

  SpeedSet(std::int64_t files, std::int64_t partsPerFile, std::int64_t partSize, std::uint64_t seed,
           std::string name = "alt.binaries.speed", std::int64_t base = 1, std::int64_t date = 1700000000);

  const std::string& name() const noexcept { return name_; }
  std::int64_t files() const noexcept { return files_; }
  std::int64_t partsPerFile() const noexcept { return partsPerFile_; }
  std::int64_t partSize() const noexcept { return partSize_; }
  std::int64_t base() const noexcept { return base_; }
  const Bytes& block() const noexcept { return block_; }
  const Bytes& plainLines() const noexcept { return plainLines_; }
  const Bytes& stuffed() const noexcept { return *stuffed_; }
  std::uint32_t blockCRC() const noexcept { return blockCRC_; }
  std::int64_t date() const noexcept { return date_; }

  std::int64_t fileSize() const noexcept { return partsPerFile_ * partSize_; }
  std::int64_t totalBytes() const noexcept { return files_ * fileSize(); }
  std::int64_t parts() const noexcept { return files_ * partsPerFile_; }

  // "speed.f0001.bin" for file index 0.
  std::string fileName(std::int64_t file) const;
  // "sp<file>x<part>@" + domain, without angle brackets.
  std::string messageID(std::int64_t file, std::int64_t part) const;
  // The (file index, part number) of one of the set's ids.
  std::optional<std::pair<std::int64_t, std::int64_t>> parse(const std::string& messageID) const;

  std::string header(std::int64_t file, std::int64_t part) const;
  std::string trailer(std::int64_t part) const;
  // The byte count every overview line states: that of file 0, part 1.
  std::int64_t articleBytes() const;
  // Header, lines and trailer, not dot-stuffed, without a status line.
  Bytes body(std::int64_t file, std::int64_t part) const;
  // The BODY answer in three pieces: status line and header; the stuffed lines; trailer
  // and end line.
  std::optional<FakeNNTPServer::WireBlocks> answer(const std::string& messageID) const;
  Bytes wire(std::int64_t file, std::int64_t part) const;
  std::optional<Bytes> overviewLine(std::int64_t number) const;
  // CRC-32 of one whole file: the block repeated partsPerFile times.
  std::uint32_t fileCRC() const;

  // Serves the group, the BODY answers and the other article commands on `server`.
  void install(FakeNNTPServer& server) const;

 private:
  std::string name_;
  std::int64_t files_, partsPerFile_, partSize_, base_;
  Bytes block_, plainLines_;
  std::shared_ptr<const Bytes> stuffed_;
  std::uint32_t blockCRC_ = 0;
  std::int64_t date_;
};

}  // namespace plimsa::testsupport
