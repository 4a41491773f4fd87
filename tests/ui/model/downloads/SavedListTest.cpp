// The Saved list: its loads and the refreshes they share, its missing items on a stand-in
// removable root, its search and its selection.
#include <gtest/gtest.h>

#include <filesystem>

#include "DownloadsKit.h"
#include "support/FileText.h"
#include "support/ScratchFolder.h"

namespace plimsa::ui::test {
namespace {

namespace fs = std::filesystem;

class SavedListTest : public DownloadsModelTest {
 protected:
  plimsa::test::ScratchFolder scratch;
  // Built from scratch, which therefore has to be declared before it; members are initialised in
  // the order of their declaration.
  std::string root = scratch.file("media/anna");
  std::string home = scratch.file("home/anna");

  void SetUp() override {
    DownloadsModelTest::SetUp();
    fs::create_directories(root);
    // The first root is never created and the second exists, so both kinds of root are covered.
    model->volumesRoots = {scratch.file("run/media/anna"), root};
  }

  // Starts `times` refreshes of the Saved list on the main executor; the count of those that
  // have returned.
  std::shared_ptr<int> refreshInBackground(int times = 1) {
    auto returned = std::make_shared<int>(0);
    for (int i = 0; i < times; ++i) {
      // The coroutine may run after this function has returned. It may use members, reached
      // through this, but not the locals that [&] would also let it name.
      asio::co_spawn(main, [&]() -> Task<void> { co_await model->refreshSaved(); },
                     [returned](std::exception_ptr) { ++*returned; });
    }
    return returned;
  }

  // The stand-in engine's next loads wait for the gate it hands back.
  OneShot<void> holdLoads() {
    OneShot<void> gate;
    // Copies of a OneShot share one state, so settling the returned gate releases a load that
    // waits on the engine's copy.
    engine->savedGate = gate;
    return gate;
  }

  std::vector<std::int64_t> shownIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& row : model->savedShown()) ids.push_back(row.id);
    return ids;
  }
};

TEST_F(SavedListTest, ItemsAwayOnADiskOrMovedAreTold) {
  plimsa::test::putFile(home + "/Here/file.bin", "x");
  fs::create_directories(root + "/Mounted");
  // Nothing named Photos exists below root, so the first name after the root is reported as the
  // disk, once "." and ".." and a closing slash are resolved. Mounted does exist, so what is
  // absent inside it has moved. The absent root itself names no disk and counts as moved, as does
  // a row with no place.
  const struct {
    std::optional<std::string> place;
    std::optional<MissingKind> missing;
  } cases[] = {
      {root + "/Photos/Set 1", MissingKind::diskAway("Photos")},
      {root + "/Photos", MissingKind::diskAway("Photos")},
      {root + "/Photos/", MissingKind::diskAway("Photos")},
      {root + "/./Photos/../Photos/Set 1", MissingKind::diskAway("Photos")},
      {root + "/Mounted/Set 1", MissingKind::moved()},
      {home + "/Gone", MissingKind::moved()},
      {std::nullopt, MissingKind::moved()},
      {home + "/Here", std::nullopt},
      {home + "/Here/file.bin", std::nullopt},
      {scratch.file("run/media/anna"), MissingKind::moved()},
      {root, std::nullopt},
  };
  std::vector<SavedRow> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rows.push_back(savedRow(static_cast<std::int64_t>(i + 1), "Saved " + std::to_string(i), cases[i].place));
  }
  attach();
  engine->savedRows = rows;
  loadSaved();
  EXPECT_EQ(model->saved(), rows);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    const auto it = model->missing().find(id);
    // An item that is where it should be has no entry in the map, which is compared as nullopt.
    const auto got = it == model->missing().end() ? std::nullopt : std::optional<MissingKind>(it->second);
    EXPECT_EQ(got, cases[i].missing) << cases[i].place.value_or("(no place)");
  }
  // The same answer from the function on its own, for a root under /mnt.
  EXPECT_EQ(MissingItems::find({savedRow(1, "a", "/mnt/NoSuchVolumeHere/x")}, {"/mnt"}),
            (std::map<std::int64_t, MissingKind>{{1, MissingKind::diskAway("NoSuchVolumeHere")}}));
}

TEST_F(SavedListTest, RemovableRootsOfAUser) {
  EXPECT_EQ(MissingItems::removableRoots("anna"),
            (std::vector<std::string>{"/media/anna", "/run/media/anna", "/mnt"}));
  // Without a usable user name both roots that would contain it are dropped, and /mnt remains.
  EXPECT_EQ(MissingItems::removableRoots(""), std::vector<std::string>{"/mnt"});
  EXPECT_EQ(MissingItems::removableRoots("a/b"), std::vector<std::string>{"/mnt"}) << "no name with a slash";
}

