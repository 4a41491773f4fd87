#include "core/archive/format/ColumnCodec.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <lz4.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace plimsa {
namespace {

// Settings measured on rows of the built-in server's synthetic stream (see the benchmarks
// ArchiveSeal and ArchiveCodecs).
constexpr int kZlibLevel = 6;
constexpr std::uint32_t kLzmaPreset = 6;
constexpr int kBrotliQuality = 4;
constexpr int kBrotliWindowBits = 22;  // 4 MiB, more than any column of 8192 rows needs

// A codec cannot expand more than this per stored byte; a longer claim is damage.
constexpr std::size_t kDeflateMaxRatio = 1032;
constexpr std::size_t kLz4MaxRatio = 255;
// A Zstandard block of 128 KiB repeating one byte takes four stored bytes.
constexpr std::size_t kZstdMaxRatio = 32768;
// Output grown step by step (for Brotli and xz, whose expansion has no useful bound)
// starts here: no real column is larger, so the common case is one allocation.
constexpr std::size_t kFirstOutput = std::size_t{8} << 20;
// The encoders' output room each thread keeps: more than any column of 8192 ordinary rows.
constexpr std::size_t kKeptEncoderRoom = std::size_t{2} << 20;

[[noreturn]] void damaged() { throw ColumnError(ColumnError::Kind::damaged); }

std::size_t deflateRaw(ByteView raw, std::uint8_t* out, std::size_t capacity) {
  z_stream z{};
  if (deflateInit2(&z, kZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::size_t written = 0;
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(capacity);
  if (deflate(&z, Z_FINISH) == Z_STREAM_END) written = z.total_out;
  deflateEnd(&z);
  return written;
}

std::size_t xzEncode(ByteView raw, std::uint8_t* out, std::size_t capacity) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, kLzmaPreset)) return 0;
  // A dictionary larger than the input only costs set-up time.
  std::uint32_t dict = LZMA_DICT_SIZE_MIN;
  while (dict < raw.size() && dict < options.dict_size) dict <<= 1;
  options.dict_size = std::min(dict, options.dict_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::size_t position = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr, raw.data(), raw.size(), out, &position,
                                capacity) != LZMA_OK) {
    return 0;
  }
  return position;
}

}  // namespace

int ColumnCompression::brotliWindowBits(std::size_t rawSize) noexcept {
  // The window holds (1 << bits) - 16 bytes. A column that fits a smaller window finds every
  // match it could find in the largest, while the encoder's ring buffer and the decoder's follow
  // the window: at the archive's largest it took about 10 MB for a column of 64 KB, which
  // several threads sealing side by side each held. Below 16 bits nothing is saved (the ring
  // buffer never gets smaller than the encoder's input block), and the stream says 16 in one bit.
  int bits = 16;
  while (bits < kBrotliWindowBits && (std::size_t{1} << bits) - 16 < rawSize) ++bits;
  return bits;
}

namespace {

std::size_t brotliEncode(ByteView raw, std::uint8_t* out, std::size_t capacity, ColumnScratch* scratch) {
  const int windowBits = ColumnCompression::brotliWindowBits(raw.size());
  if (!scratch) {
    std::size_t size = capacity;
    if (!BrotliEncoderCompress(kBrotliQuality, windowBits, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                               out)) {
      return 0;
    }
    return size;
  }
  // The steps BrotliEncoderCompress takes at this quality, with the scratch's memory: the
  // same parameters give the same bytes. Room smaller than the raw length (always so here)
  // leaves no uncompressed fallback, so any failure is simply no output.
  scratch->reset();
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
      BrotliEncoderCreateInstance(&ColumnScratch::allocate, &ColumnScratch::release, scratch),
      &BrotliEncoderDestroyInstance);
  if (!state) return 0;
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(kBrotliQuality));
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(windowBits));
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(raw.size()));
  const std::uint8_t* in = raw.data();
  std::size_t availableIn = raw.size();
  std::uint8_t* next = out;
  std::size_t availableOut = capacity;
  std::size_t total = 0;
  if (!BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FINISH, &availableIn, &in, &availableOut, &next,
                                   &total) ||
      !BrotliEncoderIsFinished(state.get())) {
    return 0;
  }
  return total;
}

