// The column codings and codecs under the sub-block: LEB128 numbers, integer and byte-string
// columns, and every codec's decompression (whole and of a front) with a length claimed by the
// input.
#include <algorithm>
#include <optional>

#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/ColumnCoding.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  if (size < 4) return 0;
  // Four leading bytes steer the run: the operation, a count, and a claimed length with its high
  // byte first, so 1 and 2 claim 258 bytes. The two low bits of the operation pick the case, and
  // the bits above them a variant within it.
  const std::uint8_t op = data[0];
  const std::size_t count = data[1];
  const std::size_t claimed = static_cast<std::size_t>(data[2]) << 8 | data[3];
  const ByteView rest(data + 4, size - 4);
  try {
    switch (op % 4) {
      case 0: {
        std::size_t pos = 0;
        while (pos < rest.size()) {
          const std::size_t before = pos;
          Varint::read(rest, pos);
          // A 64-bit number at 7 bits a byte fills at most 10 bytes. Moving forward on every read
          // is also what ends this loop.
          require(pos > before && pos - before <= 10 && pos <= rest.size(), "a number takes 1 to 10 bytes");
        }
        break;
      }
      case 1: {
        const auto values = (op & 4) != 0 ? IntColumn::decodeDeltas(rest, count, -3) : IntColumn::decodeFromBase(rest, count, 5);
        require(values.size() == count, "exactly the count asked for");
        break;
      }
      case 2: {
        const auto ranges = ByteColumn::ranges(rest, count);
        require(ranges.size() == count, "exactly the count asked for");
        for (const auto& r : ranges) require(r.lower <= r.upper && r.upper <= rest.size(), "ranges inside the bytes");
        break;
      }
      case 3: {
        const auto codec = ColumnCodecs::fromRaw(static_cast<std::uint8_t>((op >> 2) % 8));
        if (!codec) break;
        // A front of the column, unpacked alone, is the first bytes of the whole where it unpacks.
        const std::size_t wanted = count * 97;
        std::optional<Bytes> front;
        try {
          Bytes out;
          ColumnCompression::decompressFront(rest, *codec, claimed, wanted, out);
          front = std::move(out);
        } catch (const ColumnError&) {
        }
        // If the whole column fails, this throws to the outer catch and the front is not judged.
        // If it unpacks, the front must have unpacked too.
        const Bytes raw = ColumnCompression::decompress(rest, *codec, claimed);
        require(raw.size() == claimed, "exactly the length recorded");
        require(front && *front == Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, raw.size()))),
                "the front is the column's first bytes");
        const auto packed = ColumnCompression::compress(raw, *codec);
        require(packed.bytes.size() <= raw.size(), "never stored larger than raw");
        // Unpacks with the codec that compress returned, which need not be the one asked for.
        require(ColumnCompression::decompress(packed.bytes, packed.codec, raw.size()) == raw, "compression round trip");
        break;
      }
    }
  } catch (const ColumnError&) {
  }
  return 0;
}
