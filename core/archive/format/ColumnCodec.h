// ColumnCodec: how one column of the header archive is compressed, stored as one byte.
// ColumnCompression: the one-shot compress and decompress of a column.
//
// Every codec byte keeps its meaning on disk. LZFSE (2) has no library on this system: it
// is never written, and a column coded with it fails with ColumnError::unavailable (the
// archive reports it as ArchiveError::codecUnavailable, never as damage, so a fetch does
// not drop and fetch such a block again in a loop). The stream formats: raw deflate for
// zlib, the xz container (no check of its own) for LZMA, Brotli, raw LZ4 blocks, and one
// Zstandard frame that records its content size (no checksum: every column has a CRC-32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/archive/format/ColumnCoding.h"

namespace plimsa {

enum class ColumnCodec : std::uint8_t {
  stored = 0,
  lzfse = 2,
  zlib = 3,
  lzma = 4,
  brotli = 5,
  lz4 = 6,
  zstd = 7,
};

namespace ColumnCodecs {

// In their declared order.
inline constexpr std::array<ColumnCodec, 7> allCases = {ColumnCodec::stored, ColumnCodec::lzfse, ColumnCodec::zlib,
                                                        ColumnCodec::lzma,   ColumnCodec::brotli, ColumnCodec::lz4,
                                                        ColumnCodec::zstd};

// The codec of sealed blocks and set totals. Zstandard at its default level packs the rows
// of many small posts about a seventh larger than Brotli did (15.5 against 13.6 bytes a
// header) in a fifth of the time, and unpacks faster (subjects two and a half times, small
// columns four times and more: SubjectColumnCodecs, SubjectColumnSmallCodecs); packing had
// become the larger part of what a fetch costs. Blocks and totals written with Brotli read
// as before: each column records its own codec.
inline constexpr ColumnCodec standard = ColumnCodec::zstd;
// The codec of staged windows: the fastest to write, since they are rewritten at the seal.
inline constexpr ColumnCodec staging = ColumnCodec::lz4;
// The codec of a block's set totals put together whole (the pieces saved beside them are
// staged): every Update unpacks the totals of the blocks near the stored top, most of them
// run states, to take up a few sets of each, and a busy block's are put together again and
// again as saves grow them. LZ4 does both several times faster than Zstandard, for totals a
// quarter or so larger. Totals packed otherwise read as before.
inline constexpr ColumnCodec setTotals = ColumnCodec::lz4;

constexpr std::uint8_t rawValue(ColumnCodec codec) noexcept { return static_cast<std::uint8_t>(codec); }

// The codec of a byte, none for 1 and every byte above 7.
constexpr std::optional<ColumnCodec> fromRaw(std::uint8_t raw) noexcept {
  if (raw == 0 || (raw >= 2 && raw <= 7)) return static_cast<ColumnCodec>(raw);
  return std::nullopt;
}

// The same, failing with ColumnError::unknownCodec carrying the byte.
ColumnCodec from(std::uint8_t raw);

// Whether this build can decode (and so also write) the codec.
constexpr bool available(ColumnCodec codec) noexcept { return codec != ColumnCodec::lzfse; }

std::string_view name(ColumnCodec codec) noexcept;

}  // namespace ColumnCodecs

// ColumnScratch: what a reader that unpacks many columns one after another, or a writer
// that packs them, keeps between them. Brotli's decoder and encoder take their working
// memory (ring buffer, hash and Huffman tables) from one block kept here rather than from
// fresh heap blocks for every column: a search unpacks tens of thousands of columns and a
// fetch packs as many, and fetching, faulting in and freeing that memory for each cost
// more than some of the work itself. Used by one thread at a time.
class ColumnScratch {
 public:
  // The most working memory kept between columns by default; a column that needs more
  // takes the rest from the heap for itself.
  static constexpr std::size_t keptLimit = std::size_t{8} << 20;
  // The same for a writer: Brotli's encoder at the archive's window reserves a ring buffer
  // of twice the window, more than a reader ever needs.
  static constexpr std::size_t encoderKeptLimit = std::size_t{12} << 20;

