// The block loop of the MD5 lanes on plain vector registers. Md5Lanes.cpp includes this file
// once per instruction set, inside a target region and a namespace that defines `V` (a
// vector of 32-bit words, one lane each), `kWidth` (its lanes) and `loadWords(rows, offset,
// m)`, which puts word w of the 64-byte block at rows[i] + offset into lane i of m[w]. The
// steps are the scalar ones on whole registers; N chains of kWidth lanes are interleaved so
// that one chain's latency hides behind the other's work. One chain is bound by its dependent
// operations, 348 a block (6 a step in the first and last rounds, 5 in the others, 4 where
// the rotation is a byte shuffle): the words, their transposes and the additive constants
// are off it, so where vector operations take two cycles a block of eight lanes takes about
// 700, whatever else the loop does.
// No include guard on purpose; includes nothing.

template <int Step>
[[gnu::always_inline]] inline void laneStep(V& a, V& b, V& c, V& d, const V* m) noexcept {
  constexpr int round = Step / 16;
  constexpr int shift = kMd5Shift[round][Step % 4];
  V sum = a + m[md5WordOf(Step)] + kMd5Add[Step];
  if constexpr (round == 0)
    sum += d ^ (b & (c ^ d));
  else if constexpr (round == 1)
    sum = (sum + (c & ~d)) + (b & d);
  else if constexpr (round == 2)
    sum += b ^ c ^ d;
  else
    sum += c ^ (b | ~d);
  a = d;
  d = c;
  c = b;
  b = b + ((sum << shift) | (sum >> (32 - shift)));
}

template <std::size_t N, int Step>
[[gnu::always_inline]] inline void laneStepAll(V (&v)[N][4], const V (&m)[N][16]) noexcept {
  for (std::size_t i = 0; i < N; ++i) laneStep<Step>(v[i][0], v[i][1], v[i][2], v[i][3], m[i]);
}

template <std::size_t N, int... Steps>
[[gnu::always_inline]] inline void laneSteps(V (&v)[N][4], const V (&m)[N][16],
                                             std::integer_sequence<int, Steps...>) noexcept {
  (laneStepAll<N, Steps>(v, m), ...);
}

// Advances `count` (at most N * kWidth) lanes; lanes beyond `count` read the first lane's
// bytes and their results are dropped.
template <std::size_t N>
void advanceLanes(State* const* states, const std::uint8_t* const* data, std::size_t count,
                  std::size_t blocks) noexcept {
  constexpr std::size_t lanes = N * kWidth;
  alignas(64) std::uint32_t words[4][lanes] = {};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < 4; ++w) words[w][i] = (*states[i])[w];
  }
  V v[N][4];
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t w = 0; w < 4; ++w) std::memcpy(&v[n][w], &words[w][n * kWidth], sizeof(V));
  }
  const std::uint8_t* from[lanes];
  for (std::size_t i = 0; i < lanes; ++i) from[i] = data[i < count ? i : 0];
  for (std::size_t k = 0; k < blocks; ++k) {
    V m[N][16];
    for (std::size_t n = 0; n < N; ++n) loadWords(from + n * kWidth, k * kBlock, m[n]);
    V start[N][4];
    std::memcpy(start, v, sizeof v);
    laneSteps<N>(v, m, std::make_integer_sequence<int, 64>{});
    for (std::size_t n = 0; n < N; ++n) {
      for (std::size_t w = 0; w < 4; ++w) v[n][w] += start[n][w];
    }
  }
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t w = 0; w < 4; ++w) std::memcpy(&words[w][n * kWidth], &v[n][w], sizeof(V));
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < 4; ++w) (*states[i])[w] = words[w][i];
  }
}
