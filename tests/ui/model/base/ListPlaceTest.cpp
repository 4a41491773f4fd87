// Remembered places of a group's list and cards: what they restore, and their JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/model/base/ListPlace.h"

namespace plimsa::ui {
namespace {

// Checks two kinds of remembered position, one of a list and one of card shelves, and the place
// that holds either, both or neither of them. The builders fill a spot with values that are
// neither empty nor zero, so anything lost in copying or in JSON shows up as a difference. The
// first tests ask a spot what to load and where to start, the later ones trim a place, write it
// out and read it back. Reading is all or nothing, which the last test proves by damaging a good
// place one key at a time.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t count) {
  std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
  std::iota(ids.begin(), ids.end(), from);
  return ids;
}

ListSpot fullSpot() {
  ListSpot spot(range(1, 3));
  spot.fileOffset = 2;
  spot.inset = 12.5;
  spot.selectedSets = {40, 41};
  spot.selectedFiles = {900};
  // Id 1 is an anchor as well: the lists are independent and may share an id.
  spot.opened = {1, 7};
  return spot;
}

CardsSpot fullCards() {
  CardsSpot spot;
  spot.shelves = {"new", "pictures"};
  spot.y = 310.25;
  spot.leading = {{"new", {5, 6, 7}}, {"pictures", {9}}};
  // "pictures" has no entry here although the other two maps have one, so the maps need not cover
  // the same shelves.
  spot.past = {{"new", 14.5}};
  spot.depth = {{"new", 60}, {"pictures", 20}};
  return spot;
}

// wanted(false) gives the anchors alone; wanted(true) appends the opened and the selected sets,
// each list cut to a limit of its own.
TEST(ListSpotTest, WantedSetsAreCutToTheirLimitsInOrder) {
  EXPECT_EQ(ListSpot(range(1, 12)).wanted(false), range(1, 9)) << "at most nine anchors";
  ListSpot spot(range(1, 3));
  // Both lists are longer than their limits: 25 opened are cut to 20 (100 to 119) and 250 selected
  // to 200 (1000 to 1199). With the three anchors that makes 223.
  spot.opened = range(100, 25);
  spot.selectedSets = range(1000, 250);
  EXPECT_EQ(spot.wanted(false), range(1, 3));
  const auto wanted = spot.wanted(true);
  ASSERT_EQ(wanted.size(), 223u);
  auto expected = range(1, 3);
  for (auto id : range(100, 20)) expected.push_back(id);
  for (auto id : range(1000, 200)) expected.push_back(id);
  EXPECT_EQ(wanted, expected) << "anchors, then opened, then selected";
  // Duplicates stay.
  ListSpot twice({5});
  twice.opened = {5};
  twice.selectedSets = {5};
  // An id in all three lists comes back three times, so the size of the result is not a count of
  // distinct sets.
  EXPECT_EQ(twice.wanted(true), (std::vector<std::int64_t>{5, 5, 5}));
}

// target() takes a map from id to row and tries the anchors in their own order. The flag beside
// the row is true only when the very first anchor was the one found.
TEST(ListSpotTest, TargetsAreTheFirstAnchorStillInTheList) {
  const ListSpot spot({7, 8, 9});
  EXPECT_EQ(spot.target({{8, 40}, {9, 41}}), (ListSpot::Target{40, false}));
  EXPECT_EQ(spot.target({{7, 12}, {8, 40}}), (ListSpot::Target{12, true}));
  // Anchor 7 is in the map but at row -1, so it counts as gone: 9 answers with row 41, and the
  // flag is false.
  EXPECT_EQ(spot.target({{7, -1}, {9, 41}}), (ListSpot::Target{41, false})) << "a row below 0 is passed over";
  EXPECT_EQ(spot.target({}), std::nullopt);
  EXPECT_EQ(ListSpot().target({{7, 1}}), std::nullopt) << "no anchors";
  // The tenth anchor is never read, even when it is the only one in the list.
  ListSpot ten(range(1, 10));
  // The limit of nine matches the one in wanted(): an anchor that is never asked for is never
  // looked up either.
  EXPECT_EQ(ten.target({{10, 3}}), std::nullopt);
  EXPECT_EQ(ten.target({{9, 3}, {10, 4}}), (ListSpot::Target{3, false}));
}

TEST(CardsSpotTest, AShelfStartsAtItsFirstLeadingCardStillThere) {
  CardsSpot spot;
  spot.leading["new"] = {5, 6, 7, 8, 9, 10};
  EXPECT_EQ(spot.start("new", {10, 11}), std::nullopt) << "the sixth leading card is never read";
  EXPECT_EQ(spot.start("new", {9, 10}), std::optional<std::int64_t>(9));
  // The order of the leading cards decides, not that of the ids passed in: 6 comes before 7 in the
  // spot, so 6 wins although 7 is given first.
  EXPECT_EQ(spot.start("new", {7, 6}), std::optional<std::int64_t>(6));
  EXPECT_EQ(spot.start("old", {5}), std::nullopt) << "a shelf without an entry";
}

TEST(ListPlaceTest, ASelectionDoesNotOutliveARestart) {
  const ListPlace place{fullSpot(), fullCards()};
  const auto kept = place.forNextLaunch();
  ASSERT_TRUE(kept.list);
  EXPECT_TRUE(kept.list->selectedSets.empty());
  EXPECT_TRUE(kept.list->selectedFiles.empty());
  EXPECT_EQ(kept.list->anchors, place.list->anchors);
  EXPECT_EQ(kept.list->opened, place.list->opened);
  EXPECT_EQ(kept.list->inset, place.list->inset);
  EXPECT_EQ(kept.cards, place.cards);
  // Without a list spot there is nothing to clear, and the copy must not gain an empty one.
  const ListPlace cardsOnly{std::nullopt, fullCards()};
  EXPECT_EQ(cardsOnly.forNextLaunch(), cardsOnly);
}

TEST(ListPlaceTest, PlacesRoundTripThroughJSON) {
  const ListPlace empty;
  EXPECT_EQ(empty.toJSON(), "{}");
  EXPECT_EQ(ListPlace::fromJSON("{}"), empty);
  // The last place has both spots, each with default values. They must come back as present and
  // empty, which is different from the absent spots of "{}".
  for (const auto& place : {ListPlace{fullSpot(), std::nullopt}, ListPlace{std::nullopt, fullCards()},
                            ListPlace{fullSpot(), fullCards()}, ListPlace{ListSpot(), CardsSpot()}}) {
    const auto json = place.toJSON();
    SCOPED_TRACE(json);
    EXPECT_EQ(ListPlace::fromJSON(json), place);
  }
  // The keys are the field names; an absent spot is left out, not written as null.
  const auto json = nlohmann::json::parse(ListPlace{fullSpot(), std::nullopt}.toJSON());
  // Asked with contains() because json is const, and [] on a const object requires the key to
  // exist.
  EXPECT_FALSE(json.contains("cards"));
  EXPECT_EQ(json["list"]["anchors"], nlohmann::json::array({1, 2, 3}));
  EXPECT_EQ(json["list"]["fileOffset"], 2);
  EXPECT_EQ(json["list"]["inset"], 12.5);
  EXPECT_EQ(json["list"]["selectedFiles"], nlohmann::json::array({900}));
  // A position that is not a number is written as 0, so the place still reads back.
  ListSpot odd;
  // JSON has no NaN or infinity, and nlohmann writes them as null. A null is refused where a
  // number is expected, so without the change to 0 one odd position would lose the whole place.
  odd.inset = std::numeric_limits<double>::quiet_NaN();
  CardsSpot far;
  far.y = std::numeric_limits<double>::infinity();
  far.past["x"] = -std::numeric_limits<double>::infinity();
  const auto read = ListPlace::fromJSON(ListPlace{odd, far}.toJSON());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->list->inset, 0);
  EXPECT_EQ(read->cards->y, 0);
  EXPECT_EQ(read->cards->past.at("x"), 0);
  // The ends of the 64-bit range keep their values.
  ListSpot ends({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()});
  // Both ends would lose digits in a double, which holds whole numbers exactly only up to 53 bits,
  // so ids have to stay integers in both directions.
  EXPECT_EQ(ListPlace::fromJSON(ListPlace{ends, std::nullopt}.toJSON()), (ListPlace{ends, std::nullopt}));
}

