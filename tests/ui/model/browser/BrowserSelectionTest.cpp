// Selection: display rows into set ranges and items, the counts, the ids resolved for
// downloading (of the selection as it was when asked) and the place remembered with a small
// selection.
#include "BrowserKit.h"

namespace plimsa::ui::test {
namespace {

// Checks how selected display rows become sets and files, and which ids a download gets from them.
// The model keeps a selection as ranges of set indices plus single files, so a huge one costs no
// more than a small one. Records are listed only for sets whose page is loaded; the ids of the
// others are asked of the engine through setIDs. Selecting maps rows through the opened sets, so
// sets have to be expanded before rows that count their files are selected.
class BrowserSelectionTest : public BrowserTest {};

TEST_F(BrowserSelectionTest, RowsUnderAnOpenedSetGiveSetFileAndSetItems) {
  source->fileCounts[4] = 4;
  openList(1000);
  run(model->expand(3));
  struct Case {
    const char* name;
    IndexRanges rows;
    std::vector<BrowserItem> items;
    BrowserModel::Counts counts;
  };
  // With the set at index 3 opened, row 3 is the set, rows 4 to 7 are its files and row 8 is the
  // next set. A file under a selected set is not counted again, hence {2, 0} for three items;
  // without its set it counts by itself, giving {1, 1}.
  const Case cases[] = {
      {"the set and one of its files",
       IndexRanges{3, 5, 8},
       {BrowserItem::ofSet(makeSet(4), 3), BrowserItem::ofFile(makeFile(4, 1), 3, 1), BrowserItem::ofSet(makeSet(5), 4)},
       {2, 0}},
      {"a file without its set", IndexRanges{5, 8},
       {BrowserItem::ofFile(makeFile(4, 1), 3, 1), BrowserItem::ofSet(makeSet(5), 4)}, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->select(c.rows, false);
    EXPECT_EQ(model->selection(), c.items);
    EXPECT_EQ(model->selectedCounts(), c.counts);
    EXPECT_EQ(model->selectedDisplayRows(), c.rows);
  }
}

TEST_F(BrowserSelectionTest, ItemsUnderSeveralOpenedSetsComeInDisplayOrderAndShareTheirRows) {
  source->fileCounts[2] = 2;
  source->fileCounts[4] = 3;
  openList(10);
  // The lower set is opened first, so opening the upper one moves rows already in place. The ten
  // rows below are five sets and their five files.
  run(model->expand(3));
  run(model->expand(1));
  // Rows: set 1, set 2, its files 0-1, set 3, set 4, its files 0-2, set 5 ...
  model->select(IndexRanges::range(0, 10), false);
  const std::vector<BrowserItem> expected{BrowserItem::ofSet(makeSet(1), 0),
                                          BrowserItem::ofSet(makeSet(2), 1),
                                          BrowserItem::ofFile(makeFile(2, 0), 1, 0),
                                          BrowserItem::ofFile(makeFile(2, 1), 1, 1),
                                          BrowserItem::ofSet(makeSet(3), 2),
                                          BrowserItem::ofSet(makeSet(4), 3),
                                          BrowserItem::ofFile(makeFile(4, 0), 3, 0),
                                          BrowserItem::ofFile(makeFile(4, 1), 3, 1),
                                          BrowserItem::ofFile(makeFile(4, 2), 3, 2),
                                          BrowserItem::ofSet(makeSet(5), 4)};
  EXPECT_EQ(model->selection(), expected);
  EXPECT_EQ(model->selectedDisplayRows(), IndexRanges::range(0, 10));
  // A selected file is the opened set's own row, not a copy of it.
  EXPECT_EQ(&model->selection()[7].file(), &model->files(3)[1]);

  // Items handed over in any order give the same rows.
  std::vector<BrowserItem> shuffled(expected.rbegin(), expected.rend());
  // The model puts items into display order itself, so the caller need not sort them.
  model->select(shuffled);
  EXPECT_EQ(model->selectedDisplayRows(), IndexRanges::range(0, 10));
}

TEST_F(BrowserSelectionTest, TheTargetsAreThoseOfTheSelectionAsItWasAskedFor) {
  source->fileCounts[2] = 2;
  openList(1000);
  run(model->expand(1));
  // The set at index 1 is opened with two files in rows 2 and 3. Row 3 is thus its second file,
  // and row 702 is index 700 once those two rows are taken off, which is id 701.
  model->select(IndexRanges{0, 3, 702}, false);  // set 1, the second file of set 2, set 701
  auto gate = source->hold("setIDs");
  auto targets = startValue(model->selectedTargets());
  // Set 701 has no record at hand, so its id must come through the held call. Had the targets been
  // ready already, the change of selection below would prove nothing.
  ASSERT_FALSE(targets.done());
  model->select(IndexRanges{5}, false);
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return targets.done(); }, "the targets"));
  // The ids come from the selection at the time of asking; row 5, chosen during the wait, is not
  // among them.
  EXPECT_EQ(targets.value->value().sets, (std::vector<std::int64_t>{1, 701}));
  EXPECT_EQ(targets.value->value().files, (std::vector<std::int64_t>{makeFile(2, 1).id}));
}

