// Opening sets: display rows under opened sets and titles, listings cut at their limit,
// failures, and listings that land after the band moved.
#include "BrowserKit.h"

namespace plimsa::ui::test {
namespace {

// Opens and closes sets over the made-up list and checks how display rows, selection and revisions
// follow. An opened set puts its files below its own row, or its posts when it is a title, and
// later rows move down by that number. Display rows therefore differ from set indices as soon as
// something above is open. The source's file counts and titles are keyed by set id, which is one
// more than the set's index in these lists.
class BrowserExpansionsTest : public BrowserTest {};

TEST_F(BrowserExpansionsTest, OpenedSetsAndTitlesPushLaterRowsDown) {
  source->fileCounts[3] = 3;
  openList(100);
  source->list[5].posts = 4;
  source->titles[6] = {makeSet(601), makeSet(602), makeSet(603), makeSet(604)};
  // The list is opened again so that the model reads the changed post count.
  run(model->reopen(false));
  run(model->expand(2));
  run(model->expand(5));
  // Three files under index 2 move index 5 down to row 8. Its own four posts take rows 9 to 12, so
  // index 6 lands on row 13.
  EXPECT_EQ(model->displayIndex(5), 8);
  EXPECT_EQ(model->displayIndex(6), 13);
  for (std::int64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(model->row(9 + k, false), BrowserRow::ofPost(makeSet(601 + k), 5, k, false));
  }
  EXPECT_EQ(model->rowsUnder(3), 0);
  EXPECT_TRUE(model->isTitle(5));
  EXPECT_FALSE(model->isTitle(2));
}

TEST_F(BrowserExpansionsTest, ListingsStopAtTwoThousandFiles) {
  struct Case {
    std::int64_t files;
    std::size_t listed;
    bool truncated;
    int calls;
  };
  // The call counts fit listings read 500 files at a time: 500 files need a second call to find
  // the end. 2,000 files reach the limit after four, and with no further call the listing counts
  // as cut even when nothing is left.
  for (const Case& c : {Case{500, 500, false, 2}, Case{2000, 2000, true, 4}, Case{2001, 2000, true, 4}}) {
    SCOPED_TRACE(c.files);
    source->fileCounts[1] = c.files;
    openList(10);
    source->calls.clear();
    run(model->expand(0));
    EXPECT_EQ(model->files(0).size(), c.listed);
    EXPECT_EQ(model->filesTruncated(0), c.truncated);
    EXPECT_EQ(source->count("files"), c.calls);
    EXPECT_EQ(model->truncatedSetName(), c.truncated ? std::optional<std::string>("Set 1") : std::nullopt);
  }
}

TEST_F(BrowserExpansionsTest, AFailedListingShowsItsSentenceAndTheSetStaysClosed) {
  openList(10);
  source->fail("files", diskError());
  run(model->expand(2));
  EXPECT_FALSE(model->isExpanded(2));
  ASSERT_TRUE(model->errorText().has_value());
  EXPECT_EQ(model->errorText()->rfind("The files of “Set 3” could not be listed. ", 0), 0u) << *model->errorText();
}

TEST_F(BrowserExpansionsTest, ClosingASetDropsItsSelectedFilesButKeepsTheSet) {
  source->fileCounts[3] = 3;
  openList(10);
  run(model->expand(2));
  // Row 2 is the set, rows 3 to 5 are its files and row 6 is the next set, so closing drops just
  // the file at row 4.
  model->select(IndexRanges{2, 4, 6}, false);
  ASSERT_EQ(model->selection().size(), 3u);
  model->collapse(2);
  EXPECT_EQ(model->selection(), (std::vector<BrowserItem>{BrowserItem::ofSet(makeSet(3), 2),
                                                           BrowserItem::ofSet(makeSet(4), 3)}));
}

TEST_F(BrowserExpansionsTest, OpeningWhileTheBandMovesAddsNothing) {
  source->fileCounts[301'001] = 3;
  openList(400'000, 131'072);
  auto gate = source->hold("move");
  model->jump(300'000, 40);
  settle();
  ASSERT_TRUE(model->isMoving());
  const auto before = model->structureRevision();
  run(model->expand(3));
  EXPECT_FALSE(model->isExpanded(3));
  // The refused opening still raises the structure revision by one, although no row was added.
  EXPECT_EQ(model->structureRevision(), before + 1);
  gate.settle();
  run(model->pageSettled());
}

TEST_F(BrowserExpansionsTest, OpeningAPostLineDropsSelectedLinesBelowIt) {
  openList(10);
  source->list[1].posts = 3;
  source->titles[2] = {makeSet(201), makeSet(202), makeSet(203)};
  source->fileCounts[202] = 2;
  run(model->reopen(false));
  run(model->expand(1));
  model->select(IndexRanges{3, 4}, false);  // post lines 1 and 2
  // The second post opens its two files at rows 4 and 5 and pushes the third post to row 6. That
  // post loses its selection, while the opened one at row 3 keeps it.
  run(model->togglePost(1, 1));
  EXPECT_EQ(model->rowsUnder(1), 5);
  EXPECT_EQ(model->row(4, false), BrowserRow::ofFile(makeFile(202, 0), 1, 2));
  EXPECT_EQ(model->selection(), (std::vector<BrowserItem>{BrowserItem::ofPost(makeSet(202), 1, 1)}));
  run(model->togglePost(1, 1));
  EXPECT_EQ(model->rowsUnder(1), 3);
}

TEST_F(BrowserExpansionsTest, SwitchingTitlesRebuildsOnlyAnOpenList) {
  run(model->setByTitle(false));
  EXPECT_FALSE(model->byTitle());
  EXPECT_EQ(source->count("open"), 0);
  openList(10);  // without groupsByTitle a list opens by title
  EXPECT_TRUE(model->byTitle());
  // Setting the value already in force opens nothing; the one open counted is the one from
  // openList.
  run(model->setByTitle(true));
  EXPECT_EQ(source->count("open"), 1);
  run(model->setByTitle(false));
  EXPECT_EQ(source->count("open"), 2);
  EXPECT_FALSE(source->lastQuery->byTitle);
  run(model->setByTitle(true));
  EXPECT_EQ(source->count("open"), 3);
  EXPECT_TRUE(source->lastQuery->byTitle);
}

}  // namespace
}  // namespace plimsa::ui::test
