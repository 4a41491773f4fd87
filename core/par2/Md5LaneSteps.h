// The block loop of the MD5 lanes on plain vector registers. Md5Lanes.cpp includes this file
// once per instruction set, inside a target region and a namespace that defines `V` (a
// vector of 32-bit words, one lane each), `kWidth` (its lanes) and `loadWords(rows, offset,
// m)`, which puts word w of the 64-byte block at rows[i] + offset into lane i of m[w]. The
// steps are the scalar ones on whole registers; N chains of kWidth lanes are interleaved so
// that one chain's latency hides behind the other's work. One chain is bound by its dependent
// operations, 348 a block (6 a step in the first and last rounds, 5 in the others, 4 where
// the rotation is a byte shuffle): the words, their transposes and the additive constants
// are off it, so where vector operations take two cycles a block of eight lanes takes about
// 700, whatever else the loop does. A plain chain runs a block in about 290 there, and the
// scalar units are idle beside a vector chain: so up to two lanes more than the registers
// hold, or two of theirs, go in plain registers beside them, two blocks for each of the
// vector's one (advanceHybrid below), eight lanes advancing as ten.
// No include guard on purpose; includes nothing.

using Md5Lanes::pin;
[[gnu::always_inline]] inline void pin(V& word) noexcept { asm("" : "+x"(word)); }

template <int Step>
[[gnu::always_inline]] inline void laneStep(V& a, V& b, V& c, V& d, const V* m) noexcept {
  constexpr int round = Step / 16;
  constexpr int shift = kMd5Shift[round][Step % 4];
  V sum = a + m[md5WordOf(Step)] + kMd5Add[Step];
  if constexpr (round == 1) sum += c & ~d;
  pin(sum);  // off the chain, as in the scalar step
  if constexpr (round == 0)
    sum += d ^ (b & (c ^ d));
  else if constexpr (round == 1)
    sum += b & d;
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

// The states of `count` lanes into N registers' lanes (word w of lane i in lane i % kWidth
// of v[i / kWidth][w], zero beyond `count`), and back.
template <std::size_t N>
void loadStates(State* const* states, std::size_t count, V (&v)[N][4]) noexcept {
  alignas(64) std::uint32_t words[4][N * kWidth] = {};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < 4; ++w) words[w][i] = (*states[i])[w];
  }
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t w = 0; w < 4; ++w) std::memcpy(&v[n][w], &words[w][n * kWidth], sizeof(V));
  }
}

template <std::size_t N>
void storeStates(const V (&v)[N][4], State* const* states, std::size_t count) noexcept {
  alignas(64) std::uint32_t words[4][N * kWidth];
  for (std::size_t n = 0; n < N; ++n) {
    for (std::size_t w = 0; w < 4; ++w) std::memcpy(&words[w][n * kWidth], &v[n][w], sizeof(V));
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < 4; ++w) (*states[i])[w] = words[w][i];
  }
}

// Advances `count` (at most N * kWidth) lanes; lanes beyond `count` read the first lane's
// bytes and their results are dropped.
template <std::size_t N>
void advanceLanes(State* const* states, const std::uint8_t* const* data, std::size_t count,
                  std::size_t blocks) noexcept {
  constexpr std::size_t lanes = N * kWidth;
  V v[N][4];
  loadStates(states, count, v);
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
  storeStates(v, states, count);
}

// ---- Lanes in plain registers beside the vector ones. A vector chain leaves the scalar
// units idle, and where vector operations take two cycles a plain chain runs two blocks in
// the time a vector chain runs one; so while the registers' lanes advance a block, S lanes
// held in plain registers advance two. Each vector step is followed by two steps of each
// plain chain, so that the processor sees both chains' work side by side.

// The plain chains' work, one fold over their indexes I..., so that every index is a constant
// and their words stay in registers.
template <int Step, std::size_t S, std::size_t... I>
[[gnu::always_inline]] inline void plainStep(std::uint32_t (&s)[S][4], const std::uint8_t* const* rows, std::size_t at,
                                             std::index_sequence<I...>) noexcept {
  (md5ScalarStep<Step>(s[I][0], s[I][1], s[I][2], s[I][3], BlockWords{rows[I] + at}), ...);
}

template <std::size_t S, std::size_t... I>
[[gnu::always_inline]] inline void plainAdd(std::uint32_t (&s)[S][4], const std::uint32_t (&start)[S][4],
                                            std::index_sequence<I...>) noexcept {
  ((s[I][0] += start[I][0], s[I][1] += start[I][1], s[I][2] += start[I][2], s[I][3] += start[I][3]), ...);
}

// The chains' newest words as of this point of the code: each step's work stays between
// its neighbours'.

template <std::size_t N, std::size_t S, std::size_t... I, std::size_t... P>
[[gnu::always_inline]] inline void tieSteps(V (&v)[N][4], std::uint32_t (&s)[S][4], std::index_sequence<I...>,
                                            std::index_sequence<P...>) noexcept {
  (pin(v[I][1]), ...);
  (pin(s[P][1]), ...);
}

