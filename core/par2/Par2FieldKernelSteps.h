// The loops of the PAR2 field kernels, written once over an `Ops` type and included inside
// each instruction set's namespace, so they are compiled with that set's target attribute.
// No include guard: included once per kernel.

// Natural layout: W bytes per vector; a step takes two vectors (W words).
template <class Ops>
std::size_t naturalSteps(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, const Factor& f) {
  using V = typename Ops::V;
  constexpr std::size_t W = Ops::W;
  const auto tables = Ops::tables(f);
  const V deinterleave = Ops::broadcast16(kDeinterleave);
  const V interleave = Ops::broadcast16(kInterleave);
  std::size_t i = 0;
  for (; i + W <= count; i += W) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(src + i);
    auto* out = reinterpret_cast<std::uint8_t*>(dst + i);
    const V a = Ops::shuffle(Ops::load(in), deinterleave);
    const V b = Ops::shuffle(Ops::load(in + W), deinterleave);
    V pl, ph;
    Ops::mul(tables, Ops::unpacklo64(a, b), Ops::unpackhi64(a, b), pl, ph);
    const V r0 = Ops::shuffle(Ops::unpacklo64(pl, ph), interleave);
    const V r1 = Ops::shuffle(Ops::unpackhi64(pl, ph), interleave);
    Ops::store(out, Ops::xor_(Ops::load(out), r0));
    Ops::store(out + W, Ops::xor_(Ops::load(out + W), r1));
  }
  return i;
}

// Split layout, G sources at a time so the destination is loaded and stored once per group.
template <class Ops, std::size_t G>
void splitGroup(std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                std::size_t bytes) {
  using V = typename Ops::V;
  constexpr std::size_t W = Ops::W;
  typename Ops::Tables tables[G];
  for (std::size_t g = 0; g < G; ++g) tables[g] = Ops::tables(*factors[g]);
  for (std::size_t at = 0; at < bytes; at += kSplitBlock) {
    for (std::size_t j = 0; j < 64; j += W) {
      V lo = Ops::load(dst + at + j);
      V hi = Ops::load(dst + at + 64 + j);
      for (std::size_t g = 0; g < G; ++g) {
        V pl, ph;
        Ops::mul(tables[g], Ops::load(sources[g] + at + j), Ops::load(sources[g] + at + 64 + j), pl, ph);
        lo = Ops::xor_(lo, pl);
        hi = Ops::xor_(hi, ph);
      }
      Ops::store(dst + at + j, lo);
      Ops::store(dst + at + 64 + j, hi);
    }
  }
}

template <class Ops>
void split(std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors, std::size_t count,
           std::size_t bytes) {
  constexpr std::size_t G = Ops::group;
  std::size_t k = 0;
  for (; k + G <= count; k += G) splitGroup<Ops, G>(dst, sources + k, factors + k, bytes);
  for (; k < count; ++k) splitGroup<Ops, 1>(dst, sources + k, factors + k, bytes);
}

std::size_t natural(std::uint16_t* d, const std::uint16_t* s, std::size_t n, const Factor& f) {
  return naturalSteps<Ops>(d, s, n, f);
}
void splitAll(std::uint8_t* d, const std::uint8_t* const* s, const Factor* const* f, std::size_t n, std::size_t b) {
  split<Ops>(d, s, f, n, b);
}
