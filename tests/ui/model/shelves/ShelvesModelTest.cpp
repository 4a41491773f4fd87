// The shelves of a group's page and of the home page: which shelves a page has, how many
// cards each first load asks and keeps, what a failure leaves, and that the answers of a
// page that was replaced or closed are dropped.
#include <gtest/gtest.h>

#include "core/base/Error.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/shelves/ShelvesKit.h"

namespace plimsa::ui::test {
namespace {

using Source = ShelvesModel::Source;

// Ids are ten times the position: groupRows(4) gives 10, 20, 30 and 40. A test that took an index
// for an id would fail, and none of the ids is the fixture's group 1.
std::vector<GroupRow> groupRows(std::int64_t count) {
  std::vector<GroupRow> groups;
  for (std::int64_t id = 1; id <= count; ++id) {
    GroupRow row;
    row.id = id * 10;
    row.name = "alt.binaries.g" + std::to_string(id);
    groups.push_back(row);
  }
  return groups;
}

// Opens the same model three times, as kind shelves, as results and as kind shelves again, to show
// that each open replaces the page before it.
TEST_F(ShelvesTest, AGroupPageHasTheFourKindShelvesOrWithAQueryOnlyResults) {
  // Four different counts let rowCounts() prove which rows went to which shelf, not just how many
  // came.
  layOut(5, 6, 7, 8);
  // Results are in stock before the first open too, so their absence there comes from the missing
  // query and not from an empty engine.
  engine->results[group] = setRows(501, 3);
  engine->info = {3, false};
  openGroup();
  EXPECT_EQ(shelfIDs(), (std::vector<std::string>{"newest", "largest", "pictures", "completeWithRepair"}));
  std::vector<std::string> titles;
  for (const auto& shelf : model->shelves()) {
    titles.push_back(shelf.title);
    EXPECT_EQ(shelf.limit, ShelvesModel::maxPerShelf);
    // The longest shelf has 8 rows, well below the 40 that a first load keeps, so each answer
    // shows that nothing is left.
    EXPECT_TRUE(shelf.exhausted);
    // A kind shelf has no total; the results shelf below takes its total from engine->info.
    EXPECT_EQ(shelf.total, std::nullopt);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Newest", "Largest", "Pictures", "Complete with repair files"}));
  EXPECT_EQ(shelf("pictures").source, Source::ofKind(group, ShelfKind::pictures));
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{5, 6, 7, 8}));
  EXPECT_EQ(model->resultsInfo(), std::nullopt);
  EXPECT_FALSE(model->isLoading());
  // The first load that is applied brings the revision to 1. Scroll notes have to carry this
  // number to be accepted.
  EXPECT_EQ(model->placeRevision(), 1);

  SetQuery query;
  query.text = "holiday";
  query.sort = SetSort::size;
  openGroup(query);
  EXPECT_EQ(shelfIDs(), (std::vector<std::string>{"results"})) << "the kind shelves exist, yet only Results shows";
  EXPECT_EQ(shelf("results").title, "Results");
  EXPECT_EQ(shelf("results").source, Source::results(group));
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{3}));
  EXPECT_EQ(shelf("results").total, 3);
  EXPECT_EQ(model->resultsInfo(), (ShelfResultsInfo{3, false}));
  EXPECT_EQ(engine->fetches().back().query.text, "holiday");
  EXPECT_EQ(model->query().sort, SetSort::size) << "without oldest first the list's order stays";
  EXPECT_EQ(engine->abandoned, 0);

  // Replacing a results page abandons its match in the engine exactly once. The close() that
  // follows meets a page of kind shelves, so the count stays at 1.
  openGroup();
  EXPECT_EQ(engine->abandoned, 1) << "the results page that was replaced gives up its match";
  EXPECT_EQ(model->resultsInfo(), std::nullopt);
  model->close();
  EXPECT_EQ(engine->abandoned, 1) << "a page without results has nothing to give up";
}

TEST_F(ShelvesTest, OldestFirstStoresTheQueryByDateAscending) {
  engine->results[group] = setRows(501, 3);
  // Set while no page is open: the model keeps the setting and applies it to the query of the next
  // open, turning poster name descending into date ascending.
  loop.run(model->setOldestFirst(true));
  EXPECT_TRUE(model->oldestFirst());
  SetQuery query;
  query.sort = SetSort::posterName;
  query.ascending = false;
  openGroup(query);
  EXPECT_EQ(model->query().sort, SetSort::date);
  EXPECT_TRUE(model->query().ascending);
  EXPECT_TRUE(engine->fetches().back().query.ascending);

  // Switched off, the direction turns and the sort stays; the Results shelf loads again.
  const auto fetched = engine->fetches().size();
  // A raised revision shows that the switch counts as a new first load. A plain reload() keeps the
  // revision.
  const auto revision = model->placeRevision();
  loop.run(model->setOldestFirst(false));
  EXPECT_EQ(model->query().sort, SetSort::date);
  EXPECT_FALSE(model->query().ascending);
  EXPECT_EQ(engine->fetches().size(), fetched + 1);
  EXPECT_FALSE(engine->fetches().back().query.ascending);
  EXPECT_EQ(model->placeRevision(), revision + 1);
  loop.run(model->setOldestFirst(false));
  EXPECT_EQ(engine->fetches().size(), fetched + 1) << "the same value does nothing";
}

// Ten groups with 30 sets each are offered, so both limits are passed: eight shelves on the page
// and twenty cards on a shelf.
TEST_F(ShelvesTest, TheHomePageHasOneShelfForEachOfTheFirstEightGroups) {
  const auto groups = groupRows(10);
  // Group 10 gets sets 1000 to 1029, group 20 gets 2000 to 2029 and so on. No id is shared between
  // groups, and the banner's 4242 belongs to none of these ranges.
  for (const auto& g : groups) engine->shelves[{g.id, ShelfKind::newest}] = setRows(g.id * 100, 30, g.id);
  engine->newest = setRow(4242, 30);
  engine->total = 500;
  loop.run(model->openHome(engine, groups, std::nullopt));
  ASSERT_EQ(model->shelves().size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& shelf = model->shelves()[i];
    EXPECT_EQ(shelf.id, "group-" + std::to_string(groups[i].id));
    EXPECT_EQ(shelf.title, "Newest in " + groups[i].name);
    EXPECT_EQ(shelf.source, Source::newestIn(groups[i].id));
    EXPECT_EQ(shelf.limit, ShelvesModel::homeCards);
    EXPECT_EQ(shelf.rows.size(), 20u);
    // Of the 30 stored, 21 are asked for and 21 come. The one beyond the 20 kept proves that there
    // are more.
    EXPECT_FALSE(shelf.exhausted);
  }
  // The cards and the base are one question to the engine, so that they agree.
  std::vector<std::string> asked;
  // The order of the calls matters here: the combined read for shelves and base comes first, then
  // the banner. A separate question for the total would appear as a third entry.
  for (const auto& call : engine->calls) asked.push_back(call.what);
  EXPECT_EQ(asked, (std::vector<std::string>{"home", "newest"}));
  std::vector<std::int64_t> firstEight;
  for (std::size_t i = 0; i < 8; ++i) firstEight.push_back(groups[i].id);
  // The cut to eight happens before the engine is asked, so groups 90 and 100 cost no read.
  EXPECT_EQ(engine->calls.front().groups, firstEight);
  EXPECT_EQ(engine->calls.front().limit, 21) << "one card more than a shelf keeps";
  EXPECT_EQ(model->banner(), setRow(4242, 30));
  EXPECT_EQ(model->base(), 500);
  EXPECT_EQ(model->waiting(), 0);

  // Opened over a filled page, so that the empty banner and base show a real clearing and not just
  // the state of a new model.
  loop.run(model->openHome(engine, {}, std::nullopt));
  EXPECT_TRUE(model->shelves().empty()) << "no groups close the page";
  EXPECT_EQ(model->banner(), std::nullopt);
  EXPECT_EQ(model->base(), std::nullopt);
  loop.run(model->openHome(nullptr, groups, std::nullopt));
  EXPECT_TRUE(model->shelves().empty()) << "no engine closes the page";
}

// Each load asks for one row more than it keeps. That extra row is how the model learns that more
// exist without asking for a count.
TEST_F(ShelvesTest, AShelfIsExhaustedOnlyWhenTheAnswerIsNoLongerThanAsked) {
  struct Case {
    std::int64_t stored;
    bool exhausted;
    std::size_t kept;
  };
  // With 40 stored, 41 are asked for and 40 come, so the shelf is exhausted with all of them kept.
  // With 41 stored, 41 come: the last is dropped and the shelf stays open.
  for (const auto& c : {Case{39, true, 39}, Case{40, true, 40}, Case{41, false, 40}, Case{300, false, 40}}) {
    layOut(c.stored, 0, 0, 0);
    openGroup();
    EXPECT_EQ(engine->fetches().front().limit, 41) << "one row more than is kept";
    EXPECT_EQ(shelf("newest").exhausted, c.exhausted) << c.stored << " stored";
    ASSERT_EQ(shelf("newest").rows.size(), c.kept) << c.stored << " stored";
    EXPECT_EQ(shelf("newest").rows.front().id, 1);
    // Having more rows is not enough for the list link: the shelf must also have filled its limit.
    // Below that, paging can still bring the rest.
    EXPECT_EQ(shelf("newest").hasMoreInList(), false) << "40 is below the shelf's limit of 120";
    // Without this, front() in the next round would still be the first round's fetch.
    engine->calls.clear();
  }
}

// The depth is the number of cards a shelf had when its place was saved. Loading that many at once
// lets a scrolled shelf come back without paging step by step.
TEST_F(ShelvesTest, ARememberedDepthIsLoadedAtOnceWithinTheShelfsLimit) {
  layOut(300, 300, 300, 0);
  CardsSpot place;
  // The depth is kept between 40 and 120: 100 stays and asks 101, 10 is raised to 40 and asks 41,
  // 200 is cut to 120 and asks 121. The shelf without an entry gets the usual 40 and asks 41.
  place.depth = {{"newest", 100}, {"largest", 10}, {"pictures", 200}};
  openGroup(std::nullopt, place);
  std::vector<std::int64_t> limits;
  for (const auto& call : engine->fetches()) limits.push_back(call.limit);
  EXPECT_EQ(limits, (std::vector<std::int64_t>{101, 41, 121, 41}));
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{100, 40, 120, 0}));
  EXPECT_TRUE(shelf("pictures").hasMoreInList()) << "120 shown of more";
  // A kind shelf knows no total, so the text gives no number.
  EXPECT_EQ(shelf("pictures").moreText(), "Show all in the list");
}

// A group's shelves are fetched one after another in page order, so a failure splits the page into
// loaded shelves before it and empty ones from it on. The home page has no such split.
TEST_F(ShelvesTest, AFailingShelfLeavesTheShelvesBeforeItAndItsSentence) {
  layOut(25, 25, 25, 25);
  engine->failures[{group, ShelfKind::pictures}] =
      std::make_exception_ptr(PlimsaError::invalid("The library could not be read."));
  openGroup();
  // The failing shelf and the one after it remain on the page with no rows; visible() leaves them
  // out.
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{25, 25, 0, 0}));
  EXPECT_EQ(engine->fetches().size(), 3u) << "the shelves after the failing one are not asked";
  EXPECT_EQ(model->errorText(), "The library could not be read.");
  EXPECT_FALSE(model->isLoading());
  EXPECT_EQ(model->visible().size(), 2u);

  // The home page's shelves are one read: one failing group fails them all, and the base.
  engine->failures.clear();
  const auto groups = groupRows(4);
  for (const auto& g : groups) engine->shelves[{g.id, ShelfKind::newest}] = setRows(g.id * 100, 25, g.id);
  engine->newest = setRow(4242, 10);
  // The failing group is the third of four. Groups 10 and 20 come before it and would have rows if
  // the shelves were read one by one.
  engine->failures[{groups[2].id, ShelfKind::newest}] =
      std::make_exception_ptr(PlimsaError::invalid("The library could not be read."));
  loop.run(model->openHome(engine, groups, std::nullopt));
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{0, 0, 0, 0}));
  EXPECT_EQ(model->errorText(), "The library could not be read.");
  EXPECT_EQ(model->banner(), std::nullopt);
  EXPECT_EQ(model->base(), std::nullopt);
  EXPECT_FALSE(model->isLoading());
  EXPECT_TRUE(model->visible().empty());

  // A cancelled load shows no sentence; the next load clears the old one.
  layOut(5, 5, 5, 5);
  // A cancellation ends the load at the same shelf as an error would: the two shelves before it
  // keep their rows and the fourth is not filled.
  engine->failures[{group, ShelfKind::pictures}] = std::make_exception_ptr(Cancelled());
  openGroup();
  EXPECT_EQ(rowCounts(), (std::vector<std::size_t>{5, 5, 0, 0}));
  EXPECT_EQ(model->errorText(), std::nullopt);
  EXPECT_FALSE(model->isLoading());
}

// The text is the total less the rows shown, 1234 − 40 = 1194. The locale is fixed because the
// thousands separator depends on it.
TEST_F(ShelvesTest, TheMoreTextCountsWhatTheResultsShelfDoesNotShow) {
  LocaleScope english("en_US");
  engine->results[group] = setRows(1, 300);
  // The total differs from the 300 rows in stock on purpose: the text must count from the engine's
  // total and not from the rows fetched.
  engine->info = {1234, true};
  openGroup(SetQuery{});
  EXPECT_EQ(shelf("results").rows.size(), 40u);
  EXPECT_EQ(shelf("results").moreText(), "1,194 more \u2013 show all");
  EXPECT_EQ(model->resultsInfo(), (ShelfResultsInfo{1234, true}));

  // A shelf by itself, without a model, shows that the texts depend on its own fields alone. With
  // a total of 40 and 40 rows the difference is 0, so the text without a number returns.
  ShelvesModel::Shelf kind;
  kind.rows = setRows(1, 40);
  EXPECT_EQ(kind.moreText(), "Show all in the list");
  kind.total = 40;
  EXPECT_EQ(kind.moreText(), "Show all in the list") << "nothing more than the rows";
  // The 40 rows now fill the limit and the shelf is not exhausted, which are the two conditions
  // for offering the list. Setting exhausted below takes the second away.
  kind.limit = 40;
  EXPECT_TRUE(kind.hasMoreInList());
  kind.exhausted = true;
  EXPECT_FALSE(kind.hasMoreInList());
}

// An answer may arrive after its page is gone. The model has to tell that it belongs to an earlier
// open, or old cards would overwrite the page now shown.
TEST_F(ShelvesTest, TheAnswersOfAReplacedOrClosedPageAreDropped) {
  layOut(5, 5, 5, 5);
  // Ids from 700 for group 2, so the first row tells which of the two pages is shown.
  engine->shelves[{2, ShelfKind::newest}] = setRows(700, 3, 2);
  // Holding must begin before the load starts, or the first request is answered at once. The load
  // is begun with loop.start, since it cannot end while its answer is held.
  engine->held.holding = true;
  const auto first = loop.start(model->open(engine, group, std::nullopt, std::nullopt));
  // Waits until the request has reached the engine. Opening the second page earlier would not test
  // an answer in flight.
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the first page's first shelf request"));
  EXPECT_TRUE(model->isLoading());

  // Turned off before the second open so that its own requests are answered. The first page's
  // request stays held until releaseAll().
  engine->held.holding = false;
  loop.run(model->open(engine, 2, std::nullopt, std::nullopt));
  EXPECT_EQ(shelf("newest").rows.front().id, 700);
  engine->held.releaseAll();
  // Waits for the old load to end. Without this the checks below could pass just because the old
  // answer had not arrived yet.
  ASSERT_TRUE(loop.until([&] { return *first; }, "the first page's load to end"));
  EXPECT_EQ(shelf("newest").rows.size(), 3u) << "the first page's answer was dropped";
  EXPECT_EQ(shelf("newest").rows.front().id, 700);
  EXPECT_EQ(model->placeRevision(), 1) << "only the second load was applied";
  EXPECT_FALSE(model->isLoading());

  // Closed while loading: nothing comes back.
  engine->held.holding = true;
  const auto third = loop.start(model->open(engine, group, std::nullopt, std::nullopt));
  ASSERT_TRUE(loop.until([&] { return engine->held.waiting() == 1; }, "the third page's first request"));
  model->close();
  // close() ends the loading state at once, while the request is still held.
  EXPECT_FALSE(model->isLoading());
  engine->held.holding = false;
  engine->held.releaseAll();
  ASSERT_TRUE(loop.until([&] { return *third; }, "the third page's load to end"));
  EXPECT_TRUE(model->shelves().empty());
  EXPECT_FALSE(model->isLoading());
  // Neither the close nor the dropped load raises the revision; only an applied load did, the one
  // of group 2.
  EXPECT_EQ(model->placeRevision(), 1);
}

TEST_F(ShelvesTest, WithoutAnEngineOrAGroupThePageCloses) {
  layOut(5, 5, 5, 5);
  openGroup();
  // A focus is set first, to show that closing the page clears it along with the shelves.
  model->setFocus("newest", 1);
  loop.run(model->open(engine, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(model->shelves().empty());
  EXPECT_EQ(model->focus(), std::nullopt);
  // Opened again so that the null engine, too, has a filled page to close.
  openGroup();
  loop.run(model->open(nullptr, group, std::nullopt, std::nullopt));
  EXPECT_TRUE(model->shelves().empty());
}

// Uses no fixture: titles, list choices and sources are plain values that need neither loop nor
// engine.
TEST(ShelvesWords, TitlesAndListChoices) {
  EXPECT_EQ(ShelvesModel::title(ShelfKind::newest), "Newest");
  EXPECT_EQ(ShelvesModel::title(ShelfKind::largest), "Largest");
  EXPECT_EQ(ShelvesModel::title(ShelfKind::pictures), "Pictures");
  EXPECT_EQ(ShelvesModel::title(ShelfKind::completeWithRepair), "Complete with repair files");

  using Choice = ShelvesModel::ListChoice;
  // Ties each source to the list settings that "show all" is to use, so the list continues what
  // the shelf showed. A group's newest shelf and its shelf on the home page both give the default
  // choice.
  struct Case {
    Source source;
    Choice choice;
  };
  const Case cases[] = {
      {Source::ofKind(1, ShelfKind::newest), Choice{}},
      {Source::ofKind(1, ShelfKind::largest), Choice{SetSort::size, false, false, std::nullopt, false}},
      {Source::ofKind(1, ShelfKind::pictures), Choice{SetSort::date, false, false, FileKind::picture, false}},
      {Source::ofKind(1, ShelfKind::completeWithRepair), Choice{SetSort::date, true, true, std::nullopt, false}},
      {Source::results(1), Choice{SetSort::date, false, false, std::nullopt, true}},
      {Source::newestIn(1), Choice{}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShelvesModel::listChoice(c.source), c.choice);

  // Equality takes in the group, the shelf kind and the sort of source: results(3) and newestIn(3)
  // name the same group and still differ.
  EXPECT_EQ(Source::ofKind(1, ShelfKind::newest), Source::ofKind(1, ShelfKind::newest));
  EXPECT_NE(Source::ofKind(1, ShelfKind::newest), Source::ofKind(1, ShelfKind::largest));
  EXPECT_NE(Source::ofKind(1, ShelfKind::newest), Source::ofKind(2, ShelfKind::newest));
  EXPECT_EQ(Source::results(3), Source::results(3));
  EXPECT_NE(Source::results(3), Source::newestIn(3));
}

}  // namespace
}  // namespace plimsa::ui::test

namespace plimsa::ui::test {
namespace {

// present() puts ready-made shelves on the page without asking the engine. It must leave the model
// as an applied load does: new revision, no places, no focus and no page in flight.
TEST_F(ShelvesTest, PresentedShelvesShowAsALoadWouldAndDropWhatWasAsked) {
  // Of 50 sets 40 are loaded, so ten remain to be paged while the test holds the answer.
  layOut(50, 0, 0, 0);
  openGroup();
  model->setFocus("newest", 3);
  model->noteScrolled("newest", 400, model->placeRevision());
  model->notePageY(120, model->placeRevision());
  engine->held.holding = true;
  // Index 45 lies past the 40 loaded rows and still counts as near the end, so a page is asked
  // for.
  model->cardAppeared("newest", 45);
  // One poll is enough to bring the request to the engine, where it is held. settle() would wait
  // for an answer that is not coming yet.
  loop.poll();
  ASSERT_EQ(engine->held.waiting(), 1u);
  ASSERT_TRUE(model->isPaging("newest"));
  const auto revision = model->placeRevision();

  // 500 rows are more than maxPerShelf, and present() keeps them all: it shows what it is given
  // and cuts nothing.
  ShelvesModel::Shelf a{"a", "Shelf A", ShelvesModel::Source::ofKind(group, ShelfKind::newest), setRows(1, 500),
                        500, true, std::nullopt};
  ShelvesModel::Shelf b{"b", "Shelf B", ShelvesModel::Source::results(group), {}, 40, false, std::nullopt};
  model->present({a, b});
  EXPECT_EQ(model->placeRevision(), revision + 1);
  EXPECT_FALSE(model->isLoading());
  ASSERT_EQ(model->visible().size(), 1u) << "the empty shelf is kept but not shown";
  EXPECT_EQ(model->visible().front()->rows.size(), 500u);
  EXPECT_EQ(model->startX("newest"), 0) << "places are forgotten";
  EXPECT_EQ(model->startY(), 0);
  EXPECT_EQ(model->focus(), std::nullopt) << "the focused shelf is gone";
  EXPECT_FALSE(model->isPaging("newest"));

  engine->held.holding = false;
  engine->held.releaseAll();
  loop.poll();
  // The held page was for "newest", which is no longer on the page; its answer neither brings that
  // shelf back nor touches the new ones.
  EXPECT_EQ(model->shelves().size(), 2u) << "the page asked before is dropped when it answers";
  model->cardAppeared("a", 499);
  loop.poll();
  EXPECT_EQ(model->shelf("a")->rows.size(), 500u) << "an exhausted shelf asks for nothing";
  // Shelf c is open-ended and has the group's newest source. Card 10 of 20 is just within ten of
  // the end, so a page starts at offset 20 and brings sets 21 to 50, the last in stock.
  ShelvesModel::Shelf c{"c", "Shelf C", ShelvesModel::Source::ofKind(group, ShelfKind::newest), setRows(1, 20),
                        120, false, std::nullopt};
  model->present({c});
  model->cardAppeared("c", 10);
  loop.run(model->settle());
  EXPECT_EQ(model->shelf("c")->rows.size(), 50u) << "later pages come from the engine of the last open";
}

}  // namespace
}  // namespace plimsa::ui::test