template <int J, std::size_t N, std::size_t S>
[[gnu::always_inline]] inline void besideStep(V (&v)[N][4], const V (&m)[N][16], std::uint32_t (&s)[S][4],
                                              std::uint32_t (&start)[S][4], const std::uint8_t* const* rows) noexcept {
  constexpr auto plain = std::make_index_sequence<S>{};
  laneStepAll<N, J>(v, m);
  if constexpr (J == 32) {  // the plain chains' first block is done
    plainAdd(s, start, plain);
    std::memcpy(start, s, sizeof s);
  }
  constexpr std::size_t at = J / 32 * kBlock;  // steps 2J and 2J + 1 of the plain chains' two blocks
  plainStep<(2 * J) % 64>(s, rows, at, plain);
  plainStep<(2 * J + 1) % 64>(s, rows, at, plain);
  // Holds the order: left to itself a compiler may put all of one chain's steps before the
  // other's, which the processor cannot then overlap. The statement emits no instruction.
  tieSteps(v, s, std::make_index_sequence<N>{}, plain);
}

template <std::size_t N, std::size_t S, int... J>
[[gnu::always_inline]] inline void besideSteps(V (&v)[N][4], const V (&m)[N][16], std::uint32_t (&s)[S][4],
                                               std::uint32_t (&start)[S][4], const std::uint8_t* const* rows,
                                               std::integer_sequence<int, J...>) noexcept {
  (besideStep<J, N, S>(v, m, s, start, rows), ...);
}

// Advances `count` (1 to N * kWidth) lanes by `blocks` blocks in the registers' lanes and S
// more lanes, plainStates and plainData, by 2 * blocks in plain registers beside them.
template <std::size_t N, std::size_t S>
void advanceBeside(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   State* const* plainStates, const std::uint8_t* const* plainData, std::size_t blocks) noexcept {
  constexpr std::size_t lanes = N * kWidth;
  V v[N][4];
  loadStates(states, count, v);
  const std::uint8_t* from[lanes];
  for (std::size_t i = 0; i < lanes; ++i) from[i] = data[i < count ? i : 0];
  std::uint32_t s[S][4];
  const std::uint8_t* rows[S];
  for (std::size_t i = 0; i < S; ++i) {
    std::memcpy(s[i], plainStates[i]->data(), sizeof s[i]);
    rows[i] = plainData[i];
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    V m[N][16];
    for (std::size_t n = 0; n < N; ++n) loadWords(from + n * kWidth, k * kBlock, m[n]);
    V vStart[N][4];
    std::memcpy(vStart, v, sizeof v);
    std::uint32_t start[S][4];
    std::memcpy(start, s, sizeof s);
    besideSteps<N, S>(v, m, s, start, rows, std::make_integer_sequence<int, 64>{});
    for (std::size_t n = 0; n < N; ++n) {
      for (std::size_t w = 0; w < 4; ++w) v[n][w] += vStart[n][w];
    }
    plainAdd(s, start, std::make_index_sequence<S>{});
    for (std::size_t i = 0; i < S; ++i) rows[i] += 2 * kBlock;
  }
  storeStates(v, states, count);
  for (std::size_t i = 0; i < S; ++i) std::memcpy(plainStates[i]->data(), s[i], sizeof s[i]);
}

// The number of phases in which advanceHybrid<N, S> advances `count` lanes by `blocks`
// blocks: each lane advances by (count + S) * phase blocks over them (zero when too few
// blocks, or lanes, to fill them).
template <std::size_t N, std::size_t S>
constexpr std::size_t hybridPhase(std::size_t count, std::size_t blocks) noexcept {
  return count > S && count <= N * kWidth + S ? blocks / (count + S) : 0;
}

// Advances `count` lanes by hybridPhase() * (count + S) blocks, S of them at a time in plain
// registers beside the others in the registers' lanes, and returns those blocks; at[i] is
// then where lane i goes on. In phase g (of count) lanes g to g + S - 1, modulo count, are
// the plain ones; each lane is plain in S phases, so all advance alike.
template <std::size_t N, std::size_t S>
std::size_t advanceHybrid(State* const* states, const std::uint8_t* const* data, std::size_t count,
                          std::size_t blocks, const std::uint8_t** at) noexcept {
  constexpr std::size_t most = N * kWidth + S;
  const std::size_t phase = hybridPhase<N, S>(count, blocks);
  for (std::size_t i = 0; i < count; ++i) at[i] = data[i];
  if (phase == 0) return 0;
  for (std::size_t g = 0; g < count; ++g) {
    State* laneStates[most];
    const std::uint8_t* laneData[most];
    State* plainStates[S];
    const std::uint8_t* plainData[S];
    std::size_t lanes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (const std::size_t p = (i + count - g) % count; p < S) {  // i is g + p
        plainStates[p] = states[i];
        plainData[p] = at[i];
        at[i] += 2 * phase * kBlock;
      } else {
        laneStates[lanes] = states[i];
        laneData[lanes++] = at[i];
        at[i] += phase * kBlock;
      }
    }
    advanceBeside<N, S>(laneStates, laneData, lanes, plainStates, plainData, phase);
  }
  return (count + S) * phase;
}