TEST_F(BrowserSelectionTest, RowsWithoutRecordsAreKeptAsRangesAndResolvedByTheEngine) {
  openList(1000);
  loadRows(200, 201);
  model->select(IndexRanges{0, 5, 700}, false);
  // Row 700 is in page 3, which is not loaded, so this list leaves it out. Whoever needs the full
  // number must use the ranges or the count, which give three.
  EXPECT_EQ(model->selection(), (std::vector<BrowserItem>{BrowserItem::ofSet(makeSet(1), 0),
                                                           BrowserItem::ofSet(makeSet(6), 5)}));
  EXPECT_EQ(model->selectedSetIndices(), (IndexRanges{0, 5, 700}));
  EXPECT_EQ(model->selectedSetCount(), 3);
  const auto targets = run(model->selectedTargets());
  EXPECT_EQ(targets.sets, (std::vector<std::int64_t>{1, 6, 701}));
  ASSERT_EQ(source->setIDsAsked.size(), 1u);
  // Only the row without a record is asked of the engine. The ids of the other two are read from
  // their loaded records.
  EXPECT_EQ(source->setIDsAsked.back().ranges(), (IndexRanges{700}.ranges()));
}

TEST_F(BrowserSelectionTest, SelectingEveryRowOfTenMillionSetsIsOneRange) {
  // The source reports this total without holding ten million records.
  source->madeUpTotal = 10'000'000;
  run(model->open(source, 1, std::nullopt));
  ASSERT_EQ(model->setCount(), 10'000'000);
  model->select(IndexRanges::range(0, model->rowCount()), false);
  EXPECT_EQ(model->selectedSetIndices().rangeCount(), 1u);
  EXPECT_EQ(model->selectedSetCount(), 10'000'000);
  EXPECT_EQ(model->selection().size(), 200u);  // the first page's records only
  // The rows too are one range, so no step here needs memory for every set.
  EXPECT_EQ(model->selectedDisplayRows().rangeCount(), 1u);
}

TEST_F(BrowserSelectionTest, ATitleRowIsResolvedThroughTheEngine) {
  openList(10);
  source->list[2].posts = 3;
  // The model shows the record as it read it, so the changed number of posts is seen only after
  // reopening.
  run(model->reopen(false));
  model->select(IndexRanges{1, 2}, false);
  const auto targets = run(model->selectedTargets());
  EXPECT_EQ(targets.sets, (std::vector<std::int64_t>{2, 3}));
  ASSERT_EQ(source->setIDsAsked.size(), 1u);
  // A row with several posts stands for more than its own record, so the engine is asked even
  // though the page is loaded. The plain row at index 1 is not part of the question.
  EXPECT_EQ(source->setIDsAsked.back().ranges(), (IndexRanges{2}.ranges()));
}

TEST_F(BrowserSelectionTest, AnEngineErrorWhileResolvingEnqueuesNothing) {
  openList(1000);
  model->select(IndexRanges{0, 700}, false);
  source->fail("setIDs", diskError());
  const auto targets = run(model->selectedTargets());
  // Id 1 was at hand, yet the result is empty rather than partial, so a download cannot quietly
  // start with some of the sets missing.
  EXPECT_EQ(targets, BrowserModel::Targets{});
  ASSERT_TRUE(model->errorText().has_value());
  EXPECT_EQ(model->errorText()->rfind("The selected sets could not be read. ", 0), 0u) << *model->errorText();
  // The text must be longer than the fixed sentence: the reason for the failure follows it.
  EXPECT_GT(model->errorText()->size(), std::string("The selected sets could not be read. ").size());
}

TEST_F(BrowserSelectionTest, OnlyASmallSelectionAtHandIsRemembered) {
  struct Case {
    const char* name;
    IndexRanges rows;
    std::size_t remembered;
  };
  // The limit is 200 sets, and it is all or nothing: 201 rows remember none, not the first 200.
  // One row without a record has the same effect, because its id is not known.
  const Case cases[] = {{"200 loaded rows", IndexRanges::range(0, 200), 200},
                        {"201 loaded rows", IndexRanges::range(0, 201), 0},
                        {"a row whose page is not loaded", IndexRanges{0, 900}, 0}};
  openList(1000);
  loadRows(200, 201);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->select(c.rows, false);
    EXPECT_EQ(model->currentSpot().selectedSets.size(), c.remembered);
  }
}

TEST_F(BrowserSelectionTest, TheAnchorIsTheNearestSetAtHand) {
  struct Case {
    const char* name;
    std::int64_t loadedPage;  // besides page 0
    std::int64_t top;
    std::vector<std::int64_t> anchors;
    double inset;
  };
  // From index 10 the anchors go out in turn below and above, four each way. From 450, page 3
  // begins 150 rows below and nothing above is close enough, so the anchors run downwards. From
  // 500, page 4 begins 300 rows away and page 0 ends 301 above, both out of reach. The inset is
  // kept only when the top set itself is the anchor.
  const Case cases[] = {
      {"the top set at hand", 1, 10, {11, 12, 10, 13, 9, 14, 8, 15, 7}, 3.5},
      {"the nearest set at hand 150 rows below", 3, 450, {601, 602, 603, 604, 605}, 0},
      {"none within 200 rows", 4, 500, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openList(1000);
    loadRows(c.loadedPage * 200, c.loadedPage * 200 + 1);
    model->noteTop(c.top, 3.5, c.top + 40);
    const auto spot = model->currentSpot();
    EXPECT_EQ(spot.anchors, c.anchors);
    EXPECT_EQ(spot.fileOffset, 0);
    EXPECT_EQ(spot.inset, c.inset);
  }
}

TEST_F(BrowserSelectionTest, KeepingFarKeepsTheFarSelectionInTheCount) {
  openList(400'000, 131'072);
  model->select(IndexRanges{5}, false);
  model->jump(300'000, 40);
  run(model->pageSettled());
  // Index 5 lies outside the band after the jump, so its selection is now held apart from the rows
  // that can be shown.
  EXPECT_EQ(model->farSelected(), (IndexRanges{5}));
  model->select(IndexRanges{10, 11}, true);
  // With true the far set stays, 1 + 2 = 3. With false the new rows replace it as well, leaving 2.
  EXPECT_EQ(model->selectedSetCount(), 3);
  model->select(IndexRanges{10, 11}, false);
  EXPECT_EQ(model->selectedSetCount(), 2);
}

TEST_F(BrowserSelectionTest, StepperSelectsOneRowAndAsksTheTableToShowIt) {
  openList(1000);
  const auto before = model->structureRevision();
  model->selectStepped(42);
  EXPECT_EQ(model->selectedSetIndices(), (IndexRanges{42}));
  // The reveal request is handed over once, like the top request, so the table does not scroll
  // back to the row later.
  EXPECT_EQ(model->takeRevealRequest(), 42);
  EXPECT_EQ(model->takeRevealRequest(), std::nullopt);
  EXPECT_EQ(model->structureRevision(), before + 1);
}

}  // namespace
}  // namespace plimsa::ui::test
