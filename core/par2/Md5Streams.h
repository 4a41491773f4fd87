// Md5Streams: the MD5s of many messages fed piece by piece, their whole blocks advanced up
// to sixteen side by side in the lanes of Md5Lanes. Feeding only queues the bytes: they
// must stay valid until the next flush, which hashes everything queued. A message's bytes
// that do not fill a block wait in a block of its own until more arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Hash.h"

namespace plimsa {

class Md5Streams {
 public:
  using Id = std::size_t;

  // A new, empty message.
  Id open();
  void feed(Id id, const std::uint8_t* data, std::size_t count);
  void feedZeros(Id id, std::int64_t count);
  // Hashes everything fed so far.
  void flush();
  // The message's digest (flushing first when needed); the id is free again after it.
  Par2Hash finish(Id id);
  // Forgets the message without a digest; the id is free again.
  void drop(Id id);

 private:
  struct Run {
    const std::uint8_t* data;
    std::size_t blocks;
  };
  struct Stream {
    Md5Lanes::State state = Md5Lanes::initial();
    std::uint64_t length = 0;
    std::array<std::uint8_t, Md5Lanes::kBlock> partial{};  // length % 64 bytes waiting
    std::vector<Run> runs;                                  // queued whole blocks, in order
    std::vector<std::unique_ptr<std::array<std::uint8_t, Md5Lanes::kBlock>>> filled;  // completed partials
  };
  void queue(Stream& stream, const std::uint8_t* data, std::size_t count);

  std::vector<Stream> streams_;
  std::vector<Id> free_;
};

}  // namespace plimsa