std::size_t lz4Encode(ByteView raw, std::uint8_t* out, std::size_t capacity) {
  if (raw.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return 0;
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out),
                                     static_cast<int>(raw.size()), static_cast<int>(std::min<std::size_t>(capacity, INT32_MAX)));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Each thread's Zstandard contexts, made once: a context holds tables worth more set-up than
// unpacking a small column. Large and small columns are packed with contexts of their own:
// one context packing both (a sub-block's subjects, then its flags and kinds) drops its
// large tables after a run of small columns and takes them fresh from the system for the
// next large one, every two dozen sub-blocks or so, and faulting them in cost a fair part of
// packing.
// The columns every search reads are packed harder, with a context of their own.
struct ZstdContexts {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> packingLarge{nullptr, &ZSTD_freeCCtx};
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> packingSmall{nullptr, &ZSTD_freeCCtx};
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> packingSearched{nullptr, &ZSTD_freeCCtx};
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> unpacking{nullptr, &ZSTD_freeDCtx};
};

// Columns from this size on are packed with the large context.
constexpr std::size_t kZstdLargeColumn = std::size_t{64} << 10;
// The size of Zstandard's match tables, as the base-2 log of their entries. Its level fits
// them to a column's size: 128 K and 64 K entries for the few hundred kilobytes of a
// sub-block's subjects or message-ids, more than a core's caches hold, so that most probes
// miss them. A sub-block's rows repeat their neighbours, and tables of 16 K entries find as
// many repeats (the packed bytes are as many, a few fewer) in a fifth less time; the small
// columns' tables likewise hold 4 K. A column smaller than its tables gets smaller ones still.
constexpr int kZstdLargeTablesLog = 14;
constexpr int kZstdSmallTablesLog = 12;
// The searched level's own tables for a column of a few hundred kilobytes are 13 MB, cleared
// for every column; these hold 1.3 MB and pack subjects to within 0.2 % of the same size.
// Smaller columns get smaller tables from Zstandard itself.
constexpr int kZstdSearchedHashLog = 17;
constexpr int kZstdSearchedChainLog = 16;

ZstdContexts& zstdContexts() {
  thread_local ZstdContexts contexts;
  return contexts;
}

std::size_t zstdEncode(ByteView raw, std::uint8_t* out, std::size_t capacity, ZstdContexts& contexts,
                       ColumnCompression::Use use) {
  const bool searched = use == ColumnCompression::Use::searched;
  const bool large = raw.size() >= kZstdLargeColumn;
  auto& packing = searched ? contexts.packingSearched : large ? contexts.packingLarge : contexts.packingSmall;
  if (!packing) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> made{ZSTD_createCCtx(), &ZSTD_freeCCtx};
    if (!made) return 0;
    const int tablesLog = large ? kZstdLargeTablesLog : kZstdSmallTablesLog;
    const int level = searched ? ColumnCompression::zstdSearchedLevel : ColumnCompression::zstdLevel;
    const int hashLog = searched ? kZstdSearchedHashLog : tablesLog;
    const int chainLog = searched ? kZstdSearchedChainLog : tablesLog;
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, level},
                                           std::pair{ZSTD_c_hashLog, hashLog}, std::pair{ZSTD_c_chainLog, chainLog}}) {
      if (ZSTD_isError(ZSTD_CCtx_setParameter(made.get(), parameter, value))) return 0;
    }
    packing = std::move(made);
  }
  // One-shot packing writes the content size into the frame, which the reader checks.
  const std::size_t n = ZSTD_compress2(packing.get(), out, capacity, raw.data(), raw.size());
  return ZSTD_isError(n) ? 0 : n;
}

// The largest output a decoder may produce: one spare byte beyond the expected count, so
// that output longer than expected is seen.
std::size_t limitOf(std::size_t rawCount) { return rawCount + 1; }

// At least `size` bytes in `out`; bytes it already holds are not written again.
std::uint8_t* prepare(auto& out, std::size_t size) {
  if (out.size() < size) out.resize(size);
  return out.data();
}

