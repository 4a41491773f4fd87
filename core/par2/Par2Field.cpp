/*
 * Multiplies single field elements through log and exp tables, and whole buffers through tables
 * made for each factor. A buffer call either stays in the scalar loops here or goes to a vector
 * kernel with a prepared factor; words left over in the natural layout are finished here. For the
 * split layout, buffers go through toSplit, factors through prepare, then mulAddSplit does the
 * work and fromSplit restores the byte order. The state kept between calls is two function-local
 * statics, built on first use and only read afterwards.
 */
#include "core/par2/Par2Field.h"

#include <array>
#include <cstring>
#include <memory>

#include "core/par2/Par2FieldKernels.h"

namespace plimsa::Par2Field {

const Tables& tables() {
  static const std::unique_ptr<Tables> built = [] {
    auto t = std::make_unique<Tables>();
    std::uint32_t v = 1;
    // The powers of 2 reach each nonzero element once before repeating after 65535 steps. The
    // second copy in exp lets a sum of two logs, at most 65534 + 65534 = 131068, be used as an
    // index without a modulo.
    for (std::uint32_t i = 0; i < 65535; ++i) {
      t->exp[i] = static_cast<std::uint16_t>(v);
      t->exp[i + 65535] = static_cast<std::uint16_t>(v);
      t->log[v] = static_cast<std::uint16_t>(i);
      v <<= 1;
      // Bit 16 marks an overflow out of the field, and the XOR with the polynomial clears it:
      // 0x8000 doubles to 0x10000, which becomes 0x100B.
      if (v & 0x10000) v ^= 0x1100B;
    }
    t->log[0] = 0;
    return t;
  }();
  return *built;
}

std::uint16_t multiply(std::uint16_t a, std::uint16_t b) noexcept {
  // Zero has no logarithm. Its table entry is 0, the log of 1, so without this test it would
  // multiply as 1.
  if (a == 0 || b == 0) return 0;
  const auto& t = tables();
  return t.exp[static_cast<std::size_t>(t.log[a]) + t.log[b]];
}

std::uint16_t inverse(std::uint16_t a) noexcept {
  const auto& t = tables();
  // 2^65535 is 1, so the exponents of an element and its inverse add up to 65535. For a = 1 the
  // index is 65535 itself, which the second copy in exp answers with 1.
  return t.exp[65535 - t.log[a]];
}

std::uint16_t constantPower(std::uint16_t n, std::uint32_t e) noexcept {
  // Exponents count modulo 65535, so e = 65536 acts as e = 1.
  const std::uint64_t reduced = e % 65535;
  return tables().exp[(reduced * n) % 65535];
}

std::vector<std::uint16_t> constantExponents(std::size_t count) {
  std::vector<std::uint16_t> out;
  out.reserve(count);
  for (std::uint32_t n = 1; out.size() < count && n < 65536; ++n) {
    // 65535 = 3 * 5 * 17 * 257, so an n sharing one of these factors would give a constant whose
    // powers repeat early. The list starts 1, 2, 4, 7, 8, 11, 13, 14; below 65536 there are 32768
    // such n, and a larger count gets just those.
    if (n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0) out.push_back(static_cast<std::uint16_t>(n));
  }
  return out;
}

namespace {
// Doubling in the field: multiply by x.
constexpr std::uint16_t twice(std::uint16_t v) noexcept {
  return static_cast<std::uint16_t>((v << 1) ^ ((v & 0x8000) ? 0x100B : 0));
}
}  // namespace

void mulAddScalar(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor) noexcept {
  if (factor == 0 || count == 0) return;
  std::uint16_t low[256], high[256];
  low[0] = 0;
  std::uint16_t p = factor;
  for (unsigned d = 1; d < 256; d <<= 1) {
    // Multiplication distributes over XOR, so each pass doubles the filled part: with d = 4,
    // low[6] is low[2] ^ 4 * factor. After eight passes p is factor * 256, exactly where the high
    // table must start.
    for (unsigned j = 0; j < d; ++j) low[d + j] = static_cast<std::uint16_t>(low[j] ^ p);
    p = twice(p);
  }
  high[0] = 0;
  for (unsigned d = 1; d < 256; d <<= 1) {
    for (unsigned j = 0; j < d; ++j) high[d + j] = static_cast<std::uint16_t>(high[j] ^ p);
    p = twice(p);
  }
  std::size_t i = 0;
  // Four words travel in one 64-bit integer. Each product returns to the position its word came
  // from, so the host's byte order does not matter.
  for (; i + 4 <= count; i += 4) {
    std::uint64_t in, out;
    std::memcpy(&in, src + i, 8);
    std::memcpy(&out, dst + i, 8);
    std::uint64_t product = 0;
    for (int k = 0; k < 4; ++k) {
      const auto w = static_cast<std::uint16_t>(in >> (16 * k));
      product |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(low[w & 0xFF] ^ high[w >> 8])) << (16 * k);
    }
    out ^= product;
    std::memcpy(dst + i, &out, 8);
  }
  for (; i < count; ++i) dst[i] = static_cast<std::uint16_t>(dst[i] ^ low[src[i] & 0xFF] ^ high[src[i] >> 8]);
}

