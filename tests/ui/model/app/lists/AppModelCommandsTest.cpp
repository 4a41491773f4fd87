// The commands of the centre over a real engine on the built-in server: the view switches
// and show-all visits, the sidebar selection and its steps, and the search and sort.
#include <gtest/gtest.h>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/shelves/ShelvesModel.h"

namespace plimsa::ui::test {
namespace {

// The tests share one pattern: threeGroups() starts the model and fills its sidebar, the test then
// works on `*model`, and run() drives each asynchronous command to its end before the next check.
// That something was not done is shown by a counter read before and after, such as the browser's
// generation(), or by a marker value that would have been overwritten.
class AppCommandsTest : public AppModelTest {
 protected:
  // Three subscribed groups, in the sidebar's order.
  std::vector<std::int64_t> threeGroups() {
    // This comes first because the tests use `*model` as soon as this function returns.
    started();
    std::vector<std::int64_t> ids{subscribedGroup("alt.binaries.alpha", 4), subscribedGroup("alt.binaries.beta", 4),
                                  subscribedGroup("alt.binaries.gamma", 4)};
    // The model's own list is read again once the groups exist; the check below and the steps
    // through the sidebar work on that list.
    run(model->reloadGroups());
    // An ASSERT cannot be used in a function that returns a value. The exception ends the test,
    // and GoogleTest reports it as a failure.
    if (model->groups().size() != 3u) throw std::runtime_error("the three groups are not in the sidebar");
    return ids;
  }

  // Only the source is filled in. That is enough for showAllInList(), which turns the pictures
  // kind into the browser's picture filter.
  static ShelvesModel::Shelf picturesShelf(std::int64_t group) {
    ShelvesModel::Shelf shelf;
    shelf.source = ShelvesModel::Source::ofKind(group, ShelfKind::pictures);
    return shelf;
  }
};

TEST_F(AppCommandsTest, SwitchingToTheViewShownChangesNothing) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[0]), false));
  ASSERT_EQ(m.viewMode(), GroupViewMode::cards);
  // A rebuild of the list would move this number, so it shows whether the switch to the same view
  // did any work.
  const auto revision = m.browser()->structureRevision();
  run(m.setViewMode(GroupViewMode::cards));
  EXPECT_TRUE(settings->groupViews.peek().empty()) << "no mode was stored";
  EXPECT_EQ(m.browser()->structureRevision(), revision);

  run(m.setViewMode(GroupViewMode::list));
  // Views are stored under the group's name, not its id. at() throws when the name is absent, so a
  // mode that was not stored fails here too.
  EXPECT_EQ(settings->groupViews.peek().at("alt.binaries.alpha"), "list");
  EXPECT_EQ(m.viewMode(), GroupViewMode::list);
  EXPECT_TRUE(m.isShown(GroupViewMode::list));
  EXPECT_FALSE(m.isShown(GroupViewMode::cards));
}

TEST_F(AppCommandsTest, AShowAllVisitEndsAsListWithItsFiltersAndAsCardsWithTheEarlierOnes) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[0]), false));
  ASSERT_EQ(m.viewMode(), GroupViewMode::cards);

  // "Show as List": the visit ends, its filter stays, and the list is stored as the view.
  run(m.showAllInList(picturesShelf(ids[0])));
  ASSERT_TRUE(m.showAll().has_value());
  EXPECT_EQ(m.viewMode(), GroupViewMode::list) << "a visit shows the list";
  EXPECT_TRUE(settings->groupViews.peek().empty()) << "a visit stores no view";
  // The menu's check mark already stands at the list, so its command changes nothing; the
  // view switch ends the visit.
  run(m.show(GroupViewMode::list));
  EXPECT_TRUE(m.showAll().has_value());
  run(m.setViewMode(GroupViewMode::list));
  EXPECT_FALSE(m.showAll().has_value());
  EXPECT_EQ(m.browser()->kind.peek(), FileKind::picture);
  EXPECT_EQ(settings->groupViews.peek().at("alt.binaries.alpha"), "list");

  // "Show as Cards": the visit ends and the filters before it come back; no view is stored.
  settings->groupViews.set({});
  // The first visit left its picture filter on. It is cleared so that "the filters before" are
  // none, and the check after the second visit can tell a filter put back from one merely kept.
  m.browser()->kind.set(std::nullopt);
  run(m.showAllInList(picturesShelf(ids[0])));
  ASSERT_TRUE(m.showAll().has_value());
  run(m.show(GroupViewMode::cards));
  EXPECT_FALSE(m.showAll().has_value());
  EXPECT_EQ(m.browser()->kind.peek(), std::nullopt);
  EXPECT_TRUE(settings->groupViews.peek().empty());
  EXPECT_EQ(m.viewMode(), GroupViewMode::cards);

  // A filter the user changed during the visit is the user's: leaving keeps it.
  run(m.showAllInList(picturesShelf(ids[0])));
  // One filter now differs from what the visit set, which is what makes the filters the user's.
  m.browser()->hasPar2.set(true);
  // The answer is false here, and both filters stand afterwards: the picture kind from the shelf
  // and hasPar2 from the user.
  EXPECT_FALSE(m.endShowAll());
  EXPECT_EQ(m.browser()->kind.peek(), FileKind::picture);
  EXPECT_TRUE(m.browser()->hasPar2.peek());
}

