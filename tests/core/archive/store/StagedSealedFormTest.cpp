// Windows staged over their whole sub-block are kept in the form a seal stores, and the
// seal moves their bytes into the block: the block, its rows, list counts and set totals
// are those of a seal that reads every staged row and packs it anew, whichever form the
// windows were staged in (also one an archive staged before it kept that form).
#include <sqlite3.h>

#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/format/ArchiveRunState.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using State = ArchiveStore::WindowState;

constexpr std::int64_t kBlock = 1;
constexpr std::int64_t kFirst = kBlock * ArchiveBlock::span;

// A block's windows over the synthetic stream's rows: sub-blocks 0, 1, 3, 4 and 6 in one
// window each, sub-block 2 in two windows, 5 and 7 without rows but staged (7 from its
// middle only, so that it is not whole).
struct Window {
  std::int64_t lo, hi;
};
const std::vector<Window>& windows() {
  static const std::vector<Window> all = [] {
    std::vector<Window> w;
    for (const std::int64_t k : {0, 1, 3, 4, 6, 5}) w.push_back({kFirst + k * 8192, kFirst + k * 8192 + 8191});
    w.push_back({kFirst + 2 * 8192, kFirst + 2 * 8192 + 4095});
    w.push_back({kFirst + 2 * 8192 + 4096, kFirst + 2 * 8192 + 8191});
    w.push_back({kFirst + 7 * 8192, kFirst + 7 * 8192 + 8191});
    return w;
  }();
  return all;
}

std::vector<ArchiveRow> rowsOf(const std::vector<ArchiveRow>& all, const Window& w) {
  std::vector<ArchiveRow> out;
  for (const auto& row : all) {
    if (row.number >= w.lo && row.number <= w.hi) out.push_back(row);
  }
  return out;
}

// The rows of the block: the synthetic stream's, but none in sub-blocks 5 and 7.
std::vector<ArchiveRow> blockRows() {
  static const auto stream = test::busyStream();
  std::vector<ArchiveRow> out;
  for (auto& row : test::syntheticRows(stream, kFirst, ArchiveBlock::span)) {
    const std::int64_t k = (row.number - kFirst) / 8192;
    if (k != 5 && k != 7) out.push_back(std::move(row));
  }
  return out;
}

struct Case {
  const char* name;
  bool stagedAsSealed;  // the form the windows are staged in: the seal's, or staging's own as before
  bool bySubBlock;      // sealed from the rows handed over (as a fetch keeps them) or from the staged table
  int adjust;           // 0 none, 1 flags, 2 flags and message-ids
  bool bytesOnly = false;  // by sub-block: those staged whole handed over as their bytes alone, without rows
};

