/*
 * Decodes compressed data by pulling input from a Reader and pushing output to a Writer, so no
 * decoder here knows where bytes come from or go. decode picks a decoder by ZIP method number,
 * while gunzip, bunzip and unxz take whole files. A Reader answers with a byte count, 0 at the end
 * or a negative number on failure, which becomes damaged; a Writer that answers false ends the
 * work as stopped. Output is written as it is made, so a damaged result may come after part of the
 * data has gone out.
 */
#include "unpack/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include "unpack/Deflate64.h"

namespace plimsa::unpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A dictionary or a decoder may take half of the machine's memory at most; anything asking
// for more is a format this machine cannot decode, not a reason to be killed.
std::uint64_t memoryAllowance() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // When the system does not tell its memory size, 1 GiB is allowed.
  if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

// The end of the input is the only end of stored data; the declared size is not compared here.
DecodeResult copyStored(const Reader& reader, const Writer& writer) {
  Bytes buffer(kOutputBuffer);
  for (;;) {
    const std::int64_t n = reader(buffer.data(), buffer.size());
    if (n < 0) return DecodeResult::damaged;
    if (n == 0) return DecodeResult::done;
    if (!writer(buffer.data(), static_cast<std::size_t>(n))) return DecodeResult::stopped;
  }
}

// Raw Deflate (one stream) or gzip (every member; whatever follows the last member and does
// not start another is ignored).
DecodeResult inflateStream(const Reader& reader, const Writer& writer, int windowBits, bool members) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return DecodeResult::unsupported;
  // Declared after the successful init, so each return below frees the decoder's state.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  Bytes in(kInputBuffer);
  Bytes out(kOutputBuffer);
  bool ended = false;
  bool memberDone = false;
  // Called only when avail_in is 0, as it overwrites the buffer. Once ended is set there is no
  // input left, and the loops below stop asking for more.
  auto refill = [&]() -> bool {
    const std::int64_t n = reader(in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) ended = true;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    return true;
  };
  for (;;) {
    if (z.avail_in == 0 && !ended && !refill()) return DecodeResult::damaged;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = out.size() - z.avail_out;
    if (produced > 0) {
      // Comes before the tests of rc, so that bytes made ahead of an error or the end of the
      // stream still go out.
      if (!writer(out.data(), produced)) return DecodeResult::stopped;
    } else if (rc != Z_STREAM_END && ended) {
      // With no input left and nothing produced, the stream was cut short. While output still
      // comes, the loop goes on to drain what zlib holds.
      return DecodeResult::damaged;
    }
    // Z_BUF_ERROR only means that this call could make no progress; the next round brings new
    // input and an empty output buffer.
    if (rc == Z_OK || rc == Z_BUF_ERROR) continue;
    if (rc == Z_STREAM_END) {
      if (!members) return DecodeResult::done;
      memberDone = true;
      if (z.avail_in == 0) {
        if (ended) return DecodeResult::done;
        if (!refill()) return DecodeResult::damaged;
        if (z.avail_in == 0) return DecodeResult::done;
      }
      // The first byte of the gzip magic alone decides. After a match the data is taken as a
      // member, and bad data in it counts as damage.
      if (z.next_in[0] != 0x1F) return DecodeResult::done;
      // Resets the decoder but leaves next_in and avail_in alone, so the next member goes on in
      // the bytes already buffered.
      if (inflateReset(&z) != Z_OK) return DecodeResult::damaged;
      continue;
    }
    if (rc == Z_DATA_ERROR) return DecodeResult::damaged;
    return memberDone ? DecodeResult::done : DecodeResult::damaged;
  }
}