TEST_F(AppCommandsTest, SelectingTheSameEntryTwiceDoesNothing) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[1]), false));
  const auto generation = m.browser()->generation();
  // Set between the two selections as a marker: if the second one did its full work, this would be
  // closed again.
  m.showActivity.set(true);
  run(m.select(SidebarItem::ofGroup(ids[1]), false));
  EXPECT_EQ(m.browser()->generation(), generation) << "the list was not opened again";
  EXPECT_TRUE(m.showActivity.peek()) << "nothing was closed";
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[1]));

  // Search leaves the selection alone and asks for the find field.
  const auto finds = m.findRequests();
  run(m.select(SidebarItem::search(), false));
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[1]));
  // Requests are counted rather than flagged, so asking for the field again is still seen as a
  // change.
  EXPECT_EQ(m.findRequests(), finds + 1);
  EXPECT_EQ(m.downloadsPlace(), std::nullopt);
  run(m.select(SidebarItem::saved(), false));
  EXPECT_EQ(m.downloadsPlace(), DownloadsPlace::saved);
}

TEST_F(AppCommandsTest, PlacesAreKeptPerDataFolder) {
  const auto ids = threeGroups();
  auto& m = *model;
  ListPlace place;
  // An empty spot will do, as the test asks only whether a place is found, not what it holds.
  place.cards = CardsSpot{};
  settings->setPlace(place, "alt.binaries.beta", std::string("/somewhere/else"));
  EXPECT_EQ(m.rememberedPlace(SidebarItem::ofGroup(ids[1])), std::nullopt) << "another folder's place";
  settings->setPlace(place, "alt.binaries.beta", m.libraryFolder());
  // The group name is the same as before; only the folder differs, so the folder must be part of
  // the key.
  EXPECT_NE(m.rememberedPlace(SidebarItem::ofGroup(ids[1])), std::nullopt);
  EXPECT_EQ(m.rememberedPlace(SidebarItem::downloads()), std::nullopt);
}

TEST_F(AppCommandsTest, SteppingWrapsBothWays) {
  struct Step {
    std::size_t index;
    std::int64_t step;
    std::size_t count;
    std::size_t expected;
  };
  // The result is index plus step, wrapped into 0 to count - 1: 0 - 4 = -4 gives 2, and 1 + 7 = 8
  // gives 2. The two extreme steps check for overflow, since 2 plus the largest value does not fit
  // the type; the step has to be reduced by the count before it is added. The smallest value
  // leaves 1 modulo 3, and the largest also leaves 1, which takes index 2 round to 0.
  const Step steps[] = {{0, -1, 3, 2}, {2, 1, 3, 0}, {1, 1, 3, 2}, {0, -4, 3, 2}, {1, 7, 3, 2},
                        {0, std::numeric_limits<std::int64_t>::min(), 3, 1},
                        {2, std::numeric_limits<std::int64_t>::max(), 3, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(AppModel::steppedIndex(s.index, s.step, s.count), s.expected) << s.index << " by " << s.step;
  }

  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[0]), false));
  run(m.stepGroup(-1));
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[2]));
  run(m.stepGroup(1));
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[0]));
  // With no group shown a step goes to the last group.
  run(m.select(SidebarItem::downloads(), false));
  EXPECT_EQ(m.lastGroupTarget()->id, ids[0]);
  // The step's size does not count here: from Downloads, a step of 1 lands on ids[0] itself and
  // not on ids[1] after it.
  run(m.stepGroup(1));
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[0]));
}

