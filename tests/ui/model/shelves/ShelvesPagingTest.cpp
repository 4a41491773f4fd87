// Paging cards into a shelf as they come into view, reloading a page, refreshing its rows
// and the home page's count in place, and the owner's policy for which of these it runs.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/model/observe/Watch.h"
#include "ui/model/shelves/ShelvesKit.h"

namespace plimsa::ui::test {
namespace {

using Refresh = ShelvesModel::Refresh;

// Paging starts when the card's index is at least the row count less ten, so with 40 rows index 30
// is the first that asks.
TEST_F(ShelvesTest, ACardWithinTenOfTheEndPagesFortyMore) {
  layOut(300, 0, 0, 0);
  openGroup();
  // Clears the four requests of the first load, so that fetches() holds page requests alone.
  engine->calls.clear();
  model->cardAppeared("newest", 29);
  // An id that is not on the page is ignored, as a view may still report a card of a shelf that
  // has gone.
  model->cardAppeared("nowhere", 39);
  loop.run(model->settle());
  EXPECT_TRUE(engine->fetches().empty()) << "card 29 of 40 is not near enough";
  model->cardAppeared("newest", 30);
  // The loop has not run between the two calls, so the first request is still open when the second
  // card reports.
  model->cardAppeared("newest", 31);  // one request per shelf at a time
  loop.run(model->settle());
  ASSERT_EQ(engine->fetches().size(), 1u);
  // The offset is the number of rows already there. Of the 41 asked for, 40 are kept and the last
  // shows that the shelf goes on.
  EXPECT_EQ(engine->fetches()[0].offset, 40);
  EXPECT_EQ(engine->fetches()[0].limit, 41);
  EXPECT_EQ(shelf("newest").rows.size(), 80u);
  EXPECT_EQ(shelf("newest").rows.back().id, 80);
  EXPECT_FALSE(shelf("newest").exhausted);
}

// A page is the smaller of 40 and the room left below the limit: 120 − 110 = 10 here, so 11 are
// asked for.
TEST_F(ShelvesTest, TheLastPageAsksOnlyForTheRoomLeft) {
  layOut(300, 0, 0, 0);
  CardsSpot place;
  // The remembered depth brings the shelf to 110 rows in one load; paging by forties would go from
  // 80 to 120 and miss this case.
  place.depth = {{"newest", 110}};
  openGroup(std::nullopt, place);
  ASSERT_EQ(shelf("newest").rows.size(), 110u);
  engine->calls.clear();
  model->cardAppeared("newest", 109);
  loop.run(model->settle());
  ASSERT_EQ(engine->fetches().size(), 1u);
  EXPECT_EQ(engine->fetches()[0].offset, 110);
  EXPECT_EQ(engine->fetches()[0].limit, 11);
  EXPECT_EQ(shelf("newest").rows.size(), 120u) << "ten kept of eleven";
  EXPECT_FALSE(shelf("newest").exhausted);
  EXPECT_TRUE(shelf("newest").hasMoreInList());
  model->cardAppeared("newest", 119);
  loop.run(model->settle());
  EXPECT_EQ(engine->fetches().size(), 1u) << "a full shelf pages no further";
  // loadMore() does not look at a card's position, yet the full shelf stops it too.
  loop.run(model->loadMore("newest"));
  EXPECT_EQ(engine->fetches().size(), 1u);
}

// Paging by offset assumes a shelf that stands still. When sets move down between two pages, some
// come twice, and the model must drop them so that no id appears twice on a shelf.
TEST_F(ShelvesTest, APageAddsOnlyTheSetsNotShownYetAndEndsTheShelf) {
  layOut(60, 0, 0, 0);
  openGroup();
  // The shelf changed under the page: its first rows come again at the page's offset.
  auto rows = setRows(1, 40);
  // The stock is now 1 to 40, then 31 to 40 again, then 999. A page at offset 40 therefore
  // receives ten known sets and one new one.
  for (auto& row : setRows(31, 10)) rows.push_back(row);
  rows.push_back(setRow(999));
  engine->shelves[{group, ShelfKind::newest}] = rows;
  model->cardAppeared("newest", 35);
  loop.run(model->settle());
  const auto& shown = shelf("newest").rows;
  ASSERT_EQ(shown.size(), 41u) << "31 to 40 were already there, 999 was not";
  EXPECT_EQ(shown.back().id, 999);
  // The end is judged by the eleven rows that came and not by the single one added, so dropping
  // known sets does not affect it.
  EXPECT_TRUE(shelf("newest").exhausted) << "eleven came for forty-one asked";
  model->cardAppeared("newest", 40);
  loop.run(model->settle());
  // Four requests of the first load and one page.
  EXPECT_EQ(engine->fetches().size(), 5u) << "an exhausted shelf asks no more";
}

// A failed page must also release the shelf's mark as paging; if it stayed set, the shelf would
// ask for nothing more.
TEST_F(ShelvesTest, AFailedPageIsSilentAndTheShelfPagesAgainLater) {
  layOut(100, 0, 0, 0);
  openGroup();
  engine->failures[{group, ShelfKind::newest}] = std::make_exception_ptr(PlimsaError::invalid("no"));
  model->cardAppeared("newest", 39);
  loop.run(model->settle());
  EXPECT_FALSE(model->isPaging("newest"));
  EXPECT_EQ(model->errorText(), std::nullopt);
  EXPECT_EQ(shelf("newest").rows.size(), 40u);
  engine->failures.clear();
  // The card is reported again, and this new report starts the second try.
  model->cardAppeared("newest", 39);
  loop.run(model->settle());
  EXPECT_EQ(shelf("newest").rows.size(), 80u);
}

// Runs once with close() and once with a reopen. In both cases the late answer belongs to a page
// that no longer exists and must add no rows.
TEST_F(ShelvesTest, APageInFlightWhenThePageIsClosedOrReopenedIsDropped) {
  for (const bool reopen : {false, true}) {
    layOut(100, 0, 0, 0);
    openGroup();
    engine->held.holding = true;
    model->cardAppeared("newest", 35);
    ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the page request"));
    EXPECT_TRUE(model->isPaging("newest"));
    // Has to come before openGroup(), which waits for its load and would not return while answers
    // are held.
    engine->held.holding = false;
    if (reopen) {
      openGroup();
    } else {
      model->close();
    }
    // The mark is gone before the old answer arrives, so the new page can start paging without
    // waiting for it.
    EXPECT_FALSE(model->isPaging("newest"));
    engine->held.releaseAll();
    loop.run(model->settle());
    // The check for an empty page comes first because shelf() throws after a close. After the
    // reopen, 80 rows instead of 40 would mean that the old page had been added.
    EXPECT_EQ(model->shelves().empty() ? 0u : shelf("newest").rows.size(), reopen ? 40u : 0u);
    if (reopen) {
      model->cardAppeared("newest", 35);
      loop.run(model->settle());
      EXPECT_EQ(shelf("newest").rows.size(), 80u) << "the shelf can page again";
    }
  }
}

// The number waiting is the current total less the base taken when the page was loaded. Refreshing
// moves the total and leaves the base alone.
TEST_F(ShelvesTest, TheHomePageCountsWhatArrivedSinceItWasBuilt) {
  GroupRow news;
  news.id = 10;
  news.name = "alt.binaries.news";
  engine->shelves[{10, ShelfKind::newest}] = setRows(1, 5, 10);
  engine->total = 500;
  loop.run(model->openHome(engine, {news}, std::nullopt));
  EXPECT_EQ(model->base(), 500);
  struct Case {
    std::int64_t total;
    std::int64_t waiting;
  };
  // Against the base of 500, a total of 480 gives 0 and not −20, 530 gives 30, and a return to 500
  // takes the offer back.
  for (const auto& c : {Case{480, 0}, Case{530, 30}, Case{500, 0}}) {
    engine->total = c.total;
    loop.run(model->refreshInPlace());
    EXPECT_EQ(model->waiting(), c.waiting) << "total " << c.total;
    EXPECT_EQ(model->base(), 500);
  }
  engine->totalFails = true;
  loop.run(model->refreshInPlace());
  EXPECT_EQ(model->waiting(), 0) << "a failed total changes nothing";
  engine->totalFails = false;

  // Showing what is new reloads: a new base, nothing waiting.
  engine->total = 530;
  loop.run(model->refreshInPlace());
  EXPECT_EQ(model->waiting(), 30);
  // The base moves to 530 because the cards are loaded again with it. Moving it without new cards
  // would hide the 30 sets.
  loop.run(model->showNew());
  EXPECT_EQ(model->base(), 530);
  EXPECT_EQ(model->waiting(), 0);
}

// A count not exact yet is no count: while the page's base is unknown nothing is offered, and
// the first total known becomes the base, so that the cards shown are never offered as new.
TEST_F(ShelvesTest, TheHomePageOffersNothingUntilItsCountIsKnown) {
  GroupRow news;
  news.id = 10;
  news.name = "alt.binaries.news";
  engine->shelves[{10, ShelfKind::newest}] = setRows(1, 5, 10);
  engine->total = std::nullopt;
  loop.run(model->openHome(engine, {news}, std::nullopt));
  // The missing count does not hold back the cards: they are shown while the base is still
  // unknown.
  EXPECT_EQ(model->shelf("group-10")->rows, setRows(1, 5, 10));
  EXPECT_EQ(model->base(), std::nullopt);
  struct Case {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> base;
    std::int64_t waiting;
  };
  // The steps build on each other: 540 becomes the base with nothing waiting, 560 gives 20, an
  // unknown total leaves those 20 standing, and 575 gives 35 against the same base.
  for (const auto& c : {Case{std::nullopt, std::nullopt, 0}, Case{540, 540, 0}, Case{560, 540, 20},
                        Case{std::nullopt, 540, 20}, Case{575, 540, 35}}) {
    engine->total = c.total;
    loop.run(model->refreshInPlace());
    EXPECT_EQ(model->base(), c.base) << "total " << c.total.value_or(-1);
    EXPECT_EQ(model->waiting(), c.waiting) << "total " << c.total.value_or(-1);
  }
  // A reload whose count is not known yet starts over without a base.
  engine->total = std::nullopt;
  loop.run(model->reload());
  EXPECT_EQ(model->base(), std::nullopt);
  EXPECT_EQ(model->waiting(), 0);
}

// Refreshing in place looks up the shown sets by id and swaps changed rows where they stand, so no
// card moves or disappears under the reader.
TEST_F(ShelvesTest, RefreshingInPlaceReplacesOnlyRowsThatChanged) {
  layOut(5, 3, 0, 0);
  engine->newest = setRow(1002);
  openGroup();
  auto changed = setRow(2);
  changed.name = "set 2, more files";
  // Fresh answers exist for sets 1, 2 and 1002, and only set 2 differs from what is shown. The
  // other shown sets have no answer and must stay as they are.
  engine->current = {{1, setRow(1)}, {2, changed}, {1002, setRow(1002)}};
  auto banner = setRow(1002);
  int told = 0;
  Watch watch = track([&] { (void)model->shelves(); }, [&] { ++told; });
  loop.run(model->refreshInPlace());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(shelf("newest").rows[1].name, "set 2, more files");
  EXPECT_EQ(shelf("newest").rows.size(), 5u) << "rows without a fresh answer stay; nothing is removed";
  EXPECT_EQ(shelf("newest").rows[3], setRow(4));
  // Watched anew, so the count would rise if the second refresh wrote equal rows back to the
  // shelves.
  watch = track([&] { (void)model->shelves(); }, [&] { ++told; });
  loop.run(model->refreshInPlace());
  EXPECT_EQ(told, 1) << "nothing changed the second time";

  // A failed lookup leaves the rows of the last successful refresh, including the new name of set
  // 2.
  engine->againFails = true;
  loop.run(model->refreshInPlace());
  EXPECT_EQ(shelf("newest").rows[1].name, "set 2, more files");
}

// reload() fetches the shelves again for the same page: depth, scroll offsets and revision stay,
// unlike with open(), which starts a new place.
TEST_F(ShelvesTest, ReloadingFetchesEveryShelfAgainAndKeepsThePlace) {
  layOut(100, 5, 0, 0);
  openGroup();
  model->cardAppeared("newest", 35);
  loop.run(model->settle());
  ASSERT_EQ(shelf("newest").rows.size(), 80u);
  const auto revision = model->placeRevision();
  model->noteScrolled("newest", 600, revision);
  model->setFocus("largest", 1005);
  // Set 1005 was the fifth of five and falls away here, which takes the focused card off the page.
  engine->shelves[{group, ShelfKind::largest}] = setRows(1001, 4);
  engine->calls.clear();
  loop.run(model->reload());
  std::vector<std::int64_t> limits;
  for (const auto& call : engine->fetches()) limits.push_back(call.limit);
  // Asked is the number of rows shown, raised to 40 where there are fewer, plus one: 80 gives 81,
  // while 5 and 0 give 41.
  EXPECT_EQ(limits, (std::vector<std::int64_t>{81, 41, 41, 41})) << "the rows shown, at least forty";
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{80, 4, 0, 0}));
  // With the revision unchanged, scroll notes from the views already on screen are still accepted.
  EXPECT_EQ(model->placeRevision(), revision);
  EXPECT_EQ(model->startX("newest"), 600);
  EXPECT_EQ(model->focus(), std::nullopt) << "the focused set is gone";