class StagedSealedFormTest : public test::StoreTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Stages the block's windows into `store` and seals it as the case says.
  static ArchiveStore::BlockInfo stageAndSeal(ArchiveStore& store, const std::vector<ArchiveRow>& all, const Case& c,
                                              std::span<const ArchiveStore::SetAggregate> sets) {
    ArchiveStore::SubBlockRows given;
    ArchiveStore::SubBlockPacked packed;
    for (const Window& w : windows()) {
      const auto k = static_cast<std::size_t>((w.lo - kFirst) / 8192);
      Bytes stored;
      auto rows = store.stage(w.lo, w.hi, rowsOf(all, w), State::accepted, nullptr, nullptr, nullptr,
                              c.stagedAsSealed ? &stored : nullptr);
      if (!stored.empty()) packed[k] = std::move(stored);
      if (!c.bytesOnly || packed[k].empty()) given[k].insert(given[k].end(), rows.begin(), rows.end());
    }
    const auto adjust = sealAdjust(c.adjust);
    if (!c.bySubBlock) return store.seal(kBlock, sets, std::nullopt, std::nullopt, adjust);
    return store.sealSubBlocks(kBlock, sets, given, std::nullopt, adjust, {}, nullptr, std::move(packed));
  }

  // The staged bytes of the window beginning at `lo`, read by a connection of the test's own.
  Bytes stagedBytes(const std::filesystem::path& where, std::int64_t lo) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((where / "index.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    Bytes out;
    const std::string sql = "SELECT blob FROM staging WHERE lo = " + std::to_string(lo);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
      out.assign(data, data + sqlite3_column_bytes(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }

  // Every column's stored bytes of a sub-block but its flags', by column id.
  static std::map<std::uint8_t, Bytes> columnsButFlags(ByteView bytes) {
    std::map<std::uint8_t, Bytes> out;
    for (const auto& c : ArchiveSubBlock::layout(bytes, "sub-block", true).columns) {
      if (c.id == static_cast<std::uint8_t>(ArchiveColumn::flags)) continue;
      out[c.id].assign(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
    }
    return out;
  }
};

// The seal of windows staged in either form stores what today's seal of all their rows
// stores, byte for byte, with the same rows, list counts and set totals; a sub-block staged
// whole in the sealed form keeps every stored column but its flags as staging stored them.
TEST_P(StagedSealedFormTest, SealsWhatPackingEveryRowAnewSeals) {
  const Case c = GetParam();
  auto all = blockRows();
  ASSERT_GT(all.size(), 30000u);
  // One set with the state of its runs, one without: the seal stores both as they are given.
  std::vector<ArchiveStore::SetAggregate> sets(2);
  // The complete one leads from a listed row of a sub-block staged whole that carries no
  // complete mark, and that no adjustment marks: the seal marks it late, from what it read
  // of the moved sub-block.
  const auto lead = std::find_if(all.begin(), all.end(), [](const ArchiveRow& row) {
    return row.number < kFirst + 8192 && ArchiveListed::isListed(row.kind, row.setRef) && row.number % 3 != 0;
  });
  ASSERT_NE(lead, all.end());
  lead->flags.remove(ArchiveFlags::complete);
  sets[0].lead = lead->number;
  sets[0].complete = true;
  sets[1].lead = all[20].number;
  auto state = std::make_shared<ArchiveRunState>();
  state->fileTotal = 2;
  state->fileNumbers = {1};
  state->files = {{0x0102030405060708ull, all[20].number, 3, {1, 3}, all[20].number, all[30].number, 1000, 1010}};
  sets[1].firstNumber = all[20].number;
  sets[1].lastNumber = all[30].number;
  sets[1].runs = state;

  const auto anewFolder = folder.parent_path() / "anew";
  auto anew = openAt(anewFolder);
  const auto expectedInfo = stageAndSeal(*anew, all, {c.name, false, false, c.adjust}, sets);

  auto store = openAt(folder);
  std::map<std::int64_t, Bytes> staged;  // what was staged, read before the seal removes it
  std::vector<ArchiveRow> expectedRows = all;
  if (const auto adjust = sealAdjust(c.adjust)) {
    for (auto& row : expectedRows) adjust(row);
  }
  const auto info = [&] {
    if (!c.bySubBlock) {
      for (const Window& w : windows()) {
        Bytes stored;
        store->stage(w.lo, w.hi, rowsOf(all, w), State::accepted, nullptr, nullptr, nullptr,
                     c.stagedAsSealed ? &stored : nullptr);
      }
      for (const Window& w : windows()) staged[w.lo] = stagedBytes(folder, w.lo);
      // Sealed by a store opened anew, which staged nothing itself.
      store.reset();
      store = openAt(folder);
      return store->seal(kBlock, sets, std::nullopt, std::nullopt, sealAdjust(c.adjust));
    }
    return stageAndSeal(*store, all, c, sets);
  }();

  EXPECT_EQ(store->readBytes(info), anew->readBytes(expectedInfo));
  EXPECT_EQ(store->readBytes(info), ArchiveBlock::encode(kBlock, expectedRows, store->codec()));
  EXPECT_EQ(store->readRows(info), expectedRows);
  EXPECT_EQ(store->listCounts(info), anew->listCounts(expectedInfo));
  for (const auto& set : sets) {
    EXPECT_EQ(store->set(set.lead), anew->set(set.lead));
    EXPECT_EQ(store->set(set.lead), set);
  }
  ASSERT_TRUE(store->set(sets[1].lead).has_value());
  ASSERT_NE(store->set(sets[1].lead)->runs, nullptr);
  EXPECT_EQ(*store->set(sets[1].lead)->runs, *state);
  EXPECT_EQ(store->stagedWindows(kBlock), std::vector<ArchiveStore::Range>{});

  if (!c.bySubBlock && c.stagedAsSealed && c.adjust != 2) {
    const Bytes block = store->readBytes(info);
    const auto header = ArchiveBlock::Header::parse(block, static_cast<std::int64_t>(block.size()), kBlock);
    for (const std::int64_t k : {0, 1, 3, 4, 6}) {
      const auto& e = header.subs[static_cast<std::size_t>(k)];
      const ByteView sealed = ByteView(block).subspan(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
      const Bytes& before = staged.at(kFirst + k * 8192);
      EXPECT_EQ(columnsButFlags(sealed), columnsButFlags(before)) << "sub-block " << k;
      if (c.adjust == 0) EXPECT_EQ(Bytes(sealed.begin(), sealed.end()), before) << "sub-block " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StagedSealedFormTest,
    ::testing::Values(Case{"SealedFormFromTheTable", true, false, 0}, Case{"SealedFormFromTheTableReflagged", true, false, 1},
                      Case{"SealedFormFromTheTableWithoutIDs", true, false, 2},
                      Case{"OlderFormFromTheTable", false, false, 1},
                      Case{"SealedFormBySubBlock", true, true, 0}, Case{"SealedFormBySubBlockReflagged", true, true, 1},
                      Case{"SealedFormBySubBlockWithoutIDs", true, true, 2},
                      Case{"SealedFormAsBytesAlone", true, true, 0, true},
                      Case{"SealedFormAsBytesAloneReflagged", true, true, 1, true},
                      Case{"SealedFormAsBytesAloneWithoutIDs", true, true, 2, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa
