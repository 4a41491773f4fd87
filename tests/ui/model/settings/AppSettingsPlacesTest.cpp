// The places, views and title grouping the settings remember per group: one library folder
// at a time, at most 300 places, each written for the next launch without its selection.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {
namespace {

using Dictionary = SettingsValue::Dictionary;

// Follows places, view modes and title grouping from AppSettings into a dictionary store and back.
// One AppSettings sets values, the store's dictionary and its count of save points show what was
// written, and a second AppSettings on the same store plays the next launch; settings without a
// store show what memory alone does. A place is looked up by folder and group name, and most tests
// tell places apart by the single anchor that listAt gives them. The tests of the limit of 300
// rest on groupName, whose padded numbers make order by name the same as order by number.
ListPlace listAt(std::int64_t top) { return ListPlace{ListSpot({top}), std::nullopt}; }

// Group names that sort in the order of their numbers.
std::string groupName(int n) {
  // Takes at most three digits: 7 becomes alt.group.007, while a fourth digit would make the
  // unsigned 3 - digits.size() wrap to a huge length.
  std::string digits = std::to_string(n);
  return "alt.group." + std::string(3 - digits.size(), '0') + digits;
}

class AppSettingsPlacesTest : public ::testing::Test {
 protected:
  std::shared_ptr<DictionarySettingsStore> store = std::make_shared<DictionarySettingsStore>();
  const std::optional<std::string> library = "/library";
};

TEST_F(AppSettingsPlacesTest, APlaceBelongsToItsFolder) {
  AppSettings settings(store, false);
  settings.setPlace(listAt(7), "alt.test", library);
  EXPECT_EQ(settings.place("alt.test", library), listAt(7));
  EXPECT_EQ(settings.place("alt.test", "/other"), std::nullopt);
  EXPECT_EQ(settings.place("alt.test", std::nullopt), std::nullopt);
  EXPECT_EQ(settings.place("alt.other", library), std::nullopt);
  EXPECT_EQ(store->values.at("groupPlacesFolder"), SettingsValue("/library"));

  AppSettings withoutFolder(nullptr, false);
  // A place set with no folder is found again with no folder, although above no folder did not
  // match one that is set.
  withoutFolder.setPlace(listAt(3), AppSettings::homePlace, std::nullopt);
  EXPECT_EQ(withoutFolder.place("", std::nullopt), listAt(3)) << "none and none are the same folder";
}

TEST_F(AppSettingsPlacesTest, ANewFolderDropsAllOthers) {
  AppSettings settings(store, false);
  settings.setPlace(listAt(1), "alt.one", library);
  settings.setPlace(listAt(2), "alt.two", library);
  // A place set in another folder clears the whole memory first, so alt.two is lost although only
  // alt.one is set again.
  settings.setPlace(listAt(3), "alt.one", "/new");
  EXPECT_EQ(settings.place("alt.one", "/new"), listAt(3));
  EXPECT_EQ(settings.place("alt.two", "/new"), std::nullopt);
  EXPECT_EQ(store->values.at("groupPlacesFolder"), SettingsValue("/new"));
  EXPECT_EQ(store->values.at("groupPlaces").dictionary()->size(), 1u);

  // Forgetting a place that is not there writes nothing, even in a new folder.
  const int before = store->savePoints;
  // No folder differs from "/new", so memory is cleared, but there was nothing to remove and
  // nothing is saved. From here memory and store disagree until a call really changes a place.
  settings.setPlace(std::nullopt, "alt.nothing", std::nullopt);
  EXPECT_EQ(store->savePoints, before);
  EXPECT_EQ(settings.place("alt.one", "/new"), std::nullopt) << "the old folder's places are gone from memory";
  EXPECT_EQ(store->values.at("groupPlacesFolder"), SettingsValue("/new")) << "and the store is as it was";
  // The store still holds alt.one for "/new", but memory decides: it is empty, so this removal
  // finds nothing either and does not save.
  settings.setPlace(std::nullopt, "alt.one", std::nullopt);
  EXPECT_EQ(store->savePoints, before);
  settings.setPlace(listAt(4), "alt.one", std::nullopt);
  EXPECT_FALSE(store->values.contains("groupPlacesFolder")) << "no folder removes the key";
}

TEST_F(AppSettingsPlacesTest, TheSamePlaceTwiceWritesNothing) {
  AppSettings settings(store, false);
  settings.setPlace(listAt(1), "alt.one", library);
  const int once = store->savePoints;
  settings.setPlace(listAt(1), "alt.one", library);
  EXPECT_EQ(store->savePoints, once);
  // Removing a place that exists is a change and is saved; the dictionary stays in the store, now
  // empty.
  settings.setPlace(std::nullopt, "alt.one", library);
  EXPECT_EQ(store->savePoints, once + 1);
  EXPECT_TRUE(store->values.at("groupPlaces").dictionary()->empty());
}

TEST_F(AppSettingsPlacesTest, LoadedPlacesGoFirstSmallestNameFirst) {
  Dictionary stored;
  for (int n = 300; n >= 1; --n) stored.emplace(groupName(n), SettingsValue::Data{listAt(n).toJSON()});
  store->values = {{"groupPlaces", std::move(stored)}, {"groupPlacesFolder", "/library"}};
  AppSettings settings(store, false);
  EXPECT_EQ(settings.place(groupName(1), library), listAt(1));
  // The 300 loaded places plus this one make 301, so one has to go. Nothing is known of the age of
  // loaded places, so the name decides and alt.group.001 goes.
  settings.setPlace(listAt(999), "alt.new", library);
  EXPECT_EQ(settings.place(groupName(1), library), std::nullopt) << "the smallest loaded name went";
  EXPECT_EQ(settings.place(groupName(2), library), listAt(2));
  EXPECT_EQ(settings.place("alt.new", library), listAt(999));
  EXPECT_EQ(store->values.at("groupPlaces").dictionary()->size(), 300u);

  // A loaded place set again in this run is no longer among the first to go.
  settings.setPlace(listAt(-2), groupName(2), library);
  settings.setPlace(listAt(1000), "alt.newer", library);
  EXPECT_EQ(settings.place(groupName(2), library), listAt(-2));
  EXPECT_EQ(settings.place(groupName(3), library), std::nullopt);
}

TEST_F(AppSettingsPlacesTest, PlacesSetInTheRunGoOldestFirst) {
  // Set in reverse name order, so that the order of setting and not the names decides.
  AppSettings settings(nullptr, false);
  for (int n = 300; n >= 1; --n) settings.setPlace(listAt(n), groupName(n), library);
  // A different place for a group that has one moves it to the newest and removes nothing.
  settings.setPlace(listAt(-1), groupName(300), library);
  EXPECT_EQ(settings.place(groupName(299), library), listAt(299));
  settings.setPlace(listAt(0), "alt.new", library);
  EXPECT_EQ(settings.place(groupName(299), library), std::nullopt) << "set longest ago";
  EXPECT_EQ(settings.place(groupName(300), library), listAt(-1));
  EXPECT_EQ(settings.place(groupName(298), library), listAt(298));
  EXPECT_EQ(settings.place("alt.new", library), listAt(0));
  int kept = 0;
  for (int n = 1; n <= 300; ++n) kept += settings.place(groupName(n), library) ? 1 : 0;
  // Of the 300 numbered groups 299 is gone; the remaining 299 places and alt.new fill the limit
  // exactly.
  EXPECT_EQ(kept, 299);
}

TEST_F(AppSettingsPlacesTest, AStoredPlaceComesBackWithoutSelection) {
  ListSpot spot({10, 11, 12});
  spot.fileOffset = 2;
  spot.inset = 14.5;
  spot.selectedSets = {11};
  spot.selectedFiles = {40, 41};
  spot.opened = {12};
  CardsSpot cards;
  cards.shelves = {"pictures"};
  cards.y = 80;
  cards.leading["pictures"] = {5};
  const ListPlace place{spot, cards};
  // The temporary settings object is gone at the end of this statement, so what the next one knows
  // can come only from the store.
  AppSettings(store, false).setPlace(place, "alt.test", library);

  AppSettings settings(store, false);
  const auto back = settings.place("alt.test", library);
  ASSERT_TRUE(back && back->list);
  EXPECT_EQ(back->list->anchors, spot.anchors);
  EXPECT_EQ(back->list->fileOffset, 2);
  EXPECT_EQ(back->list->inset, 14.5);
  EXPECT_EQ(back->list->opened, spot.opened);
  // The selected sets and files are left out of the stored form, while the opened sets, the
  // offsets and the cards come back unchanged.
  EXPECT_TRUE(back->list->selectedSets.empty());
  EXPECT_TRUE(back->list->selectedFiles.empty());
  EXPECT_EQ(back->cards, cards);
}

TEST_F(AppSettingsPlacesTest, StoredPlacesThatDoNotReadAreDroppedAlone) {
  // The entry "text" holds the JSON of a good place, but as text and not as data, and "broken" is
  // data whose list has nothing but anchors. Both are dropped without harm to "good".
  store->values = {{"groupPlacesFolder", "/library"},
                   {"groupPlaces", Dictionary{{"good", SettingsValue::Data{listAt(1).toJSON()}},
                                              {"text", listAt(2).toJSON()},
                                              {"broken", SettingsValue::Data{R"({"list":{"anchors":[1]}})"}}}}};
  AppSettings settings(store, false);
  EXPECT_EQ(settings.place("good", library), listAt(1));
  EXPECT_EQ(settings.place("text", library), std::nullopt);
  EXPECT_EQ(settings.place("broken", library), std::nullopt);
}

TEST_F(AppSettingsPlacesTest, ViewsAndTitleGrouping) {
  {
    AppSettings settings(store, false);
    EXPECT_EQ(settings.viewMode("alt.a"), GroupViewMode::cards);
    settings.firstView.set(GroupViewMode::list);
    EXPECT_EQ(settings.viewMode("alt.a"), GroupViewMode::list);
    settings.setViewMode(GroupViewMode::list, "alt.a");
    EXPECT_EQ(settings.groupViews.get().at("alt.a"), "list") << "kept even when it equals the first view";
    EXPECT_TRUE(settings.groupsByTitle("alt.a"));
    settings.setGroupsByTitle(false, "alt.a");
    EXPECT_FALSE(settings.groupsByTitle("alt.a"));
    EXPECT_TRUE(settings.groupsByTitle("alt.b"));
  }
  // One save for setViewMode and one for setGroupsByTitle. Setting firstView saved nothing, which
  // is why alt.b is back to cards below.
  EXPECT_EQ(store->savePoints, 2);
  AppSettings settings(store, false);
  EXPECT_EQ(settings.viewMode("alt.a"), GroupViewMode::list) << "after a restart";
  EXPECT_EQ(settings.viewMode("alt.b"), GroupViewMode::cards) << "the first view of a new start";
  EXPECT_FALSE(settings.groupsByTitle("alt.a"));
  // Grouping by title is the default, so the store lists the exceptions: turning it on takes the
  // group off that list and leaves an empty array, not a missing key.
  settings.setGroupsByTitle(true, "alt.a");
  EXPECT_TRUE(settings.groupsByTitle("alt.a"));
  EXPECT_EQ(store->values.at("ungroupedGroups"), SettingsValue(SettingsValue::Array{}));
}

// A file with more places than are ever kept (written by hand or another version) loads the
// most kept, the smallest names going first, and the next save writes no more than those:
// the places are the one part of the file that grows.
TEST_F(AppSettingsPlacesTest, MorePlacesThanAreKeptLoadBoundedAndSaveBounded) {
  Dictionary stored;
  // Names run from 000 to 399, so loading has to drop 400 - 300 = 100 of them, 000 to 099, and the
  // first one kept is 100.
  for (int n = 0; n < 400; ++n) stored.emplace(groupName(n), SettingsValue::Data{listAt(n).toJSON()});
  store->values = {{"groupPlaces", stored}, {"groupPlacesFolder", "/library"}};
  AppSettings settings(store, false);
  EXPECT_EQ(settings.place(groupName(99), library), std::nullopt);
  EXPECT_EQ(settings.place(groupName(100), library), listAt(100));
  EXPECT_EQ(settings.place(groupName(399), library), listAt(399));

  // No place was set since loading, so what is written shows the bound applied on loading alone.
  settings.save();
  Dictionary kept;
  for (int n = 100; n < 400; ++n) kept.emplace(groupName(n), SettingsValue::Data{listAt(n).toJSON()});
  EXPECT_EQ(store->values.at("groupPlaces"), SettingsValue(kept));
  EXPECT_EQ(store->values.at("groupPlacesFolder"), SettingsValue("/library"));
}

}  // namespace
}  // namespace plimsa::ui
