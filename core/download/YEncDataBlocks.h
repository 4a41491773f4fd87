// The vector block loop of the yEnc data decoder. YEncData.cpp includes this file once per
// instruction set, inside a `#pragma GCC target` region and a namespace that defines `Ops`
// (block width W, mask type, load, byte match, plain store, decode-and-compress store), so
// the same loop is compiled for every set without crossing a target boundary per block.
// No include guard on purpose; includes nothing.

inline void decodeBlocks(Cursor& c, const std::uint8_t* in, std::size_t n, std::uint8_t* out, bool nntp) {
  using Mask = Ops::Mask;
  constexpr std::size_t W = Ops::W;
  constexpr Mask all = W == sizeof(Mask) * 8 ? ~Mask{0} : static_cast<Mask>((Mask{1} << W) - 1);
  // A block needs two bytes beyond it to look at the start of a line that begins there.
  constexpr std::size_t reach = W + 8;
  while (true) {
    if (c.lineStart) {
      if (startLine(c, in, n, nntp)) return;
      continue;
    }
    if (n - c.i < reach) break;
    const std::uint8_t* block = in + c.i;
    const auto v = Ops::load(block);
    const Mask eq = Ops::match(v, '='), cr = Ops::match(v, '\r'), lf = Ops::match(v, '\n');
    if ((eq | cr | lf) == 0 && !c.pending) {
      Ops::storePlain(out + c.o, v);
      c.i += W;
      c.o += W;
      continue;
    }
    // Line breaks: a new line that starts plainly (or with a stuffed full stop, which is
    // dropped) stays in the block; one that might be the trailer or starts with a carriage
    // return ends the block and goes through startLine.
    std::size_t cut = W;
    Mask drop = cr | lf;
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
    const Mask valid = cut == W ? all : static_cast<Mask>((Mask{1} << cut) - 1);
    const Mask keepable = valid & ~drop;
    // Escapes, in order: each "=" marks the next keepable byte, which is then no escape itself.
    Mask escapes = eq & keepable, escaped = 0, escapers = 0;
    if (c.pending && keepable != 0) {
      const Mask first = keepable & (0 - keepable);
      escaped |= first;
      escapes &= ~first;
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
    c.o += Ops::storeDecoded(out + c.o, v, escaped, keepable & ~escapers);
    c.i += cut;
  }
  scalarRun(c, in, n, out, nntp);
}