TEST_F(AppCommandsTest, TypingWithNoGroupSelectsTheLastGroupAndTheSameTextRebuildsNothing) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[1]), false));
  // Home shows no group, but ids[1] stays the last one shown, and the search has to return there
  // rather than to the first group.
  run(m.select(SidebarItem::home(), false));
  m.browser()->searchText.set("gamma");
  run(m.searchChanged());
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(ids[1]));
  EXPECT_EQ(m.browser()->appliedSearch(), "gamma");

  const auto generation = m.browser()->generation();
  // The field still equals appliedSearch(), so this call must leave the list as it is.
  run(m.searchChanged());
  EXPECT_EQ(m.browser()->generation(), generation) << "the same text again rebuilt the list";
}

TEST_F(AppCommandsTest, NewestFirstOnANewestFirstListOnlyRebuilds) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[0]), false));
  ASSERT_EQ(m.browser()->sort(), SetSort::date);
  ASSERT_FALSE(m.browser()->ascending());
  // A marker: the list itself is sorted by date, so if showNewestFirst() recorded its sort again,
  // this would turn into "date".
  settings->sortKey.set("size");
  const auto generation = m.browser()->generation();
  run(m.showNewestFirst());
  EXPECT_GT(m.browser()->generation(), generation) << "the list went back to its top";
  EXPECT_EQ(settings->sortKey.peek(), "size") << "the sort was not recorded again";

  // Now the sort really differs, so the same command has to change it and also record both the key
  // and the direction.
  run(m.browser()->setSort(SetSort::name, true));
  run(m.showNewestFirst());
  EXPECT_EQ(m.browser()->sort(), SetSort::date);
  EXPECT_FALSE(m.browser()->ascending());
  EXPECT_EQ(settings->sortKey.peek(), "date");
  EXPECT_FALSE(settings->sortAscending.peek());
}

TEST_F(AppCommandsTest, GroupListSearchesAndSubscriptions) {
  auto& m = started();
  // The typed text is lowered and put between stars, so it matches anywhere in a name.
  EXPECT_EQ(AppModel::listPattern("alt.binaries.Pictures"), "*alt.binaries.pictures*");

  // Only empty groups match and hide-empty is on: they exist, so the server is not asked.
  run(engine().addGroup("alt.binaries.emptyone", false));
  // The spaces around the text are trimmed before matching. The last argument hides empty groups,
  // which leaves nothing to show.
  EXPECT_TRUE(run(m.findGroups("  emptyone ", GroupListSort::name, true)).empty());
  EXPECT_EQ(m.listProgress(), std::nullopt) << "the server's list was fetched";
  // The same search without hiding finds the group, which proves that the empty answer above came
  // from hiding and not from a failed match.
  EXPECT_EQ(run(m.findGroups("emptyone", GroupListSort::name, false)).size(), 1u);

  // A name the engine refuses.
  run(m.addGroup("not a group"));
  EXPECT_EQ(m.alert.peek(), "That is not a group name.");
  EXPECT_TRUE(m.groups().empty());

  // The refused name left its alert standing; without this the check after the next add would read
  // the old one.
  m.alert.set(std::nullopt);
  // The server has to carry the group before the model adds it. Adding also selects it, as the
  // last check shows.
  news.addGroup(testsupport::SyntheticStream{"alt.binaries.added", 1, 4, 1, 1, 1700000000}.group());
  run(m.addGroup("alt.binaries.added"));
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  ASSERT_EQ(m.groups().size(), 1u);
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(m.groups()[0].id));
}