void inflateRaw(ByteView stored, std::size_t rawCount, auto& out) {
  if (rawCount / kDeflateMaxRatio > stored.size()) damaged();
  if (stored.size() > std::numeric_limits<uInt>::max() || rawCount >= std::numeric_limits<uInt>::max()) damaged();
  const std::size_t room = limitOf(rawCount);
  std::uint8_t* const target = prepare(out, room);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) damaged();
  z.next_in = const_cast<Bytef*>(stored.data());
  z.avail_in = static_cast<uInt>(stored.size());
  z.next_out = target;
  z.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  const bool leftOver = z.avail_in != 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != rawCount || leftOver) damaged();
  out.resize(rawCount);
}

void lz4Decode(ByteView stored, std::size_t rawCount, auto& out) {
  if (rawCount / kLz4MaxRatio > stored.size()) damaged();
  if (stored.size() > static_cast<std::size_t>(INT32_MAX) || limitOf(rawCount) > static_cast<std::size_t>(INT32_MAX)) damaged();
  const std::size_t room = limitOf(rawCount);
  const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data()), reinterpret_cast<char*>(prepare(out, room)),
                                    static_cast<int>(stored.size()), static_cast<int>(room));
  if (n < 0 || static_cast<std::size_t>(n) != rawCount) damaged();
  out.resize(rawCount);
}

// The first `wanted` bytes only: the decoder stops once they are out.
void lz4DecodeFront(ByteView stored, std::size_t rawCount, std::size_t wanted, auto& out) {
  if (rawCount / kLz4MaxRatio > stored.size()) damaged();
  if (stored.size() > static_cast<std::size_t>(INT32_MAX) || rawCount > static_cast<std::size_t>(INT32_MAX)) damaged();
  const std::size_t target = std::min(rawCount, wanted);
  const int n = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(stored.data()),
                                            reinterpret_cast<char*>(prepare(out, target)),
                                            static_cast<int>(stored.size()), static_cast<int>(target),
                                            static_cast<int>(target));
  if (n < 0 || static_cast<std::size_t>(n) != target) damaged();
  out.resize(target);
}

void zstdDecode(ByteView stored, std::size_t rawCount, auto& out) {
  if (rawCount / kZstdMaxRatio > stored.size()) damaged();
  // The frame names its own length: it must be the one recorded, before any room is made.
  if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != rawCount) damaged();
  if (ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size()) damaged();
  auto& unpacking = zstdContexts().unpacking;
  if (!unpacking) unpacking.reset(ZSTD_createDCtx());
  if (!unpacking) damaged();
  const std::size_t n = ZSTD_decompressDCtx(unpacking.get(), prepare(out, rawCount), rawCount, stored.data(), stored.size());
  if (ZSTD_isError(n) || n != rawCount) damaged();
  out.resize(rawCount);
}

// The first `wanted` bytes of a Zstandard frame of `rawCount`, unpacked as a stream that
// stops once they are out.
void zstdDecodeFront(ByteView stored, std::size_t rawCount, std::size_t wanted, auto& out) {
  if (rawCount / kZstdMaxRatio > stored.size()) damaged();
  if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != rawCount) damaged();
  auto& unpacking = zstdContexts().unpacking;
  if (!unpacking) unpacking.reset(ZSTD_createDCtx());
  if (!unpacking || ZSTD_isError(ZSTD_DCtx_reset(unpacking.get(), ZSTD_reset_session_only))) damaged();
  const std::size_t target = std::min(rawCount, wanted);
  ZSTD_outBuffer output{prepare(out, target), target, 0};
  ZSTD_inBuffer input{stored.data(), stored.size(), 0};
  while (output.pos < output.size) {
    const std::size_t read = input.pos, written = output.pos;
    const std::size_t left = ZSTD_decompressStream(unpacking.get(), &output, &input);
    // A frame that ends, or stops giving bytes, before the front is out is damaged.
    if (ZSTD_isError(left) || left == 0 || (input.pos == read && output.pos == written)) break;
  }
  if (output.pos != target) damaged();
  out.resize(target);
}