  // A reload that fails leaves the page as it was, without a sentence.
  engine->failures[{group, ShelfKind::pictures}] = std::make_exception_ptr(PlimsaError::invalid("no"));
  // Largest is fetched before the failing shelf, so its two rows have been read when the error
  // comes. That four are still shown proves that a reload is applied whole or not at all.
  engine->shelves[{group, ShelfKind::largest}] = setRows(1001, 2);
  loop.run(model->reload());
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{80, 4, 0, 0}));
  EXPECT_EQ(model->errorText(), std::nullopt);
}

// The reload takes its own picture of the shelf. Adding a page asked for before it would mix rows
// of two readings, so 80 rows here would be wrong.
TEST_F(ShelvesTest, AReloadDropsThePagesStillInFlight) {
  layOut(100, 0, 0, 0);
  openGroup();
  engine->held.holding = true;
  model->cardAppeared("newest", 35);
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the page request"));
  engine->held.holding = false;
  loop.run(model->reload());
  engine->held.releaseAll();
  loop.run(model->settle());
  EXPECT_EQ(shelf("newest").rows.size(), 40u);
  EXPECT_FALSE(model->isPaging("newest"));
}

// The choice depends on the page: no shelves are opened again, shelves without cards are reloaded
// when due, and shelves with cards are refreshed in place so that nothing moves.
TEST_F(ShelvesTest, TheOwnerRefreshesByWhatThePageShows) {
  EXPECT_EQ(model->refreshStep(false), Refresh::reopen) << "no shelves";
  layOut(0, 0, 0, 0);
  openGroup();
  // The wait between reloads is ten times as long as the last load took. The clock stands still
  // during this load, so the wait is zero.
  EXPECT_EQ(model->refreshStep(false), Refresh::reload) << "a load that took no time is due at once";
  EXPECT_EQ(model->refreshStep(true), Refresh::reload);

  // A load that took two seconds is reloaded once twenty have passed since it ended.
  engine->held.holding = true;
  const auto loaded = loop.start(model->reload());
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the reload's first request"));
  // The clock moves while the request is held, which makes the load last exactly two seconds.
  loop.clock->advance(std::chrono::seconds(2));
  engine->held.holding = false;
  engine->held.releaseAll();
  ASSERT_TRUE(loop.until([&] { return *loaded; }, "the reload to end"));
  // The waiting time runs from the end of the load: 19 seconds are one short of 10 × 2, and the
  // next second makes the reload due.
  loop.clock->advance(std::chrono::seconds(19));
  EXPECT_EQ(model->refreshStep(false), Refresh::nothing);
  loop.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(model->refreshStep(false), Refresh::reload);

  // A single card on one shelf is enough to change from reloading to refreshing in place.
  layOut(1, 0, 0, 0);
  openGroup();
  EXPECT_EQ(model->refreshStep(false), Refresh::inPlace) << "cards are shown";
  EXPECT_EQ(model->refreshStep(true), Refresh::inPlace);
}

}  // namespace
}  // namespace plimsa::ui::test
