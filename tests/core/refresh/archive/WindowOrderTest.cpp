// The archive ingest links a lane's windows in the order they were handed out, whatever the
// order they land in: the posts of one poster whose set key comes back every few dozen posts
// form the very sets, with the very totals and row links, that windows landing in order
// give, while windows landed early wait unstaged; a window given up lets those after it go.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/WindowOrder.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"

namespace plimsa::window_order {
namespace {

constexpr const char* kOwnGroup = "alt.binaries.test";
constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr auto kAccepted = ArchiveStore::WindowState::accepted;
constexpr std::int64_t kTotal = 20000;
constexpr std::int64_t kWindow = 1000;
constexpr std::size_t kWindows = kTotal / kWindow;

// Posts of one to five files of two parts each; the poster comes back every seven posts, so
// a set key comes back every 35 posts, and many posts straddle a window's edge.
std::vector<std::string> postLines() {
  std::vector<std::string> lines;
  for (std::int64_t post = 1; static_cast<std::int64_t>(lines.size()) < kTotal; ++post) {
    const int files = 1 + static_cast<int>(post % 5);
    for (int f = 1; f <= files && static_cast<std::int64_t>(lines.size()) < kTotal; ++f) {
      for (int part = 1; part <= 2 && static_cast<std::int64_t>(lines.size()) < kTotal; ++part) {
        const std::int64_t n = static_cast<std::int64_t>(lines.size()) + 1;
        const std::string name = "Holiday." + testsupport::Synthetic::letters(post) + ".Pictures";
        const std::string subject = "[" + std::to_string(f) + "/" + std::to_string(files) + "] - \"" + name +
                                    ".part" + std::to_string(f) + ".rar\" yEnc (" + std::to_string(part) + "/2)";
        const auto line = testsupport::Synthetic::overviewLine(
            n, asBytes(subject), asBytes("Poster " + std::to_string(post % 7) + " <poster@memory.invalid>"),
            1'700'000'000 + n / 10, "<" + std::to_string(n) + "@m>", 1000, "");
        lines.emplace_back(line.begin(), line.end());
      }
    }
  }
  return lines;
}

LineBatch windowBatch(const std::vector<std::string>& lines, std::size_t window) {
  LineBatch batch;
  for (std::size_t i = window * kWindow; i < (window + 1) * kWindow; ++i) batch.appendLine(asBytes(lines[i]));
  return batch;
}

std::int64_t lo(std::size_t window) { return static_cast<std::int64_t>(window) * kWindow + 1; }
std::int64_t hi(std::size_t window) { return static_cast<std::int64_t>(window + 1) * kWindow; }

// Everything the ingest left: every staged row, every set's totals, and its counts.
struct Outcome {
  std::vector<ArchiveRow> rows;
  std::vector<ArchiveStore::SetAggregate> sets;
  ArchiveIngestCounts counts;
};

Outcome outcomeOf(ArchiveStore& store, ArchiveIngest& ingest) {
  ingest.flushSets();
  Outcome out;
  out.counts = ingest.counts();
  for (std::int64_t stretch = 0; stretch <= kTotal; stretch += 8192) {
    for (ArchiveRow& row : store.stagedRowsOfStretch(stretch)) out.rows.push_back(std::move(row));
  }
  out.sets = store.setsOfBlock(0);  // every number lies in block 0
  std::size_t leads = 0;
  for (const ArchiveRow& row : out.rows) leads += row.setRef == 0 && (row.kind == 1 || row.kind == 2) ? 1 : 0;
  EXPECT_EQ(out.sets.size(), leads) << "a set without totals, or totals without a set";
  return out;
}

// The windows linked one after the other as they come, none of them in `skipped`.
Outcome inOrder(const std::vector<std::string>& lines, const std::vector<std::size_t>& skipped = {}) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, kTotal);
  for (std::size_t w = 0; w < kWindows; ++w) {
    if (std::find(skipped.begin(), skipped.end(), w) != skipped.end()) continue;
    ingest.ingest(lo(w), hi(w), windowBatch(lines, w), kAccepted, 0);
  }
  return outcomeOf(store, ingest);
}

// The windows handed out in number order and landing in `landing` order; those in
// `passed` never land and are passed where they come in that order.
Outcome landed(const std::vector<std::string>& lines, const std::vector<std::size_t>& landing,
               const std::vector<std::size_t>& passed = {}) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, kTotal);
  std::vector<std::int64_t> places;
  for (std::size_t w = 0; w < kWindows; ++w) places.push_back(ingest.ask(0, lo(w), hi(w)));
  for (const std::size_t w : landing) {
    if (std::find(passed.begin(), passed.end(), w) != passed.end()) {
      ingest.pass(0, places[w]);
      continue;
    }
    const LineBatch batch = windowBatch(lines, w);
    ArchiveLines read = ArchiveLines::read(batch);
    ingest.ingest(lo(w), hi(w), batch, kAccepted, 0, &read, nullptr, places[w]);
  }
  EXPECT_EQ(ingest.waiting(0), 0u);
  EXPECT_EQ(ingest.awaited(0), std::nullopt);
  return outcomeOf(store, ingest);
}

std::vector<std::size_t> ascending() {
  std::vector<std::size_t> order;
  for (std::size_t w = 0; w < kWindows; ++w) order.push_back(w);
  return order;
}

// A shuffle of its own, so that the permutation does not hang on the library's.
std::vector<std::size_t> shuffled(unsigned seed) {
  std::vector<std::size_t> order = ascending();
  std::mt19937 random(seed);
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    const std::size_t j = static_cast<std::size_t>(random() % (i + 1));
    std::swap(order[i], order[j]);
  }
  return order;
}

void expectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.counts, want.counts);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.rows.size(); ++i) {
    if (got.rows[i] == want.rows[i]) continue;
    if (++differing <= 5) {
      ADD_FAILURE() << "row " << got.rows[i].number << ": set ref " << got.rows[i].setRef << ", flags "
                    << got.rows[i].flags.rawValue << "; in order: set ref " << want.rows[i].setRef << ", flags "
                    << want.rows[i].flags.rawValue;
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << want.rows.size() << " rows";
  EXPECT_EQ(got.sets.size(), want.sets.size());
  EXPECT_EQ(got.sets, want.sets);
}

TEST(WindowOrderTest, SetsAreThoseOfWindowsLinkedInOrderWhateverOrderTheyLandIn) {
  const auto lines = postLines();
  const Outcome want = inOrder(lines);
  // The posts are many sets, a good share of them across a window's edge.
  ASSERT_EQ(want.rows.size(), static_cast<std::size_t>(kTotal));
  ASSERT_EQ(want.sets.size(), 3334u);

  const std::vector<std::size_t> up = ascending();
  std::vector<std::size_t> pairs;
  for (std::size_t w = 0; w + 1 < kWindows; w += 2) {
    pairs.push_back(w + 1);
    pairs.push_back(w);
  }
  struct Case {
    const char* name;
    std::vector<std::size_t> landing;
  };
  const std::vector<Case> cases = {
      {"in order", up},
      {"backwards", {up.rbegin(), up.rend()}},
      {"neighbouring pairs swapped", pairs},
      {"shuffled 1", shuffled(1)},
      {"shuffled 2", shuffled(2)},
      {"shuffled 3", shuffled(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSame(landed(lines, c.landing), want);
  }
}

TEST(WindowOrderTest, AWindowGivenUpLetsTheWindowsAfterItBeLinked) {
  const auto lines = postLines();
  // Window 3 never lands: passed after 5 and 4 came (they wait for it), then the rest.
  const std::vector<std::size_t> landing = {0, 1, 2, 5, 4, 3, 6, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  expectSame(landed(lines, landing, {3}), inOrder(lines, {3}));
  // Given up at the end, after everything behind it came.
  std::vector<std::size_t> last = ascending();
  last.erase(last.begin() + 7);
  last.push_back(7);
  expectSame(landed(lines, last, {7}), inOrder(lines, {7}));
}

TEST(WindowOrderTest, WindowsLandedBeforeTheirTurnWaitUnstaged) {
  const auto lines = postLines();
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kLibrary, 1, false);
  ArchiveIngest ingest(store, kOwnGroup, 1, kTotal);
  std::vector<std::int64_t> places;
  for (std::size_t w = 0; w < 4; ++w) places.push_back(ingest.ask(0, lo(w), hi(w)));
  EXPECT_EQ(places, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(ingest.ask(1, lo(10), hi(10)), 0) << "each lane counts its own places";

  // Windows 3 and 1 come first: each tells its rows, and nothing is staged.
  for (const std::size_t w : {3u, 1u}) {
    EXPECT_EQ(ingest.ingest(lo(w), hi(w), windowBatch(lines, w), kAccepted, 0, nullptr, nullptr, places[w]), kWindow);
  }
  EXPECT_EQ(ingest.waiting(0), 2u);
  EXPECT_EQ(ingest.awaited(0), 0);
  EXPECT_EQ(ingest.counts().rows, 0);
  EXPECT_EQ(ingest.counts().windows, 0);
  EXPECT_TRUE(store.stagedWindows().empty());

  // Window 0 lets window 1 follow; window 3 still waits for window 2.
  EXPECT_EQ(ingest.ingest(lo(0), hi(0), windowBatch(lines, 0), kAccepted, 0, nullptr, nullptr, places[0]), kWindow);
  EXPECT_EQ(ingest.waiting(0), 1u);
  EXPECT_EQ(ingest.awaited(0), 2);
  EXPECT_EQ(ingest.counts().rows, 2 * kWindow);
  EXPECT_EQ(store.stagedWindows(), (std::vector<ArchiveStore::Range>{{1, 1000}, {1001, 2000}}));

  // Window 2 given up: window 3 goes.
  ingest.pass(0, places[2]);
  EXPECT_EQ(ingest.waiting(0), 0u);
  EXPECT_EQ(ingest.awaited(0), std::nullopt);
  EXPECT_EQ(ingest.counts().rows, 3 * kWindow);
  EXPECT_EQ(store.stagedWindows(), (std::vector<ArchiveStore::Range>{{1, 1000}, {1001, 2000}, {3001, 4000}}));

  // Passed windows asked below a new low: a window waiting for one goes.
  const std::int64_t fifth = ingest.ask(0, lo(4), hi(4));
  const std::int64_t sixth = ingest.ask(0, lo(5), hi(5));
  ingest.ingest(lo(5), hi(5), windowBatch(lines, 5), kAccepted, 0, nullptr, nullptr, sixth);
  EXPECT_EQ(ingest.waiting(0), 1u);
  EXPECT_EQ(ingest.awaited(0), fifth);
  ingest.setRange(hi(4) + 1, kTotal);
  EXPECT_EQ(ingest.waiting(0), 0u);
  EXPECT_EQ(ingest.counts().rows, 4 * kWindow);
}

}  // namespace
}  // namespace plimsa::window_order
