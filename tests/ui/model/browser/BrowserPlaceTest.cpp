// Restoring the place: the row asked of the table after a rebuild, the far selection looked
// up in chunks, and the table's reports and requests.
#include <cmath>

#include "BrowserKit.h"

namespace plimsa::ui::test {
namespace {

// Checks that the scroll place and the selection are found again after a rebuild. The table
// reports its top row through noteTop, the model remembers it as the ids of nearby sets, and after
// a rebuild it turns those ids back into a row and leaves that as a request. The table takes the
// request once, and until then its own reports are ignored. The helper removes sets from the
// source by id, which the model notices only at the next reopen.
class BrowserPlaceTest : public BrowserTest {
 protected:
  void eraseSets(const std::vector<std::int64_t>& ids) {
    for (const auto id : ids) std::erase_if(source->list, [&](const SetRow& row) { return row.id == id; });
  }
};

// Reopening without keeping the place asks for the very top, although the table stood at row 40.
// The request is handed over once, so a second take gets nothing and cannot scroll the table
// again.
TEST_F(BrowserPlaceTest, ARebuildWithoutAPlaceAsksForTheTop) {
  openList(1000);
  model->noteTop(40, 2, 80);
  run(model->reopen(false));
  EXPECT_EQ(model->topRequest(), (TopRow{0, 0}));
  EXPECT_EQ(model->takeTopRequest(), (TopRow{0, 0}));
  EXPECT_EQ(model->takeTopRequest(), std::nullopt);
}

// The anchor ids are tried in order. With 11 and 12 gone, id 10 is the first one found; it still
// sits at index 9, so the request is row 9. The inset of 5 belonged to the lost top set and
// becomes 0. With all nine anchors gone there is no request.
TEST_F(BrowserPlaceTest, HeldAnchorsPlaceTheTopRow) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> gone;
    std::optional<TopRow> request;
  };
  const Case cases[] = {
      // Anchors of top set index 10: ids 11, 12, 10, 13, 9, ...
      {"the first and second gone, the third present", {11, 12}, TopRow{9, 0}},
      {"none of them in the list", {7, 8, 9, 10, 11, 12, 13, 14, 15}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openList(1000, 131'072);
    model->noteTop(10, 5, 50);
    eraseSets(c.gone);
    run(model->reopen(true));
    EXPECT_EQ(model->topRequest(), c.request);
  }
}

TEST_F(BrowserPlaceTest, TheFileOffsetIsCutToTheFilesShown) {
  source->fileCounts[11] = 6;
  openList(1000, 131'072);
  run(model->expand(10));
  (void)model->takeTopRequest();
  // A request still waiting would make the model ignore this report, which is why it is taken
  // first.
  model->noteTop(15, 2, 50);  // the fifth file row under set index 10
  ASSERT_EQ(model->currentSpot().fileOffset, 5);
  source->fileCounts[11] = 3;
  run(model->reopen(true));
  EXPECT_EQ(model->rowsUnder(10), 3);
  // The offset counts from the set's own row. With three files left, 5 is cut to 3, giving row 10
  // + 3 = 13, and the inset of 2 is kept.
  EXPECT_EQ(model->topRequest(), (TopRow{13, 2}));
}

TEST_F(BrowserPlaceTest, TheSamePlaceAsksNothing) {
  openList(1000, 131'072);
  model->noteTop(10, 5, 50);
  run(model->reopen(true));
  // The table already stands on the row found, so a request would only move it for nothing.
  EXPECT_EQ(model->topRequest(), std::nullopt);
}

TEST_F(BrowserPlaceTest, FarSetsAreLookedUpFiveHundredAtATime) {
  openList(400'000, 131'072);
  model->select(IndexRanges::range(1000, 2001), false);
  ASSERT_EQ(model->selectedSetCount(), 1001);
  source->listPositionSizes.clear();
  run(model->reopen(true));
  ASSERT_GE(source->listPositionSizes.size(), 3u);
  // 1,001 sets need chunks of 500, 500 and 1. Only the last three sizes are compared because other
  // lookups may come before them; the check above keeps end() - 3 inside the vector.
  const std::vector<std::size_t> last(source->listPositionSizes.end() - 3, source->listPositionSizes.end());
  EXPECT_EQ(last, (std::vector<std::size_t>{500, 500, 1}));
  EXPECT_EQ(model->selectedSetCount(), 1001);
  EXPECT_EQ(model->selectedSetIndices(), IndexRanges::range(1000, 2001));
}

TEST_F(BrowserPlaceTest, AReturningPlaceBringsBackItsOpenedSetsAndSelection) {
  source->fileCounts[21] = 2;
  source->list.clear();
  for (std::int64_t id = 1; id <= 1000; ++id) source->list.push_back(makeSet(id));
  ListSpot place({21, 22, 20});
  place.inset = 4;
  place.fileOffset = 1;
  place.opened = {21};
  place.selectedSets = {22, 700};
  place.selectedFiles = {makeFile(21, 1).id};
  run(model->open(source, 1, place));
  EXPECT_EQ(model->rowsUnder(20), 2);
  // Id 21 is at index 20, and no set above it is opened, so its row is 20. The file offset of 1
  // adds one row, and the inset is taken over as given.
  EXPECT_EQ(model->topRequest(), (TopRow{21, 4}));
  EXPECT_EQ(model->selection(), (std::vector<BrowserItem>{BrowserItem::ofSet(makeSet(22), 21),
                                                           BrowserItem::ofSet(makeSet(700), 699),
                                                           BrowserItem::ofFile(makeFile(21, 1), 20, 1)}));
  EXPECT_TRUE(model->restoring() == false);
  EXPECT_EQ(model->currentSpot().anchors, place.anchors);  // the place until the table takes it
  (void)model->takeTopRequest();
  EXPECT_EQ(model->returning(), std::nullopt);
}

TEST_F(BrowserPlaceTest, TheTablesReportsAreCleanedAndIgnoredWhileARequestWaits) {
  openList(1000);
  model->noteTop(-3, -2.5, std::nullopt);
  // A negative row or inset becomes 0, and so does an inset that is not a number. A last row above
  // the top one is raised to it, so 10 becomes 12 below.
  EXPECT_EQ(model->shownTop(), (TopRow{0, 0}));
  EXPECT_EQ(model->lastShownRow(), std::nullopt);
  model->noteTop(12, std::nan(""), 10);
  EXPECT_EQ(model->shownTop(), (TopRow{12, 0}));
  EXPECT_EQ(model->lastShownRow(), 12);
  run(model->reopen(false));
  model->noteTop(30, 1, 60);
  // The request for row 0 has not been taken yet, so this report still describes the old list and
  // is dropped. Taking the request makes its row the known top.
  EXPECT_EQ(model->lastTop(), std::nullopt);
  EXPECT_EQ(model->shownTop(), std::nullopt);
  EXPECT_EQ(model->takeTopRequest(), (TopRow{0, 0}));
  EXPECT_EQ(model->lastTop(), (TopRow{0, 0}));
}

}  // namespace
}  // namespace plimsa::ui::test