void prepare(Factor& factor, std::uint16_t value) noexcept {
  factor.value = value;
  std::uint16_t bits[16];  // value * 2^j
  std::uint16_t v = value;
  for (int j = 0; j < 16; ++j) {
    bits[j] = v;
    v = twice(v);
  }
  // Table p covers nibble p of the input word, and entry n combines the bits set in n. For p = 1,
  // n = 5 that is bits[4] ^ bits[6], the product of value and 0x50.
  for (int p = 0; p < 4; ++p) {
    for (unsigned n = 0; n < 16; ++n) {
      std::uint16_t product = 0;
      for (int b = 0; b < 4; ++b) {
        if (n & (1u << b)) product ^= bits[4 * p + b];
      }
      factor.nibbles[p][n] = static_cast<std::uint8_t>(product);
      factor.nibbles[4 + p][n] = static_cast<std::uint8_t>(product >> 8);
    }
  }
  // Matrix m maps the input byte (low when m is even-indexed below, high otherwise) to an
  // output byte; row i (output bit i) sits in byte 7 - i of the word.
  const auto matrix = [&bits](int inputShift, int outputShift) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
      std::uint8_t row = 0;
      for (int j = 0; j < 8; ++j) {
        // Input bit j contributes bits[inputShift + j], so an output bit is the parity of the
        // input bits its row selects. With value 1, affine[0] and affine[3] come out as identity
        // matrices and the other two as zero.
        if ((bits[inputShift + j] >> (outputShift + i)) & 1) row = static_cast<std::uint8_t>(row | (1u << j));
      }
      word |= static_cast<std::uint64_t>(row) << (8 * (7 - i));
    }
    return word;
  };
  factor.affine[0] = matrix(0, 0);  // low byte of the product from the low input byte
  factor.affine[1] = matrix(8, 0);  // ... from the high input byte
  factor.affine[2] = matrix(0, 8);  // high byte of the product from the low input byte
  factor.affine[3] = matrix(8, 8);
}

void toSplit(std::uint8_t* buffer, std::size_t bytes) noexcept {
  // False means the buffer was not touched, so the scalar loop can start from the original bytes.
  if (kernels::toSplitFast(buffer, bytes)) return;
  // The block is assembled aside because writing in place would overwrite bytes not yet read.
  std::uint8_t block[kSplitBlock];
  for (std::size_t at = 0; at + kSplitBlock <= bytes; at += kSplitBlock) {
    for (std::size_t i = 0; i < 64; ++i) {
      block[i] = buffer[at + 2 * i];
      block[64 + i] = buffer[at + 2 * i + 1];
    }
    std::memcpy(buffer + at, block, kSplitBlock);
  }
}