// Follows the same loop as inflateStream, but bzip2 has no reset call, so each further stream
// needs a new decompressor.
DecodeResult bzipStream(const Reader& reader, const Writer& writer, bool streams) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return DecodeResult::unsupported;
  // False between ending one decompressor and starting the next, so that a failed init does not
  // make End release the old one twice.
  bool live = true;
  struct End {
    bz_stream& s;
    bool& live;
    ~End() {
      if (live) BZ2_bzDecompressEnd(&s);
    }
  } end{s, live};
  Bytes in(kInputBuffer);
  Bytes out(kOutputBuffer);
  bool ended = false;
  char* pending = nullptr;
  unsigned pendingCount = 0;
  auto refill = [&]() -> bool {
    const std::int64_t n = reader(in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) ended = true;
    s.next_in = reinterpret_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(n);
    return true;
  };
  for (;;) {
    if (s.avail_in == 0 && !ended && !refill()) return DecodeResult::damaged;
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzDecompress(&s);
    const std::size_t produced = out.size() - s.avail_out;
    if (produced > 0) {
      if (!writer(out.data(), produced)) return DecodeResult::stopped;
    } else if (rc != BZ_STREAM_END && ended) {
      return DecodeResult::damaged;
    }
    // BZ_OK also comes back when a call makes no progress, which is why a cut-off stream is caught
    // by the test on produced above.
    if (rc == BZ_OK) continue;
    if (rc != BZ_STREAM_END) return DecodeResult::damaged;
    if (!streams) return DecodeResult::done;
    if (s.avail_in == 0) {
      if (ended) return DecodeResult::done;
      if (!refill()) return DecodeResult::damaged;
      if (s.avail_in == 0) return DecodeResult::done;
    }
    if (s.next_in[0] != 'B') return DecodeResult::done;
    // The next stream starts in the input already buffered; a fresh decompressor takes it.
    pending = s.next_in;
    // Clearing s wipes its input pointers, so they are saved here and put back after the init. The
    // bytes themselves stay in the buffer.
    pendingCount = s.avail_in;
    BZ2_bzDecompressEnd(&s);
    live = false;
    s = bz_stream{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return DecodeResult::unsupported;
    live = true;
    s.next_in = pending;
    s.avail_in = pendingCount;
  }
}

// Reads exactly `count` bytes, repeating short reads; false when any read gives less than 1.
bool readExactly(const Reader& reader, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t n = reader(buffer + done, count - done);
    if (n < 1) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// LZMA in ZIP: a 4-byte header (version, properties size), 5 property bytes, then LZMA data
// that may or may not end with a marker; the declared size ends it as well.
DecodeResult lzmaZip(const Reader& reader, const Writer& writer, std::uint64_t size) {
  std::uint8_t header[4];
  if (!readExactly(reader, header, 4)) return DecodeResult::damaged;
  // The properties size is little-endian in bytes 2 and 3; the version in bytes 0 and 1 is not
  // looked at.
  if ((header[2] | header[3] << 8) != 5) return DecodeResult::unsupported;
  std::uint8_t properties[5];
  if (!readExactly(reader, properties, 5)) return DecodeResult::damaged;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties, 5) != LZMA_OK) return DecodeResult::unsupported;
  // The dictionary is allocated whole at once, whatever the header claims. No match reaches
  // further back than the entry's own size, so a larger dictionary is never needed.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // Example: a 64 MiB claim on an entry of 10,000 bytes shrinks to 10,000, and on one of 100 bytes
  // to liblzma's minimum of 4096.
  if (size != kUnknownSize && options->dict_size > size)
    options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN));
  if (options->dict_size > memoryAllowance()) {
    free(options);
    return DecodeResult::unsupported;
  }
  lzma_stream s = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&s, filters);
  // liblzma allocated the options with malloc, as no allocator was given. They are needed only
  // during the init, so they are freed here whether it worked or not.
  free(filters[0].options);
  if (init != LZMA_OK) return DecodeResult::unsupported;
  struct End {
    lzma_stream& s;
    ~End() { lzma_end(&s); }
  } end{s};
  Bytes in(kInputBuffer);
  Bytes out(kOutputBuffer);
  std::uint64_t produced = 0;
  for (;;) {
    if (s.avail_in == 0) {
      const std::int64_t n = reader(in.data(), in.size());
      if (n < 0) return DecodeResult::damaged;
      s.next_in = in.data();
      s.avail_in = static_cast<std::size_t>(n);
    }
    std::size_t room = out.size();
    // Never asks for more than the declared size still lacks, so output cannot pass it and size -
    // produced cannot wrap. With 10 bytes missing, room is 10.
    if (size != kUnknownSize && size - produced < room) room = static_cast<std::size_t>(size - produced);
    const std::size_t before = s.avail_in;
    s.next_out = out.data();
    s.avail_out = room;
    const lzma_ret rc = lzma_code(&s, LZMA_RUN);
    const std::size_t made = room - s.avail_out;
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) return DecodeResult::damaged;
    if (made > 0 && !writer(out.data(), made)) return DecodeResult::stopped;
    produced += made;
    if (rc == LZMA_STREAM_END) return DecodeResult::done;
    // Ends data that has no marker; an entry of size 0 also ends here, after one call that yields
    // nothing.
    if (size != kUnknownSize && produced == size) return DecodeResult::done;
    // Neither output made nor input used means the data ended too early. This also stops the loop
    // once the reader keeps giving 0.
    if (made == 0 && s.avail_in == before) return DecodeResult::damaged;
  }
}

}  // namespace