TEST_F(SavedListTest, ThreeRefreshesDuringALoadCauseExactlyOneMoreLoad) {
  attach();
  engine->savedRows = {savedRow(1, "First")};
  auto gate = holdLoads();
  const auto firstDone = refreshInBackground();
  // Waits until the load is really under way; refreshes started earlier could be served by the
  // first load itself.
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return engine->savedLoads == 1; }, "the first load to begin"));
  const auto laterDone = refreshInBackground(3);
  // Lets the three refreshes run as far as they can, so the unchanged count shows that they wait
  // instead of loading.
  settle();
  EXPECT_EQ(engine->savedLoads, 1);
  engine->savedRows = {savedRow(2, "Second"), savedRow(1, "First")};
  // The first load already waits on its own copy of the gate. Without this reset the second load
  // would go through the gate as well.
  engine->savedGate.reset();
  gate.settle();
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return *laterDone == 3; }, "the three later refreshes to return"));
  EXPECT_EQ(*firstDone, 1);
  EXPECT_EQ(engine->savedLoads, 2) << "one more load served all three";
  EXPECT_EQ(model->saved().size(), 2u) << "the later callers see the later load";
  EXPECT_FALSE(model->savedLoading());
}

TEST_F(SavedListTest, ALoadOfAnEngineLetGoMeanwhileIsDropped) {
  attach();
  engine->savedRows = {savedRow(1, "Old engine's")};
  auto gate = holdLoads();
  const auto done = refreshInBackground();
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return engine->savedLoads == 1; }, "the load to begin"));
  auto other = std::make_shared<FakeEngine>();
  other->savedRows = {savedRow(2, "New engine's")};
  // The engine changes while the first load is still held, so its rows arrive when they no longer
  // belong to the attached engine.
  model->attach(other);
  gate.settle();
  ASSERT_TRUE(plimsa::test::runUntil(main, [&] { return *done == 1; }, "the load to end"));
  EXPECT_TRUE(model->saved().empty());
  // Not loaded for the new engine: a finished download does not refresh it yet.
  arrive({finished(5)});
  // The dropped load does not count as a load for the new engine, so only the explicit loadSaved()
  // below fetches its rows.
  EXPECT_EQ(other->savedLoads, 0);
  loadSaved();
  ASSERT_EQ(model->saved().size(), 1u);
  EXPECT_EQ(model->saved().front().id, 2);
}

TEST_F(SavedListTest, AFailedLoadOrNoEngineChangesNothing) {
  run(model->refreshSaved());
  EXPECT_TRUE(model->saved().empty()) << "no engine: the call returns, nothing changes";
  attach();
  engine->savedRows = {savedRow(1, "Kept")};
  loadSaved();
  engine->savedFails = true;
  // The engine has no rows at this point, so a failure taken for an empty result would show as a
  // cleared list.
  engine->savedRows = {};
  loadSaved();
  EXPECT_EQ(model->saved().size(), 1u);
  EXPECT_FALSE(model->savedLoading()) << "the request counts as served";
}

TEST_F(SavedListTest, TheSearchFindsTitlesHoldingEveryWord) {
  attach();
  engine->savedRows = {savedRow(1, "Summer HOLIDAY pictures"), savedRow(2, "Holiday films"),
                       savedRow(3, "Winter pictures"), savedRow(4, "Tab\tword"), savedRow(5, "\u00C4rger im Urlaub"),
                       savedRow(6, "Tab word")};
  loadSaved();
  // Words are parted by spaces only and may stand in any order. "tab\tword" is one word and needs
  // a real tab in the title, while "tab word" is two words and also finds the title with the tab.
  // Case is ignored outside ASCII as well.
  const struct {
    const char* search;
    std::vector<std::int64_t> shown;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6}},
      {"     ", {1, 2, 3, 4, 5, 6}},
      {"pictures   holiday", {1}},
      {"HOLIDAY", {1, 2}},
      {"tab\tword", {4}},
      {"tab word", {4, 6}},
      {"\u00E4rger", {5}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    model->setSavedSearch(c.search);
    EXPECT_EQ(shownIds(), c.shown) << "\"" << c.search << "\"";
  }
}

TEST_F(SavedListTest, ASearchThatHidesASelectedRowUnselectsIt) {
  attach();
  engine->savedRows = {savedRow(1, "Holiday"), savedRow(2, "Work"), savedRow(3, "Holiday again")};
  loadSaved();
  model->savedSelection.set({1, 2});
  // Row 2 is hidden by this search and leaves the selection at once; row 1 still matches and
  // stays.
  model->setSavedSearch("holiday");
  EXPECT_EQ(model->savedSelection.get(), (DownloadsModel::Ids{1}));
  model->setSavedSearch("");
  EXPECT_EQ(model->savedSelection.get(), (DownloadsModel::Ids{1})) << "clearing the search brings nothing back";

  // A load prunes to the whole list, not to the shown rows.
  model->setSavedSearch("again");
  // Only row 3 matches "again", yet setting the selection directly accepts the hidden row 1. The
  // load then removes 3, which is gone from the list, and keeps 1, which is merely hidden.
  model->savedSelection.set({1, 3});
  engine->savedRows = {savedRow(1, "Holiday"), savedRow(2, "Work")};
  loadSaved();
  EXPECT_EQ(model->savedSelection.get(), (DownloadsModel::Ids{1}));
  // Lookup by id goes through the whole list: "again" is still the search, and "Work" does not
  // match it.
  EXPECT_EQ(model->savedRow(2)->title, "Work");
  EXPECT_FALSE(model->savedRow(3));
}

}  // namespace
}  // namespace plimsa::ui::test