void fromSplit(std::uint8_t* buffer, std::size_t bytes) noexcept {
  if (kernels::fromSplitFast(buffer, bytes)) return;
  std::uint8_t block[kSplitBlock];
  for (std::size_t at = 0; at + kSplitBlock <= bytes; at += kSplitBlock) {
    for (std::size_t i = 0; i < 64; ++i) {
      block[2 * i] = buffer[at + i];
      block[2 * i + 1] = buffer[at + 64 + i];
    }
    std::memcpy(buffer + at, block, kSplitBlock);
  }
}

namespace {
void mulAddSplitScalar(std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                       std::size_t count, std::size_t bytes) noexcept {
  for (std::size_t k = 0; k < count; ++k) {
    const Factor& f = *factors[k];
    const std::uint8_t* src = sources[k];
    for (std::size_t at = 0; at + kSplitBlock <= bytes; at += kSplitBlock) {
      for (std::size_t i = 0; i < 64; ++i) {
        const std::uint8_t lo = src[at + i], hi = src[at + 64 + i];
        // Both input bytes affect both product bytes, so each output byte takes a lookup for all
        // four input nibbles.
        dst[at + i] ^= f.nibbles[0][lo & 15] ^ f.nibbles[1][lo >> 4] ^ f.nibbles[2][hi & 15] ^ f.nibbles[3][hi >> 4];
        dst[at + 64 + i] ^= f.nibbles[4][lo & 15] ^ f.nibbles[5][lo >> 4] ^ f.nibbles[6][hi & 15] ^ f.nibbles[7][hi >> 4];
      }
    }
  }
}
}  // namespace

bool kernelAvailable(Kernel kernel) noexcept { return kernels::available(kernel); }

Kernel bestKernel() noexcept {
  // One answer per cap level is worked out once, trying the kernels from fastest to slowest. The
  // cap itself is read on each call, so a changed cap simply selects another entry.
  static const auto byCap = [] {
    std::array<Kernel, 5> best{};
    for (std::size_t cap = 0; cap < best.size(); ++cap) {
      best[cap] = Kernel::scalar;
      for (const Kernel kernel : {Kernel::gfni, Kernel::avx512, Kernel::avx2, Kernel::ssse3}) {
        if (kernels::levelOf(kernel) <= static_cast<SimdLevel>(cap) && kernelAvailable(kernel)) {
          best[cap] = kernel;
          break;
        }
      }
    }
    return best;
  }();
  return byCap[static_cast<std::size_t>(simdCap())];
}

const char* kernelName(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::gfni: return "gfni";
    case Kernel::avx512: return "avx512";
    case Kernel::avx2: return "avx2";
    case Kernel::ssse3: return "ssse3";
    case Kernel::scalar: break;
  }
  return "scalar";
}

void mulAddWith(Kernel kernel, std::uint16_t* dst, const std::uint16_t* src, std::size_t count,
                std::uint16_t factor) noexcept {
  if (factor == 0 || count == 0) return;
  if (kernel == Kernel::scalar) return mulAddScalar(dst, src, count, factor);
  Factor prepared;
  prepare(prepared, factor);
  const std::size_t done = kernels::mulAddNatural(kernel, dst, src, count, prepared);
  // The last few words, fewer than one vector step.
  const auto& t = tables();
  // The factor is known to be nonzero here, so its log is meaningful. Zero source words are
  // skipped below because they have no log and add nothing.
  const std::size_t logFactor = t.log[factor];
  for (std::size_t i = done; i < count; ++i) {
    if (src[i] != 0) dst[i] = static_cast<std::uint16_t>(dst[i] ^ t.exp[logFactor + t.log[src[i]]]);
  }
}

void mulAdd(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor) noexcept {
  // Short rows do not pay for preparing a factor.
  if (count < 64) return mulAddScalar(dst, src, count, factor);
  mulAddWith(bestKernel(), dst, src, count, factor);
}

void mulAddSplit(Kernel kernel, std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                 std::size_t count, std::size_t bytes) noexcept {
  if (count == 0 || bytes == 0) return;
  if (kernel == Kernel::scalar) return mulAddSplitScalar(dst, sources, factors, count, bytes);
  kernels::mulAddSplit(kernel, dst, sources, factors, count, bytes);
}

}  // namespace plimsa::Par2Field