// The room a streaming decoder (Brotli, xz, whose expansion has no useful bound) writes
// into: grown step by step up to the limit, starting from a size no real column exceeds, or
// from what `out` already holds, so the common case is one step without a new allocation.
template <class Out>
class GrowingRoom {
 public:
  GrowingRoom(Out& out, ByteView stored, std::size_t rawCount)
      : out_(out),
        limit_(limitOf(rawCount)),
        room_(std::max(std::min(limit_, std::max(kFirstOutput, stored.size() * 8)), std::min(out.size(), limit_))) {
    prepare(out_, room_);
  }
  std::uint8_t* at(std::size_t produced) const noexcept { return out_.data() + produced; }
  std::size_t size() const noexcept { return room_; }
  // False when the limit is reached (the output is longer than expected).
  bool grow() {
    if (room_ >= limit_) return false;
    room_ = room_ > limit_ / 2 ? limit_ : std::max<std::size_t>(room_ * 2, 1);
    prepare(out_, room_);
    return true;
  }

 private:
  Out& out_;
  std::size_t limit_;
  std::size_t room_;
};

void brotliDecode(ByteView stored, std::size_t rawCount, auto& out, ColumnScratch* scratch) {
  GrowingRoom room(out, stored, rawCount);
  if (scratch) scratch->reset();
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      scratch ? BrotliDecoderCreateInstance(&ColumnScratch::allocate, &ColumnScratch::release, scratch)
              : BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
      &BrotliDecoderDestroyInstance);
  if (!state) damaged();
  const std::uint8_t* in = stored.data();
  std::size_t availableIn = stored.size();
  std::size_t produced = 0;
  for (;;) {
    std::uint8_t* next = room.at(produced);
    std::size_t availableOut = room.size() - produced;
    const auto result = BrotliDecoderDecompressStream(state.get(), &availableIn, &in, &availableOut, &next, nullptr);
    produced = room.size() - availableOut;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || !room.grow()) damaged();
  }
  if (produced != rawCount || availableIn != 0) damaged();
  out.resize(rawCount);
}

// The first `wanted` bytes of a Brotli stream of `rawCount`: the decoder stops once they are
// out, so the rest is neither unpacked nor checked.
void brotliDecodeFront(ByteView stored, std::size_t rawCount, std::size_t wanted, auto& out) {
  const std::size_t target = std::min(rawCount, wanted);
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) damaged();
  std::uint8_t* const begin = prepare(out, target);
  const std::uint8_t* in = stored.data();
  std::size_t availableIn = stored.size();
  std::size_t availableOut = target;
  std::uint8_t* next = begin;
  const auto result = BrotliDecoderDecompressStream(state.get(), &availableIn, &in, &availableOut, &next, nullptr);
  const std::size_t produced = target - availableOut;
  if (result == BROTLI_DECODER_RESULT_SUCCESS) {
    if (produced != rawCount || availableIn != 0) damaged();
  } else if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || produced != target || target == rawCount) {
    damaged();
  }
  out.resize(target);
}

void xzDecode(ByteView stored, std::size_t rawCount, auto& out) {
  GrowingRoom room(out, stored, rawCount);
  lzma_stream z = LZMA_STREAM_INIT;
  // The memory limit covers the dictionary of every preset this program writes.
  if (lzma_stream_decoder(&z, std::uint64_t{256} << 20, 0) != LZMA_OK) damaged();
  std::unique_ptr<lzma_stream, decltype(&lzma_end)> guard(&z, &lzma_end);
  z.next_in = stored.data();
  z.avail_in = stored.size();
  for (;;) {
    z.next_out = room.at(z.total_out);
    z.avail_out = room.size() - z.total_out;
    const lzma_ret rc = lzma_code(&z, LZMA_FINISH);
    if (rc == LZMA_STREAM_END) break;
    if ((rc != LZMA_OK && rc != LZMA_BUF_ERROR) || z.avail_out != 0 || !room.grow()) damaged();
  }
  if (z.total_out != rawCount || z.avail_in != 0) damaged();
  out.resize(rawCount);
}

// Working memory handed out of a scratch block is aligned for any type Brotli keeps there.
constexpr std::size_t kScratchAlignment = 64;

