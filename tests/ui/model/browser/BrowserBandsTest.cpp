// Scrolling and jumping over a band of a longer list: through the real engine over a made-up
// archived group of about a million synthetic sets, and over a made-up list whose band the
// test places, for the page cache across shifts.
#include "BrowserKit.h"
#include "core/engine/Engine.h"
#include "core/lists/ReadStore.h"
#include "core/db/Database.h"
#include "support/RoomyDisk.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa::ui::test {
namespace {

// Moves a band of 131,072 rows over longer lists and checks where it lands, what stays loaded and
// what stays selected. A jump, or a scroll near a band's end, starts a move; pageSettled waits for
// it, and the band's start, the requested top row and the loaded pages are read afterwards. Jumps
// take positions in the whole list, while rows, pages and the top request count from the band's
// start, so position = start + row. The starts that the model picks lie on multiples of 200, the
// page size, which lets loaded pages survive a move.
constexpr std::int64_t kBand = 131'072;

// An engine whose group 1 is a made-up archive list of at least a million sets.
class BrowserEngineBandsTest : public BrowserTest {
 protected:
  plimsa::test::ScratchFolder scratch;
  std::shared_ptr<Engine> engine;
  std::shared_ptr<BrowserSource> list;
  std::int64_t total = 0;

  // The made-up list and the band size must be in the store before the model opens group 1. The
  // top request left by the opening is taken away, so that later checks see their own.
  void SetUp() override {
    EngineConfig config(scratch.file("data"));
    config.standInTrash = scratch.file("Trash");
    config.stopDrainSeconds = 0;
    config.freeSpace = plimsa::test::roomyDisk;
    // Never asked: the list is made up.
    config.servers = {ServerConfig("main", "Server main", ServerKind::direct, "127.0.0.1", 9, false, "", 1, true)};
    engine = Engine::make(std::move(config), std::make_shared<InMemoryCredentialStore>());
    // Each stretch of 8192 numbers lists fewer sets than numbers: enough stretches for a
    // million sets.
    auto madeUp = std::make_shared<testsupport::SyntheticArchiveSource>(1'300'000);
    run(engine->db()->reader().inspect([madeUp](ReadStore& s) {
      s.madeUpLists[1] = madeUp;
      s.bandRows = kBand;
    }));
    list = BrowserSource::of(engine);
    run(model->open(list, 1, std::nullopt));
    (void)model->takeTopRequest();
    ASSERT_TRUE(model->band().has_value());
    total = model->band()->total;
  }
  // The model lets go of its list before the engine shuts down. The engine is null if set-up ended
  // before making it.
  void TearDown() override {
    model.reset();
    if (engine) run(engine->shutdown(true));
  }
};

TEST_F(BrowserEngineBandsTest, ScrollingNearABandEndRecentresItOnTheGrid) {
  ASSERT_GE(total, 1'000'000);
  ASSERT_EQ(model->setCount(), kBand);
  // The band start for the very end of the list; no move may go beyond it.
  const std::int64_t lastStart = ListPaging::pageStart(total, total, kBand);
  // Within 16,384 sets of the bottom, then further on, down to the end of the list.
  std::int64_t moves = 0;
  // The bound of 40 steps keeps the loop finite; a band that has not reached the end by then fails
  // the check after it.
  for (int step = 0; step < 40 && model->band()->start + model->setCount() < total; ++step) {
    // This is row 114,649: with 40 rows shown, 16,383 remain below them, one fewer than 16,384,
    // which is close enough to set off a move.
    const std::int64_t first = model->setCount() - 16'384 - 40 + 1;
    // Asked before the scroll, because the move changes the paging it is computed from.
    const auto expected = model->paging()->moved(first, 40, kBand);
    ASSERT_TRUE(expected.has_value());
    model->tableScrolled(first, 40);
    ASSERT_TRUE(model->isMoving());
    run(model->pageSettled());
    ++moves;
    EXPECT_EQ(model->band()->start, *expected);
    EXPECT_EQ(model->band()->start % 200, 0);
    EXPECT_LE(model->band()->start, lastStart);
  }
  EXPECT_EQ(model->band()->start, lastStart);
  EXPECT_EQ(model->pageMoves(), moves);
  // At the end of the list a scroll near the bottom moves nothing; one away from both ends
  // neither.
  model->tableScrolled(model->setCount() - 40, 40);
  EXPECT_FALSE(model->isMoving());
  model->tableScrolled(60'000, 40);
  EXPECT_FALSE(model->isMoving());
}

TEST_F(BrowserEngineBandsTest, ASelectedSetLeavingTheBandIsSelectedFarAway) {
  model->select(IndexRanges{5, 6}, false);
  const auto ids = run(model->selectedTargets()).sets;
  ASSERT_EQ(ids.size(), 2u);
  model->jump(total - 1, 40);
  run(model->pageSettled());
  ASSERT_GT(model->band()->start, 0);
  EXPECT_EQ(model->selectedSetCount(), 2);
  // Far selections are positions in the whole list, so they still read 5 and 6 while the band
  // starts elsewhere.
  EXPECT_EQ(model->farSelected(), (IndexRanges{5, 6}));
  EXPECT_TRUE(model->selectedSetIndices().empty());
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(run(model->selectedTargets()).sets, ids);
  // Back at the top, they are rows of the band again.
  model->jump(0, 40);
  run(model->pageSettled());
  EXPECT_EQ(model->selectedSetIndices(), (IndexRanges{5, 6}));
  EXPECT_TRUE(model->farSelected().empty());
}

TEST_F(BrowserEngineBandsTest, OnlyTheLastOfTheJumpsDuringAMoveIsServed) {
  // This jump starts a move. The next two arrive while it runs, and the later one replaces the
  // earlier as the wanted row, so two moves are served and not three.
  model->jump(total / 2, 40);
  ASSERT_TRUE(model->isMoving());
  model->jump(total - 1, 40);
  model->jump(700'000, 40);
  EXPECT_EQ(model->wantedRow(), 700'000);
  run(model->pageSettled());
  EXPECT_EQ(model->pageMoves(), 2);
  EXPECT_EQ(model->band()->start, ListPaging::pageStart(700'000, total, kBand));
  const std::int64_t at = 700'000 - model->band()->start;
  EXPECT_EQ(model->topRequest(), (TopRow{at, 0}));
  EXPECT_TRUE(model->hasPage(at / 200));
}

TEST_F(BrowserEngineBandsTest, AJumpInsideTheBandMovesNothingAndLoadsItsPage) {
  model->jump(50'000, 40);
  run(model->pageSettled());
  EXPECT_EQ(model->band()->start, 0);
  // The band stays at 0, yet the jump still counts as one page move. The page it loads is 50,000 /
  // 200 = 250.
  EXPECT_EQ(model->pageMoves(), 1);
  EXPECT_EQ(model->topRequest(), (TopRow{50'000, 0}));
  EXPECT_TRUE(model->hasPage(250));
}

class BrowserBandsTest : public BrowserTest {};

TEST_F(BrowserBandsTest, RecentringNeverPassesTheLastBandStart) {
  source->madeUpTotal = 1'000'000;
  source->bandSize = kBand;
  run(model->open(source, 1, std::nullopt));
  // The scroller's bottom with 40 rows shown means position 999,960 as the first row.
  model->scrollerMoved(1.0, 40);
  run(model->pageSettled());
  // 1,000,000 - 131,072 = 868,928 is rounded up to the grid; a start rounded down to 868,800 would
  // leave the last 128 sets outside the band.
  EXPECT_EQ(model->band()->start, 869'000);
  EXPECT_EQ(model->topRequest(), (TopRow{1'000'000 - 40 - 869'000, 0}));
  model->jump(-5, 40);
  run(model->pageSettled());
  EXPECT_EQ(model->band()->start, 0);
}

// Pages can move along when the shift is a whole number of pages: 400 rows turn pages 2 and 3 into
// 0 and 1. After 300 rows, old and new pages no longer cover the same rows, so the cache is
// emptied.
TEST_F(BrowserBandsTest, AShiftOnTheGridKeepsWholePagesAndAnyOtherEmptiesThem) {
  struct Case {
    const char* name;
    std::int64_t shift;
    std::vector<std::int64_t> pages;
  };
  // Page 326 comes from the jump: position 200,000 is row 65,600 of the band at 134,400, on page
  // 328, and the shift moves that page down by two.
  for (const Case& c : {Case{"400", 400, {0, 1, 326}}, Case{"300", 300, {}}}) {
    SCOPED_TRACE(c.name);
    openList(0);
    source->madeUpTotal = 400'000;
    source->bandSize = kBand;
    run(model->open(source, 1, std::nullopt));
    model->jump(200'000, 40);
    run(model->pageSettled());
    const std::int64_t start = model->band()->start;
    // Half a band before the target is 200,000 - 65,536 = 134,464, cut down to a multiple of 200.
    ASSERT_EQ(start, 134'400);
    loadRows(400, 800);          // pages 2 and 3
    // This page is short because the band ends inside it. As page 653 of the shifted band it would
    // need 200 rows, so it is dropped instead of kept.
    loadRows(131'000, 131'001);  // page 655, 72 rows
    // The source puts the band where the test says, which allows a start off the grid, such as
    // 134,700.
    source->placeAt = start + c.shift;
    const auto epoch = model->pageEpoch();
    model->tableScrolled(100, 40);
    run(model->pageSettled());
    source->placeAt.reset();
    EXPECT_EQ(model->band()->start, start + c.shift);
    EXPECT_EQ(model->pageEpoch(), epoch + 1);
    std::vector<std::int64_t> pages = model->pageOrder();
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, c.pages);
    // Ids count from 1, so the set at position p has id p + 1.
    if (!c.pages.empty()) EXPECT_EQ(model->setRow(0, false)->id, start + c.shift + 1);
  }
}

TEST_F(BrowserBandsTest, AFailedMoveChangesNothingAndStillServesAWaitingJump) {
  source->madeUpTotal = 400'000;
  source->bandSize = kBand;
  run(model->open(source, 1, std::nullopt));
  auto gate = source->hold("move");
  // The held move fails once the gate opens, and the jump to 250,000 arrives before that.
  source->fail("move", diskError());
  model->jump(300'000, 40);
  settle();
  model->jump(250'000, 40);
  const auto revision = model->structureRevision();
  gate.settle();
  run(model->pageSettled());
  EXPECT_EQ(model->band()->start, ListPaging::pageStart(250'000, 400'000, kBand));
  // The failed move adds to neither counter: the one page move and the one structure change belong
  // to the second jump.
  EXPECT_EQ(model->pageMoves(), 1);
  EXPECT_EQ(model->structureRevision(), revision + 1);
}

TEST_F(BrowserBandsTest, AJumpMeetingARebuildIsServedOnTheRebuiltList) {
  struct Case {
    const char* name;
    bool duringMove;  // else while the rebuild opens
  };
  for (const Case& c : {Case{"its window closed during the move", true}, Case{"made while opening", false}}) {
    SCOPED_TRACE(c.name);
    source->madeUpTotal = 400'000;
    source->bandSize = kBand;
    run(model->open(source, 1, std::nullopt));
    if (c.duringMove) {
      auto gate = source->hold("move");
      model->jump(300'000, 40);
      settle();
      ASSERT_TRUE(model->isMoving());
      // The rebuild closes the window the move was asked for: the move fails.
      run(model->reopen(true));
      gate.settle();
    } else {
      auto gate = source->hold("open");
      auto reopening = start(model->reopen(true));
      ASSERT_TRUE(model->isOpening());
      model->jump(300'000, 40);
      settle();
      gate.settle();
      ASSERT_TRUE(runUntil([&] { return reopening.done(); }, "the rebuild"));
    }
    // The jump may need a move of its own after the rebuild, so both flags have to be clear before
    // the result is read.
    ASSERT_TRUE(runUntil([&] { return !model->isMoving() && !model->isOpening(); }, "the jump"));
    EXPECT_EQ(model->band()->start, ListPaging::pageStart(300'000, 400'000, kBand));
    ASSERT_TRUE(model->topRequest());
    EXPECT_EQ(model->band()->start + model->topRequest()->row, 300'000);
    EXPECT_FALSE(model->wantedRow());
  }
}

TEST_F(BrowserBandsTest, ASelectedFileUnderASetLeavingTheBandIsKeptByItsID) {
  source->madeUpTotal = 400'000;
  source->bandSize = kBand;
  // File counts are keyed by set id, and set 6 is the one at index 5. Once it is opened, rows 0 to
  // 5 are sets and its two files are rows 6 and 7.
  source->fileCounts[6] = 2;
  run(model->open(source, 1, std::nullopt));
  run(model->expand(5));
  model->select(IndexRanges{7}, false);  // file 1 under set index 5
  model->jump(300'000, 40);
  run(model->pageSettled());
  EXPECT_FALSE(model->isExpanded(5));
  // Set 6 lies outside the new band and has no row there, so the file is remembered by id and
  // still reaches the selected targets.
  EXPECT_EQ(model->farFiles(), (std::vector<std::int64_t>{makeFile(6, 1).id}));
  EXPECT_EQ(run(model->selectedTargets()).files, model->farFiles());
}

}  // namespace
}  // namespace plimsa::ui::test
