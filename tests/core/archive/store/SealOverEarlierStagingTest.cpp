// A block whose staging an earlier run began and the current run finished: the current run
// hands over the rows it staged itself, and the seal reads back only the windows staged
// before. What it stores is what a seal that reads every staged row from the table stores,
// byte for byte, with the same rows, list counts and set totals, whether the earlier windows
// share sub-blocks with the handed ones, are replaced by them, or fill sub-blocks alone.
#include "core/archive/store/ArchiveStore.h"
#include "tests/core/archive/store/StoreKit.h"

// A namespace of its own: the tests of this folder are built as one file.
namespace plimsa::seal_over_earlier {

using State = ArchiveStore::WindowState;
using Range = ArchiveStore::Range;

constexpr std::int64_t kBlock = 1;
constexpr std::int64_t kFirst = kBlock * ArchiveBlock::span;

Range whole(std::int64_t k) { return {kFirst + k * 8192, kFirst + k * 8192 + 8191}; }
Range half(std::int64_t k, int which) {
  const std::int64_t lo = kFirst + k * 8192 + (which == 0 ? 0 : 4096);
  return {lo, lo + 4095};
}

// The rows of the block: the synthetic stream's, but none in sub-block 5.
const std::vector<ArchiveRow>& blockRows() {
  static const std::vector<ArchiveRow> rows = [] {
    const auto stream = test::busyStream();
    std::vector<ArchiveRow> out;
    for (auto& row : test::syntheticRows(stream, kFirst, ArchiveBlock::span)) {
      if ((row.number - kFirst) / 8192 != 5) out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

// The block's rows in `w`; fetched again (`again`), their subjects read otherwise.
std::vector<ArchiveRow> rowsOf(const Range& w, bool again) {
  std::vector<ArchiveRow> out;
  for (const auto& row : blockRows()) {
    if (row.number < w.lo || row.number > w.hi) continue;
    out.push_back(row);
    if (again) out.back().subject += " (again)";
  }
  return out;
}

struct Step {
  Range window;
  bool again = false;
};

struct Case {
  const char* name;
  std::vector<Step> earlier;  // staged by the earlier run
  std::vector<Step> handed;   // staged by the current run, which keeps them
  int adjust;                 // 0 none, 1 flags, 2 flags and message-ids
  bool bytesOnly = false;     // sub-blocks it staged whole handed over as their bytes alone
};

std::vector<Case> cases() {
  std::vector<Step> allButTop, top;
  for (const std::int64_t k : {0, 1, 2, 3, 4, 5, 6}) allButTop.push_back({whole(k)});
  top.push_back({whole(7)});
  std::vector<Step> low{{whole(0)}, {whole(1)}, {half(2, 0)}};
  std::vector<Step> high{{half(2, 1)}, {whole(3)}, {whole(4)}, {whole(5)}, {whole(6)}, {whole(7)}};
  std::vector<Step> mostly = allButTop;
  mostly.push_back({half(7, 0)});
  std::vector<Step> replacing{{whole(3), true}, {half(7, 1)}};
  // The earlier run's upper half of a sub-block the current run stages whole (the same rows
  // both times: the staged table keeps no order between windows that start apart).
  std::vector<Step> halfBefore{{whole(0)}, {whole(1)}, {whole(2)}, {half(3, 1), true}};
  std::vector<Step> overHalf{{whole(3), true}, {whole(4)}, {whole(5)}, {whole(6)}, {whole(7)}};
  return {
      {"SharedSubBlock", low, high, 0},
      {"SharedSubBlockReflagged", low, high, 1},
      {"SharedSubBlockWithoutIDs", low, high, 2},
      {"EarlierFillSubBlocksAlone", allButTop, top, 1},
      {"EarlierFillSubBlocksAloneWithoutIDs", allButTop, top, 2},
      {"HandedReplaceEarlier", mostly, replacing, 1},
      {"SharedSubBlockAsBytesAlone", low, high, 1, true},
      {"EarlierFillSubBlocksAloneAsBytesAloneWithoutIDs", allButTop, top, 2, true},
      {"HandedReplaceEarlierAsBytesAlone", mostly, replacing, 1, true},
      {"HandedOverEarlierHalf", halfBefore, overHalf, 1},
      {"HandedOverEarlierHalfAsBytesAlone", halfBefore, overHalf, 1, true},
  };
}

class SealOverEarlierStagingTest : public test::StoreTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Stages a step as a fetch does: in the sealed form where it covers its whole sub-block.
  static std::vector<ArchiveRow> stage(ArchiveStore& store, const Step& step, Bytes* packed) {
    return store.stage(step.window.lo, step.window.hi, rowsOf(step.window, step.again), State::accepted, nullptr,
                       nullptr, nullptr, packed);
  }
};

TEST_P(SealOverEarlierStagingTest, SealsWhatReadingEveryStagedRowSeals) {
  const Case c = GetParam();
  ArchiveStore::SetAggregate set;
  set.lead = blockRows()[10].number;
  set.complete = true;

  // Every window staged into one store, sealed from the staged table.
  const auto tableFolder = folder.parent_path() / "table";
  auto table = openAt(tableFolder);
  for (const auto* steps : {&c.earlier, &c.handed}) {
    for (const Step& step : *steps) {
      Bytes packed;
      stage(*table, step, &packed);
    }
  }
  const auto expectedInfo = table->seal(kBlock, std::span(&set, 1), std::nullopt, std::nullopt, sealAdjust(c.adjust));

  // The earlier run stages its windows and ends; the current run keeps what it stages.
  {
    auto earlier = openAt(folder);
    for (const Step& step : c.earlier) {
      Bytes packed;
      stage(*earlier, step, &packed);
    }
  }
  auto store = openAt(folder);
  ArchiveStore::SubBlockRows given;
  ArchiveStore::SubBlockPacked packed;
  std::array<int, ArchiveBlock::subBlocks> windowsIn{};
  std::vector<Range> handed;
  for (const Step& step : c.handed) {
    const auto k = static_cast<std::size_t>((step.window.lo - kFirst) / 8192);
    Bytes stored;
    auto rows = stage(*store, step, &stored);
    packed[k] = ++windowsIn[k] == 1 ? std::move(stored) : Bytes{};
    if (!c.bytesOnly || packed[k].empty()) given[k].insert(given[k].end(), rows.begin(), rows.end());
    handed.push_back(step.window);
  }
  const auto info = store->sealSubBlocks(kBlock, std::span(&set, 1), given, std::nullopt, sealAdjust(c.adjust), {},
                                         nullptr, std::move(packed), &handed);

  EXPECT_EQ(store->readBytes(info), table->readBytes(expectedInfo));
  EXPECT_EQ(store->readRows(info), table->readRows(expectedInfo));
  EXPECT_EQ(info.rows, expectedInfo.rows);
  EXPECT_EQ(store->listCounts(info), table->listCounts(expectedInfo));
  EXPECT_EQ(store->set(set.lead), table->set(set.lead));
  EXPECT_EQ(store->stagedWindows(kBlock), std::vector<Range>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, SealOverEarlierStagingTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace plimsa::seal_over_earlier