  ColumnScratch() = default;
  explicit ColumnScratch(std::size_t limit) noexcept : limit_(limit) {}
  ColumnScratch(const ColumnScratch&) = delete;
  ColumnScratch& operator=(const ColumnScratch&) = delete;
  ~ColumnScratch() = default;

  // The working memory now kept, for tests.
  std::size_t kept() const noexcept { return capacity_; }

  // What a writer's encoders keep besides (Zstandard's contexts, the room they write into),
  // made on first use.
  struct Encoders;
  Encoders& encoders();

  // Brotli's allocation calls (`self` is the scratch).
  static void* allocate(void* self, std::size_t size) noexcept;
  static void release(void* self, void* address) noexcept;
  // Called before each column: everything handed out before is free again, and the block
  // grows to what the last column needed (up to the scratch's limit).
  void reset();

 private:
  std::unique_ptr<std::byte[]> block_;
  std::size_t limit_ = keptLimit;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t needed_ = 0;  // of the column under way, kept or not
  std::unique_ptr<Encoders, void (*)(Encoders*)> encoders_{nullptr, nullptr};
};

namespace ColumnCompression {

// Zstandard's level: its default (with tables that a core's caches hold: ColumnCodec.cpp).
inline constexpr int zstdLevel = 3;
// The level of the columns every search unpacks (Use::searched). Its longer matches give a
// sub-block's subjects back about half again as fast as the default level's, in a sixth
// fewer bytes, for packing several times as long: a column is packed once and read by every
// search of its group.
inline constexpr int zstdSearchedLevel = 9;

// What a column is read for, which decides how hard its codec packs it (Zstandard only:
// the bytes of other codecs do not change with it).
enum class Use {
  ordinary,
  searched,  // unpacked by every search for every row it looks at
};

struct Compressed {
  ColumnCodec codec = ColumnCodec::stored;  // the codec actually used: record this one
  Bytes bytes;
  friend bool operator==(const Compressed&, const Compressed&) = default;
};

// The raw bytes compressed with `codec`, or (stored, raw) when the codec cannot make them
// smaller, when they are empty, or when the codec cannot be written here. Never fails.
// With a scratch, Brotli works in the scratch's memory; the bytes are the same either way.
Compressed compress(ByteView raw, ColumnCodec codec, ColumnScratch* scratch = nullptr, Use use = Use::ordinary);
// The same bytes appended to `out`; gives the codec actually used.
ColumnCodec compressOnto(ByteView raw, ColumnCodec codec, Bytes& out, ColumnScratch* scratch = nullptr,
                         Use use = Use::ordinary);

// The window Brotli packs a column of this many raw bytes with: the smallest that holds the
// whole column, at least 16 bits and at most the archive's largest (22 bits).
int brotliWindowBits(std::size_t rawSize) noexcept;

// The raw bytes back: exactly `rawCount` of them, or ColumnError damaged (unavailable for
// LZFSE). Memory grows with the output actually produced, never with `rawCount` alone, so
// a forged length costs nothing until real bytes back it.
Bytes decompress(ByteView stored, ColumnCodec codec, std::size_t rawCount);

// The same into `out`, whose memory is reused: its bytes are replaced by exactly the raw
// bytes (only growth beyond its present size is zero-filled first), or it holds anything
// when this throws. With a scratch, Brotli works in the scratch's memory.
void decompressInto(ByteView stored, ColumnCodec codec, std::size_t rawCount, Bytes& out,
                    ColumnScratch* scratch = nullptr);

// The first `wanted` raw bytes (all of them when there are fewer), for a reader after the
// front of a long column: Brotli, Zstandard and LZ4 unpack only that far, and the bytes
// after are not checked; other codecs unpack the whole. ColumnError damaged as decompress.
void decompressFront(ByteView stored, ColumnCodec codec, std::size_t rawCount, std::size_t wanted, Bytes& out);
// The same two into bytes grown without zeroes written first (RawBytes), for a reader that
// keeps what it unpacks: the decoder writes every byte of the output itself.
void decompressInto(ByteView stored, ColumnCodec codec, std::size_t rawCount, RawBytes& out,
                    ColumnScratch* scratch = nullptr);
void decompressFront(ByteView stored, ColumnCodec codec, std::size_t rawCount, std::size_t wanted, RawBytes& out);

}  // namespace ColumnCompression

}  // namespace plimsa
