// The vector block loop of the yEnc data decoder. YEncData.cpp includes this file once per
// instruction set, inside a `#pragma GCC target` region and a namespace that defines `Ops`
// (block width W, mask type, load, byte match, plain store, decode-and-compress store), so
// the same loop is compiled for every set without crossing a target boundary per block.
// No include guard on purpose; includes nothing.

inline void decodeBlocks(Cursor& c, const std::uint8_t* in, std::size_t n, std::uint8_t* out, bool nntp,
                         std::size_t stopAt) {
  using Mask = Ops::Mask;
  constexpr std::size_t W = Ops::W;
  constexpr Mask all = W == sizeof(Mask) * 8 ? ~Mask{0} : static_cast<Mask>((Mask{1} << W) - 1);
  // A block needs two bytes beyond it to look at the start of a line that begins there.
  constexpr std::size_t reach = W + 8;
  while (true) {
    if (stepDone(c, n, stopAt)) return;
    if (c.lineStart) {
      if (startLine(c, in, n, nntp)) return;
      continue;
    }
    if (n - c.i < reach) break;
    const std::uint8_t* block = in + c.i;
    // The stores and the per-block mask work hide the input stream from the hardware
    // prefetcher on large bodies; asking a kilobyte ahead keeps loads from memory off the
    // critical path.
    if (n - c.i > 1024) __builtin_prefetch(block + 1024);
    const auto v = Ops::load(block);
    const Mask eq = Ops::match(v, '='), cr = Ops::match(v, '\r'), lf = Ops::match(v, '\n');
    if (Ops::skipPlainBlocks && (eq | cr | lf) == 0 && !c.pending) {
      Ops::storePlain(out + c.o, v);
      c.i += W;
      c.o += W;
      continue;
    }
    // Line breaks: a new line that starts plainly (or with a stuffed full stop, which is
    // dropped) stays in the block; one that might be the trailer or starts with a carriage
    // return ends the block and goes through startLine. The usual case is checked on the
    // masks; line starts near the block's end, and risky ones, are looked at byte by byte.
    std::size_t cut = W;
    Mask drop = cr | lf;
    {
      const Mask starts = static_cast<Mask>(lf << 1) & all;
      const Mask dots = nntp ? starts & Ops::match(v, '.') : 0;
      const Mask first = (starts & ~dots) | static_cast<Mask>(dots << 1);
      const Mask eqY = eq & (Ops::match(v, 'y') >> 1);
      constexpr Mask nearEnd = static_cast<Mask>(Mask{7} << (W - 3));
      if ((lf & nearEnd) == 0 && (first & (cr | eqY)) == 0) {
        drop |= dots;
      } else {
        for (Mask m = lf; m != 0; m &= m - 1) {
          const std::size_t s = static_cast<std::size_t>(__builtin_ctzll(m)) + 1;
          if (s == W) {
            c.lineStart = true;
            break;
          }
          std::size_t q = s;
          if (nntp && block[q] == '.') ++q;
          if (block[q] == '\r' || (block[q] == '=' && block[q + 1] == 'y')) {
            cut = s;
            c.lineStart = true;
            break;
          }
          if (q != s) drop |= Mask{1} << s;
        }
      }
    }
    const Mask valid = cut == W ? all : static_cast<Mask>((Mask{1} << cut) - 1);
    const Mask keepable = valid & ~drop;
    const Mask eqs = eq & valid;
    // Escapes. Usually each "=" takes the very next byte, a plain one: that is a shift.
    Mask escaped = static_cast<Mask>(eqs << 1) | Mask{c.pending};
    Mask escapers = eqs;
    if ((escaped & (eqs | ~keepable)) == 0) {
      c.pending = W == sizeof(Mask) * 8 && (eqs >> (W - 1)) != 0;
    } else {
      // In order: each "=" marks the next keepable byte, which is then no escape itself.
      Mask escapes = eqs & keepable;
      escaped = 0;
      escapers = 0;
      if (c.pending && keepable != 0) {
        const Mask lowest = keepable & (0 - keepable);
        escaped |= lowest;
        escapes &= ~lowest;
        c.pending = false;
      }
      while (escapes != 0) {
        const Mask bit = escapes & (0 - escapes);
        escapers |= bit;
        escapes &= ~bit;
        const Mask after = keepable & ~static_cast<Mask>(bit | (bit - 1));
        if (after == 0) {
          c.pending = true;
          break;
        }
        const Mask target = after & (0 - after);
        escaped |= target;
        escapes &= ~target;
      }
    }
    c.o += Ops::storeDecoded(out + c.o, v, escaped, keepable & ~escapers);
    c.i += cut;
  }
  scalarRun(c, in, n, out, nntp, n);
}