constexpr std::size_t alignedSize(std::size_t size) noexcept {
  return (size + kScratchAlignment - 1) & ~(kScratchAlignment - 1);
}

}  // namespace

struct ColumnScratch::Encoders {
  ZstdContexts zstd;
  std::unique_ptr<std::uint8_t[]> room;
};

ColumnScratch::Encoders& ColumnScratch::encoders() {
  if (!encoders_) encoders_ = {new Encoders, [](Encoders* e) { delete e; }};
  return *encoders_;
}

ColumnCodec ColumnCodecs::from(std::uint8_t raw) {
  if (const auto codec = fromRaw(raw)) return *codec;
  throw ColumnError(ColumnError::Kind::unknownCodec, raw);
}

std::string_view ColumnCodecs::name(ColumnCodec codec) noexcept {
  switch (codec) {
    case ColumnCodec::stored: return "stored";
    case ColumnCodec::lzfse: return "lzfse";
    case ColumnCodec::zlib: return "zlib";
    case ColumnCodec::lzma: return "lzma";
    case ColumnCodec::brotli: return "brotli";
    case ColumnCodec::lz4: return "lz4";
    case ColumnCodec::zstd: return "zstd";
  }
  return "?";
}

ColumnCompression::Compressed ColumnCompression::compress(ByteView raw, ColumnCodec codec, ColumnScratch* scratch,
                                                          Use use) {
  Compressed out;
  out.codec = compressOnto(raw, codec, out.bytes, scratch, use);
  return out;
}

ColumnCodec ColumnCompression::compressOnto(ByteView raw, ColumnCodec codec, Bytes& out, ColumnScratch* scratch,
                                            Use use) {
  const auto storedAsIs = [&] {
    out.insert(out.end(), raw.begin(), raw.end());
    return ColumnCodec::stored;
  };
  if (codec == ColumnCodec::stored || raw.empty()) return storedAsIs();
  // Room for exactly the raw length: an encoder that needs more fails, and the column
  // stays stored, so no column is ever kept larger than its raw form. The encoders write
  // into room the thread keeps (a column of ordinary size), never zero-filled, and only
  // what they wrote is copied out: a fresh, zeroed buffer of the raw size for every column
  // cost more in clearing and page faults than some of the encoding.
  // A writer's scratch keeps them (and lets them go with it); others keep them per thread.
  thread_local std::unique_ptr<std::uint8_t[]> threadRoom;
  std::unique_ptr<std::uint8_t[]>& kept = scratch ? scratch->encoders().room : threadRoom;
  ZstdContexts& zstd = scratch ? scratch->encoders().zstd : zstdContexts();
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* room = nullptr;
  if (raw.size() <= kKeptEncoderRoom) {
    if (!kept) kept = std::make_unique_for_overwrite<std::uint8_t[]>(kKeptEncoderRoom);
    room = kept.get();
  } else {
    own = std::make_unique_for_overwrite<std::uint8_t[]>(raw.size());
    room = own.get();
  }
  std::size_t written = 0;
  switch (codec) {
    case ColumnCodec::zlib: written = deflateRaw(raw, room, raw.size()); break;
    case ColumnCodec::lzma: written = xzEncode(raw, room, raw.size()); break;
    case ColumnCodec::brotli: written = brotliEncode(raw, room, raw.size(), scratch); break;
    case ColumnCodec::lz4: written = lz4Encode(raw, room, raw.size()); break;
    case ColumnCodec::zstd: written = zstdEncode(raw, room, raw.size(), zstd, use); break;
    case ColumnCodec::lzfse:  // no encoder here: stored, as for any encoder that fails
    case ColumnCodec::stored: break;
  }
  if (written < 1 || written >= raw.size()) return storedAsIs();
  out.insert(out.end(), room, room + written);
  return codec;
}

Bytes ColumnCompression::decompress(ByteView stored, ColumnCodec codec, std::size_t rawCount) {
  Bytes out;
  decompressInto(stored, codec, rawCount, out);
  return out;
}

