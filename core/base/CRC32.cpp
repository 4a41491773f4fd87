#include "core/base/CRC32.h"

#include <immintrin.h>

#include <cstring>

#include "core/base/SimdLevel.h"

namespace plimsa::CRC32 {
namespace {

constexpr std::uint32_t kReflected = 0xEDB88320u;

constexpr Tables buildTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v >> 1) ^ ((v & 1u) ? kReflected : 0u);
    t[0][i] = v;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}

// Built at compile time, so "once, thread-safely" holds trivially and no start-up cost.
constexpr Tables kTables = buildTables();

std::uint32_t load32(const std::uint8_t* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;  // little-endian host
}

void updatePortable(std::uint32_t& value, const std::uint8_t* p, std::size_t n) noexcept {
  const Tables& t = kTables;
  std::uint32_t v = value;
  while (n >= 8) {
    const std::uint32_t w = v ^ load32(p);
    v = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][w >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) v = t[0][(v ^ *p++) & 0xFF] ^ (v >> 8);
  value = v;
}

// Folding constants. A 128-bit register loaded little-endian from the input holds the
// polynomial whose bit k is the coefficient of x^(127-k); a carry-less product of two
// 64-bit halves then carries one extra factor x. Folding a register forward by D bits
// multiplies its high-degree half (the low qword) by x^(D+63) and its low-degree half by
// x^(D-1), both reduced modulo the polynomial and stored with x^d at bit 63-d.
constexpr std::uint64_t xPowerModP(unsigned n) {
  std::uint64_t r = 1;  // normal (unreflected) form, bit d = coefficient of x^d
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  return r;
}
constexpr std::uint64_t asOperand(std::uint64_t normal) {
  std::uint64_t out = 0;
  for (unsigned d = 0; d < 32; ++d)
    if (normal & (1ull << d)) out |= 1ull << (63 - d);
  return out;
}
struct Fold {
  std::uint64_t high, low;  // multipliers of the low and the high qword
};
constexpr Fold foldBy(unsigned bits) { return {asOperand(xPowerModP(bits + 63)), asOperand(xPowerModP(bits - 1))}; }

constexpr Fold kFold128 = foldBy(128);
constexpr Fold kFold256 = foldBy(256);
constexpr Fold kFold512 = foldBy(512);
constexpr Fold kFold2048 = foldBy(2048);
constexpr Fold kFold4096 = foldBy(4096);

// The register holds what remains to be reduced: running the 16 bytes through the table
// from a zero register gives the CRC register of everything folded so far.
std::uint32_t reduce128(__m128i x) noexcept {
  alignas(16) std::uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
  std::uint32_t v = 0;
  updatePortable(v, bytes, 16);
  return v;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
  const __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i b = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

inline __m128i load128(const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

__attribute__((target("pclmul,sse4.1"))) inline __m128i constants(Fold f) {
  return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

// Folds 16-byte blocks into one register, then reduces it and finishes with the table.
__attribute__((target("pclmul,sse4.1"))) void finish128(std::uint32_t& value, __m128i x, const std::uint8_t* p,
                                                        std::size_t n) noexcept {
  const __m128i k = constants(kFold128);
  while (n >= 16) {
    x = fold128(x, k, load128(p));
    p += 16;
    n -= 16;
  }
  value = reduce128(x);
  updatePortable(value, p, n);
}

__attribute__((target("pclmul,sse4.1"))) void updatePclmul(std::uint32_t& value, const std::uint8_t* p,
                                                           std::size_t n) noexcept {
  if (n < 64) return updatePortable(value, p, n);
  // The running register enters as a prefix XORed onto the first four bytes.
  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i k4 = constants(kFold512);
  while (n >= 64) {
    x0 = fold128(x0, k4, load128(p));
    x1 = fold128(x1, k4, load128(p + 16));
    x2 = fold128(x2, k4, load128(p + 32));
    x3 = fold128(x3, k4, load128(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k1 = constants(kFold128);
  x1 = fold128(x0, k1, x1);
  x2 = fold128(x1, k1, x2);
  x3 = fold128(x2, k1, x3);
  finish128(value, x3, p, n);
}

// The same folding on 256-bit registers, for processors with VPCLMULQDQ and AVX2 but no
// AVX-512 (AMD Zen 3, Intel's client cores since Alder Lake): twice the bytes a multiply.
#define PLIMSA_VPCLMUL256_TARGET __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

PLIMSA_VPCLMUL256_TARGET inline __m256i load256(const std::uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}
PLIMSA_VPCLMUL256_TARGET inline __m256i broadcast256(Fold f) {
  const auto h = static_cast<long long>(f.high), l = static_cast<long long>(f.low);
  return _mm256_set_epi64x(l, h, l, h);
}

PLIMSA_VPCLMUL256_TARGET inline __m256i fold256(__m256i x, __m256i k, __m256i next) {
  const __m256i a = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i b = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(a, b), next);
}

PLIMSA_VPCLMUL256_TARGET void updateVpclmul256(std::uint32_t& value, const std::uint8_t* p, std::size_t n) noexcept {
  if (n < 256) return updatePclmul(value, p, n);
  // Eight independent 32-byte lanes keep the multiplier busy through its latency.
  __m256i y[8];
  for (int i = 0; i < 8; ++i) y[i] = load256(p + 32 * i);
  y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(value))));
  p += 256;
  n -= 256;
  const __m256i k8 = broadcast256(kFold2048);
  while (n >= 256) {
    for (int i = 0; i < 8; ++i) y[i] = fold256(y[i], k8, load256(p + 32 * i));
    p += 256;
    n -= 256;
  }
  const __m256i k1 = broadcast256(kFold256);
  __m256i acc = y[0];
  for (int i = 1; i < 8; ++i) acc = fold256(acc, k1, y[i]);
  while (n >= 32) {
    acc = fold256(acc, k1, load256(p));
    p += 32;
    n -= 32;
  }
  const __m128i x = fold128(_mm256_castsi256_si128(acc), constants(kFold128), _mm256_extracti128_si256(acc, 1));
  finish128(value, x, p, n);
}

#define PLIMSA_VPCLMUL_TARGET __attribute__((target("pclmul,sse4.1,avx2,avx512f,avx512bw,avx512vl,vpclmulqdq")))

PLIMSA_VPCLMUL_TARGET inline __m512i load(const std::uint8_t* q) { return _mm512_loadu_si512(q); }
PLIMSA_VPCLMUL_TARGET inline __m512i broadcast(Fold f) {
  const auto h = static_cast<long long>(f.high), l = static_cast<long long>(f.low);
  return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

PLIMSA_VPCLMUL_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  const __m512i a = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i b = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(a, b, next, 0x96);  // a ^ b ^ next
}

PLIMSA_VPCLMUL_TARGET void updateVpclmul(std::uint32_t& value, const std::uint8_t* p, std::size_t n) noexcept {
  if (n < 512) return updatePclmul(value, p, n);
  // Eight independent 64-byte lanes keep the multiplier busy through its latency.
  __m512i z[8];
  for (int i = 0; i < 8; ++i) z[i] = load(p + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(value))));
  p += 512;
  n -= 512;
  const __m512i k32 = broadcast(kFold4096);
  while (n >= 512) {
    for (int i = 0; i < 8; ++i) z[i] = fold512(z[i], k32, load(p + 64 * i));
    p += 512;
    n -= 512;
  }
  const __m512i k4 = broadcast(kFold512);
  __m512i z3 = z[0];
  for (int i = 1; i < 8; ++i) z3 = fold512(z3, k4, z[i]);
  while (n >= 64) {
    z3 = fold512(z3, k4, load(p));
    p += 64;
    n -= 64;
  }
  const __m128i k1 = constants(kFold128);
  alignas(64) std::uint8_t lanes[64];
  _mm512_store_si512(lanes, z3);
  __m128i x = load128(lanes);
  x = fold128(x, k1, load128(lanes + 16));
  x = fold128(x, k1, load128(lanes + 32));
  x = fold128(x, k1, load128(lanes + 48));
  finish128(value, x, p, n);
}