TEST_F(AppCommandsTest, UnsubscribingTheShownGroupWithItsHeadersSelectsHome) {
  const auto ids = threeGroups();
  auto& m = *model;
  run(m.select(SidebarItem::ofGroup(ids[1]), false));
  ListPlace place;
  place.cards = CardsSpot{};
  // A place is stored first, so that its absence after unsubscribing means it was forgotten and
  // not that it was never there.
  settings->setPlace(place, "alt.binaries.beta", m.libraryFolder());
  run(m.unsubscribe(ids[1], true));
  EXPECT_EQ(m.sidebar(), SidebarItem::home());
  EXPECT_TRUE(m.removing().empty());
  EXPECT_EQ(m.groups().size(), 2u);
  EXPECT_EQ(settings->place("alt.binaries.beta", m.libraryFolder()), std::nullopt) << "its place is forgotten";
  // The browser must let go of the group as well, or it would stay open on one whose headers are
  // gone.
  EXPECT_EQ(m.browser()->groupID(), std::nullopt);
  EXPECT_EQ(m.alert.peek(), std::nullopt);
}

TEST_F(AppCommandsTest, AConfirmedLargeFetchRunsTheTrimmedPlanWithoutAskingAgain) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.large", 3000);
  run(m.reloadGroups());
  EXPECT_EQ(m.fetchGroupName(id), "alt.binaries.large");
  // An id that no listed group has still gives words that fit into a sentence.
  EXPECT_EQ(m.fetchGroupName(id + 1000), "this group");

  const RefreshPlan plan = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  // The plan must hold more than the 1000 confirmed below, or nothing would be trimmed and the
  // total at the end would prove nothing.
  ASSERT_GT(plan.newHeaders(), 1000);
  // The question is put together by hand in place of an Update that runs into the limit, so the
  // test covers only what follows the user's answer.
  PendingFetch pending;
  pending.groupID = id;
  pending.groupName = "alt.binaries.large";
  pending.plan = plan;
  pending.count = plan.newHeaders();
  m.pendingLargeFetch.set(pending);
  // Whatever limit is set afterwards, a confirmed plan is not asked about again.
  m.largeFetchLimit.set(1);
  m.confirmLargeFetch(1000);
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  // The run is counted as soon as confirmLargeFetch() returns, before the loop has turned again.
  ASSERT_EQ(m.runningRefreshes(), 1u);
  run(m.waitForAllRefreshes());
  // With the limit at 1, a second look at the 1000 headers would have put a new question here.
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  const auto totals = run(engine().ingestTotals(id));
  EXPECT_EQ(totals.asked, 1000) << "the newest 1000 numbers were fetched; stored " << totals.stored;
}

TEST_F(AppCommandsTest, ARefreshRunLeavesItsNoteAndMarksAGroupTheServerLacks) {
  // The note is compared word for word, so the language is fixed whatever the machine's own is.
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.run", 40);
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));

  // The limit equals the number of headers in the group. Exactly 40 of 40 must not ask; only more
  // than the limit would.
  m.largeFetchLimit.set(40);
  m.update();
  // update() only starts the run, so the check stands between the start and the wait, while the
  // run is still going.
  EXPECT_FALSE(m.canUpdate()) << "a second run of the group is refused while one runs";
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  // Checked with ASSERT because at() on the next line throws when there is no note.
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "40 new headers, 40 new sets.");
  EXPECT_TRUE(m.progress().empty());
  EXPECT_TRUE(m.canUpdate());
  EXPECT_TRUE(m.coverage().count(id)) << "the coverage was read again";

  // A group the server does not carry.
  const GroupRow missing = run(engine().addGroup("alt.binaries.nothere", false));
  // Subscribing also selects the group: update() below takes no argument, yet its note is expected
  // under this id.
  run(m.subscribe(missing));
  m.largeFetchLimit.set(std::nullopt);
  m.update();
  run(m.waitForAllRefreshes());
  // The failed run is remembered under the group's id, and the centre then says noSuchGroup
  // instead of treating the group as one never fetched.
  EXPECT_TRUE(m.missingOnServer().count(missing.id));
  ASSERT_TRUE(m.notes().count(missing.id));
  EXPECT_FALSE(m.notes().at(missing.id).empty());
  EXPECT_EQ(m.centerState().kind, CenterState::Kind::noSuchGroup);
}

}  // namespace
}  // namespace plimsa::ui::test
