// Volumes: the request's volume files read as one continuous stream of bytes, straight from
// the right file at the right offset; nothing is copied or joined on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plimsa::unpack {

class Volumes {
 public:
  struct Piece {
    int fd;
    std::uint64_t start;  // offset of the piece's first byte in the joined stream
    std::uint64_t size;
  };

  Volumes() = default;
  ~Volumes();
  Volumes(const Volumes&) = delete;
  Volumes& operator=(const Volumes&) = delete;

  // True when every path opened as a regular file and at least one was given.
  bool open(const std::vector<std::string>& paths);
  // Bytes read at `offset` of the joined stream: fewer than asked only at the end of the
  // stream or where a file ended early; -1 on a read error. Positioned reads only (the
  // descriptors' offsets are never relied on), so it may be called from several threads.
  std::int64_t read(std::uint64_t offset, void* buffer, std::size_t count) const;

  const std::vector<Piece>& pieces() const noexcept { return pieces_; }
  std::uint64_t total() const noexcept { return total_; }

 private:
  std::vector<Piece> pieces_;
  std::uint64_t total_ = 0;
};

}  // namespace plimsa::unpack