// Each xz stream gets its own decoder, while the input buffer with next and filled outlives them,
// so bytes read past one stream's end serve the next.
DecodeResult unxz(const Reader& reader, const Writer& writer) {
  Bytes in(kInputBuffer);
  Bytes out(kOutputBuffer);
  std::size_t next = 0;
  std::size_t filled = 0;
  bool ended = false;
  int streamsDone = 0;
  auto refill = [&]() -> bool {
    const std::int64_t n = reader(in.data(), in.size());
    if (n < 0) return false;
    if (n == 0) ended = true;
    next = 0;
    filled = static_cast<std::size_t>(n);
    return true;
  };
  for (;;) {
    // Between streams: padding of zero bytes is passed over; anything else that does not
    // start another stream is ignored.
    if (streamsDone > 0) {
      for (;;) {
        while (next < filled && in[next] == 0) ++next;
        if (next < filled) break;
        if (ended) return DecodeResult::done;
        if (!refill()) return DecodeResult::damaged;
      }
      // 0xFD is the first byte of the xz magic.
      if (in[next] != 0xFD) return DecodeResult::done;
    }
    lzma_stream s = LZMA_STREAM_INIT;
    // The limit makes liblzma refuse a stream that needs more memory, which ends as unsupported
    // below rather than as damage.
    if (lzma_stream_decoder(&s, memoryAllowance(), 0) != LZMA_OK) return DecodeResult::unsupported;
    struct End {
      lzma_stream& s;
      ~End() { lzma_end(&s); }
    } end{s};
    for (;;) {
      if (next == filled && !ended && !refill()) return DecodeResult::damaged;
      s.next_in = in.data() + next;
      s.avail_in = filled - next;
      s.next_out = out.data();
      s.avail_out = out.size();
      // LZMA_FINISH tells liblzma that no more input will come, so it can report a cut-off stream
      // instead of waiting for the rest.
      const lzma_ret rc = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
      const std::size_t used = (filled - next) - s.avail_in;
      next += used;
      const std::size_t made = out.size() - s.avail_out;
      if (made > 0 && !writer(out.data(), made)) return DecodeResult::stopped;
      if (rc == LZMA_STREAM_END) {
        ++streamsDone;
        break;
      }
      if (rc == LZMA_OK) {
        if (ended && used == 0 && made == 0) return DecodeResult::damaged;
        continue;
      }
      if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_OPTIONS_ERROR)
        return DecodeResult::unsupported;
      // After a complete stream, data that starts with 0xFD but lacks the full magic is ignored
      // like other trailing bytes; at the start of the file it is damage.
      if (rc == LZMA_FORMAT_ERROR && streamsDone > 0) return DecodeResult::done;
      return DecodeResult::damaged;
    }
  }
}

// Repeats the methods of the switch in decode; a method added to one must be added to the other.
bool codecKnown(int method) {
  return method == 0 || method == 8 || method == 9 || method == 12 || method == 14 || method == 95;
}

// Only LZMA uses size, as its data may have no end marker; the other methods find their own end.
DecodeResult decode(int method, const Reader& reader, const Writer& writer, std::uint64_t size) {
  switch (method) {
    case 0:
      return copyStored(reader, writer);
    case 8:
      // A negative window means raw Deflate without header or checksum, so zlib verifies no CRC
      // here.
      return inflateStream(reader, writer, -15, false);
    case 9:
      return inflate64(reader, writer);
    case 12:
      return bzipStream(reader, writer, false);
    case 14:
      return lzmaZip(reader, writer, size);
    case 95:
      return unxz(reader, writer);
    default:
      return DecodeResult::unsupported;
  }
}

// 31 is the 15-bit window plus 16, which makes zlib accept gzip only and check each member's CRC
// and length.
DecodeResult gunzip(const Reader& reader, const Writer& writer) { return inflateStream(reader, writer, 31, true); }

DecodeResult bunzip(const Reader& reader, const Writer& writer) { return bzipStream(reader, writer, true); }

}  // namespace plimsa::unpack