namespace {

template <class Out>
void decompressAny(ByteView stored, ColumnCodec codec, std::size_t rawCount, Out& out, ColumnScratch* scratch) {
  if (codec == ColumnCodec::stored) {
    if (rawCount != stored.size()) damaged();
    out.assign(stored.begin(), stored.end());
    return;
  }
  if (rawCount < 1) {
    if (!stored.empty()) damaged();
    out.clear();
    return;
  }
  if (stored.empty()) damaged();
  switch (codec) {
    case ColumnCodec::zlib: return inflateRaw(stored, rawCount, out);
    case ColumnCodec::lzma: return xzDecode(stored, rawCount, out);
    case ColumnCodec::brotli: return brotliDecode(stored, rawCount, out, scratch);
    case ColumnCodec::lz4: return lz4Decode(stored, rawCount, out);
    case ColumnCodec::zstd: return zstdDecode(stored, rawCount, out);
    case ColumnCodec::lzfse: throw ColumnError(ColumnError::Kind::unavailable, ColumnCodecs::rawValue(codec));
    case ColumnCodec::stored: break;
  }
  damaged();
}

template <class Out>
void decompressFrontAny(ByteView stored, ColumnCodec codec, std::size_t rawCount, std::size_t wanted, Out& out) {
  if (wanted < rawCount && !stored.empty() &&
      (codec == ColumnCodec::brotli || codec == ColumnCodec::zstd || codec == ColumnCodec::lz4)) {
    try {
      if (codec == ColumnCodec::lz4) return lz4DecodeFront(stored, rawCount, wanted, out);
      return codec == ColumnCodec::brotli ? brotliDecodeFront(stored, rawCount, wanted, out)
                                          : zstdDecodeFront(stored, rawCount, wanted, out);
    } catch (const ColumnError&) {
      // Unpacked whole, a column decides by the whole's own checks (a stream decoder also
      // refuses windows a one-shot read of a frame takes).
    }
  }
  decompressAny(stored, codec, rawCount, out, nullptr);
  if (out.size() > wanted) out.resize(wanted);
}

}  // namespace

void ColumnCompression::decompressInto(ByteView stored, ColumnCodec codec, std::size_t rawCount, Bytes& out,
                                       ColumnScratch* scratch) {
  decompressAny(stored, codec, rawCount, out, scratch);
}

void ColumnCompression::decompressInto(ByteView stored, ColumnCodec codec, std::size_t rawCount, RawBytes& out,
                                       ColumnScratch* scratch) {
  decompressAny(stored, codec, rawCount, out, scratch);
}

void ColumnCompression::decompressFront(ByteView stored, ColumnCodec codec, std::size_t rawCount, std::size_t wanted,
                                        Bytes& out) {
  decompressFrontAny(stored, codec, rawCount, wanted, out);
}

void ColumnCompression::decompressFront(ByteView stored, ColumnCodec codec, std::size_t rawCount, std::size_t wanted,
                                        RawBytes& out) {
  decompressFrontAny(stored, codec, rawCount, wanted, out);
}

// ---- ColumnScratch

void* ColumnScratch::allocate(void* self, std::size_t size) noexcept {
  auto& scratch = *static_cast<ColumnScratch*>(self);
  const std::size_t aligned = alignedSize(size);
  scratch.needed_ += aligned;
  if (aligned <= scratch.capacity_ - scratch.used_) {
    void* address = scratch.block_.get() + scratch.used_;
    scratch.used_ += aligned;
    return address;
  }
  return std::malloc(size);
}

void ColumnScratch::release(void* self, void* address) noexcept {
  // Memory of the block is all given back at once by the next reset.
  const auto& scratch = *static_cast<const ColumnScratch*>(self);
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto begin = reinterpret_cast<std::uintptr_t>(scratch.block_.get());
  if (begin != 0 && at >= begin && at < begin + scratch.capacity_) return;
  std::free(address);
}

void ColumnScratch::reset() {
  if (needed_ > capacity_ && capacity_ < limit_) {
    // Rounded up, so that columns a little larger than the last do not grow it again.
    const std::size_t grown = std::min(limit_, (needed_ + needed_ / 4 + 0xFFFF) & ~std::size_t{0xFFFF});
    block_.reset(new std::byte[grown]);
    capacity_ = grown;
  }
  used_ = 0;
  needed_ = 0;
}

}  // namespace plimsa