bool hasPclmul() noexcept {
  __builtin_cpu_init();  // may run before libgcc's own constructor when called during start-up
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
bool hasVpclmul256() noexcept {
  return hasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}
bool hasVpclmul512() noexcept {
  return hasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vpclmulqdq");
}

using UpdateFn = void (*)(std::uint32_t&, const std::uint8_t*, std::size_t) noexcept;

UpdateFn kernelFunction(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::vpclmul512: return updateVpclmul;
    case Kernel::vpclmul256: return updateVpclmul256;
    case Kernel::pclmul: return updatePclmul;
    case Kernel::portable: break;
  }
  return updatePortable;
}

SimdLevel levelOf(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::vpclmul512: return SimdLevel::avx512;
    case Kernel::vpclmul256: return SimdLevel::avx2;
    case Kernel::pclmul: return SimdLevel::sse4;
    case Kernel::portable: break;
  }
  return SimdLevel::portable;
}

Kernel bestUnder(SimdLevel cap) noexcept {
  for (const Kernel kernel : {Kernel::vpclmul512, Kernel::vpclmul256, Kernel::pclmul}) {
    if (levelOf(kernel) <= cap && kernelAvailable(kernel)) return kernel;
  }
  return Kernel::portable;
}

// The best kernel under each cap, worked out once.
UpdateFn bestFunction() noexcept {
  static const auto byCap = [] {
    std::array<UpdateFn, 5> fns{};
    for (std::size_t cap = 0; cap < fns.size(); ++cap)
      fns[cap] = kernelFunction(bestUnder(static_cast<SimdLevel>(cap)));
    return fns;
  }();
  return byCap[static_cast<std::size_t>(simdCap())];
}

}  // namespace

const Tables& tables() { return kTables; }

bool kernelAvailable(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::vpclmul512: return hasVpclmul512();
    case Kernel::vpclmul256: return hasVpclmul256();
    case Kernel::pclmul: return hasPclmul();
    case Kernel::portable: break;
  }
  return true;
}

Kernel bestKernel() noexcept { return bestUnder(simdCap()); }

const char* kernelName(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::vpclmul512: return "vpclmul512";
    case Kernel::vpclmul256: return "vpclmul256";
    case Kernel::pclmul: return "pclmul";
    case Kernel::portable: break;
  }
  return "portable";
}

void update(const Tables&, std::uint32_t& value, std::span<const std::uint8_t> bytes) noexcept {
  bestFunction()(value, bytes.data(), bytes.size());
}

void updateWith(Kernel kernel, std::uint32_t& value, std::span<const std::uint8_t> bytes) noexcept {
  kernelFunction(kernel)(value, bytes.data(), bytes.size());
}

std::uint32_t checksumRaw(const void* data, std::size_t count, std::uint32_t seed) noexcept {
  std::uint32_t value = seed ^ 0xFFFFFFFFu;
  if (count != 0) bestFunction()(value, static_cast<const std::uint8_t*>(data), count);
  return value ^ 0xFFFFFFFFu;
}

}  // namespace plimsa::CRC32