TEST(ListPlaceTest, MapsCompareAsMapsAndNullReadsAsAbsent) {
  const auto a = ListPlace::fromJSON(
      R"({"cards":{"shelves":[],"y":0,"leading":{"a":[1],"b":[2]},"past":{},"depth":{"a":1,"b":2}}})");
  // The same content with its keys in another order, and y as 0.0 instead of 0: a position may be
  // written as a whole number or as a fraction.
  const auto b = ListPlace::fromJSON(
      R"({"cards":{"depth":{"b":2,"a":1},"past":{},"leading":{"b":[2],"a":[1]},"y":0.0,"shelves":[]}})");
  // Two failed reads would also compare equal, so the first must be known to have worked.
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ListPlace::fromJSON(R"({"list":null,"cards":null})"), ListPlace{});
  EXPECT_EQ(ListPlace::fromJSON(R"({"list":null,"extra":[1,2]})"), ListPlace{}) << "unknown keys are passed over";
}

// A place whose spot does not read is dropped whole: half a place would open the list
// somewhere the user never was.
TEST(ListPlaceTest, AnyMissingOrMistypedKeyFailsTheWholePlace) {
  const auto good = nlohmann::json::parse(ListPlace{fullSpot(), fullCards()}.toJSON());
  // The undamaged place has to read, or the failures below would prove nothing about the key that
  // was changed.
  ASSERT_TRUE(ListPlace::fromJSON(good.dump()));
  for (const char* spot : {"list", "cards"}) {
    // The keys come from the written JSON itself, so a field added to a spot's JSON is tested here
    // without a change.
    for (const auto& [key, value] : good[spot].items()) {
      SCOPED_TRACE(std::string(spot) + "." + key);
      auto missing = good;
      missing[spot].erase(key);
      EXPECT_EQ(ListPlace::fromJSON(missing.dump()), std::nullopt) << "missing";
      auto mistyped = good;
      // No field of either spot is a plain string, so "text" is the wrong type for numbers, arrays
      // and objects alike.
      mistyped[spot][key] = "text";
      EXPECT_EQ(ListPlace::fromJSON(mistyped.dump()), std::nullopt) << "mistyped";
    }
  }
  struct Case {
    const char* what;
    const char* json;
  };
  // These cases also reach inside arrays and maps, and cover numbers out of range and input that
  // does not parse. 9223372036854775808 is one more than the largest signed 64-bit value, and
  // 1e999 overflows a double.
  for (const auto& c : {
           Case{"list spot without opened",
                R"({"list":{"anchors":[1],"fileOffset":0,"inset":0,"selectedSets":[],"selectedFiles":[]}})"},
           Case{"fractional id",
                R"({"list":{"anchors":[1.5],"fileOffset":0,"inset":0,"selectedSets":[],"selectedFiles":[],"opened":[]}})"},
           Case{"id beyond 64 bits",
                R"({"list":{"anchors":[9223372036854775808],"fileOffset":0,"inset":0,"selectedSets":[],"selectedFiles":[],"opened":[]}})"},
           Case{"inset out of range",
                R"({"list":{"anchors":[],"fileOffset":0,"inset":1e999,"selectedSets":[],"selectedFiles":[],"opened":[]}})"},
           Case{"list spot not an object", R"({"list":[1,2]})"},
           Case{"shelf id not a string",
                R"({"cards":{"shelves":[1],"y":0,"leading":{},"past":{},"depth":{}}})"},
           Case{"leading ids not a list",
                R"({"cards":{"shelves":[],"y":0,"leading":{"a":3},"past":{},"depth":{}}})"},
           Case{"depth not whole",
                R"({"cards":{"shelves":[],"y":0,"leading":{},"past":{},"depth":{"a":1.25}}})"},
           Case{"past not a number",
                R"({"cards":{"shelves":[],"y":0,"leading":{},"past":{"a":null},"depth":{}}})"},
           Case{"a good list beside a bad cards spot",
                R"({"list":{"anchors":[],"fileOffset":0,"inset":0,"selectedSets":[],"selectedFiles":[],"opened":[]},"cards":{}})"},
           Case{"not an object", "[]"},
           Case{"not JSON", "{\"list\":"},
           Case{"empty", ""},
           Case{"not UTF-8", "{\"cards\":{\"shelves\":[\"\xff\"],\"y\":0,\"leading\":{},\"past\":{},\"depth\":{}}}"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ListPlace::fromJSON(c.json), std::nullopt);
  }
}

}  // namespace
}  // namespace plimsa::ui
