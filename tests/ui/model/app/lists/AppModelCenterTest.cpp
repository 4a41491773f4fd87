// What the centre area shows: every rule of the centre state in its order, in one table.
#include <gtest/gtest.h>

#include "ui/model/app/AppModel.h"
#include "ui/model/base/Words.h"

namespace plimsa::ui::test {
namespace {

using K = CenterState::Kind;
using In = AppModel::CenterInputs;

// The defaults describe a group that was fetched, has the numbers 1 to 10 and holds no sets, so
// shown() left unchanged ends at nothingFound. A case passes only the leading arguments its rule
// reads: groupRow(0, 100, 5, 9, 8) puts high one below low and expects emptyOnServer, while a
// refreshedAt of std::nullopt expects neverUpdated.
GroupRow groupRow(std::int64_t setCount = 0, std::optional<std::int64_t> refreshedAt = 100, std::int64_t estimate = 10,
                  std::int64_t low = 1, std::int64_t high = 10) {
  GroupRow row;
  row.id = 7;
  // The name comes back as the text of noSuchGroup, so that row expects this same string.
  row.name = "alt.test";
  // This count is apart from the `listed` input. With 3 here and a filter on, the centre says
  // noMatches; with 0 the same filter is passed over and the door decides.
  row.setCount = setCount;
  row.refreshedAt = refreshedAt;
  row.countEstimate = estimate;
  row.low = low;
  row.high = high;
  return row;
}

// An engine and a selected group that was fetched and holds numbers.
In shown(GroupRow row = groupRow()) {
  In in;
  // The rows that leave this flag unset expect only the start states: firstRun, opening or
  // problem.
  in.engine = true;
  in.anyGroups = true;
  in.group = std::move(row);
  // The door starts out ready, so a door state is expected only in rows that set another one. No
  // row expects the greeting's text.
  in.door = DoorState::ready("200 hello");
  return in;
}

// Builds an expected state in one line. The numbers stay 0 unless the state counts something:
// removing carries 3 as `done` with no total, and preparingList carries 2 of 9.
CenterState screen(K kind, std::string text = {}, std::int64_t done = 0, std::int64_t total = 0) {
  // The values go in by position, so their order has to follow that of CenterState.
  return CenterState{kind, std::move(text), done, total};
}

// Gives the `preparing` input its numbers. building(2, 9) comes back as 2 and 9 in preparingList,
// except in cards with sets already counted, where the table is expected instead.
ListBuild building(std::int64_t done, std::int64_t total) {
  ListBuild build;
  build.done = done;
  build.total = total;
  return build;
}

// One row of the table: the inputs, the state they must give, and a sentence that is printed when
// they do not.
struct Case {
  const char* why;
  In in;
  CenterState expected;
};

// centerStateOf() works from its inputs alone, so no engine, server or loop is started. The order
// of the rules is pinned by rows that meet several at once: three files being removed and five
// listed sets must give removing, not the table. A new rule needs such a row against its
// neighbours, or its place in the order goes unchecked.
TEST(AppCenterTest, EveryRuleInItsOrder) {
  // Takes the inputs by value and returns the changed copy, so many rows can start from the same
  // base and no change leaks into the next row.
  const auto with = [](In in, auto change) {
    change(in);
    return in;
  };
  // Declared without braces, so plain members have the values CenterInputs gives them by default.
  // The first row relies on those meaning no engine and nothing being opened.
  In noEngine;
  const Case cases[] = {
      {"no engine and nothing else: the first run", noEngine, screen(K::firstRun)},
      {"opening beats a start problem",
       with(noEngine, [](In& i) { i.opening = true; i.startProblem = "broken"; }), screen(K::opening)},
      {"a start problem", with(noEngine, [](In& i) { i.startProblem = "broken"; }), screen(K::problem, "broken")},
      {"no group selected, groups there", with(In{}, [](In& i) { i.engine = true; i.anyGroups = true; i.door = DoorState::refused("481 no"); }),
       screen(K::noSelection)},
      {"no groups and a refused door",
       with(In{}, [](In& i) { i.engine = true; i.door = DoorState::refused("481 no"); }), screen(K::doorRefused, "481 no")},
      {"no groups and a failed door",
       with(In{}, [](In& i) { i.engine = true; i.door = DoorState::failed("gone"); }), screen(K::doorFailed, "gone")},
      {"no groups, server down", with(In{}, [](In& i) { i.engine = true; i.door = DoorState::notRunning(); }), screen(K::doorDown)},
      {"no groups, server busy", with(In{}, [](In& i) { i.engine = true; i.door = DoorState::busy(); }), screen(K::doorBusy)},
      {"no groups, door checking", with(In{}, [](In& i) { i.engine = true; i.door = DoorState::checking(); }), screen(K::noGroups)},
      {"removing wins over listed sets",
       with(shown(), [](In& i) { i.removingFiles = 3; i.listed = 5; }), screen(K::removing, "", 3)},
      {"preparing in list view", with(shown(groupRow(4)), [](In& i) { i.preparing = building(2, 9); }),
       screen(K::preparingList, "", 2, 9)},
      {"preparing in cards with counted sets shows the table",
       with(shown(groupRow(4)), [](In& i) { i.preparing = building(2, 9); i.cards = true; }), screen(K::table)},
      {"preparing in cards without counted sets",
       with(shown(groupRow(0)), [](In& i) { i.preparing = building(2, 9); i.cards = true; }),
       screen(K::preparingList, "", 2, 9)},
      {"listed sets beat fetching and a busy door",
       with(shown(), [](In& i) { i.listed = 1; i.fetching = true; i.door = DoorState::busy(); i.stopped = true; }),
       screen(K::table)},
      {"a stopped list", with(shown(), [](In& i) { i.stopped = true; i.listError = "bad"; }), screen(K::listStopped)},
      {"a list problem", with(shown(), [](In& i) { i.listError = "bad"; i.fetching = true; }), screen(K::listProblem, "bad")},
      {"fetching beats a filter and the door",
       with(shown(groupRow(3)), [](In& i) { i.fetching = true; i.filtered = true; i.door = DoorState::busy(); }),
       screen(K::fetching)},
      {"no matches with a set count",
       with(shown(groupRow(3)), [](In& i) { i.filtered = true; i.door = DoorState::busy(); }), screen(K::noMatches)},
      {"no matches needs a set count: the door decides",
       with(shown(groupRow(0)), [](In& i) { i.filtered = true; i.door = DoorState::busy(); }), screen(K::doorBusy)},
      {"a refused door for a group", with(shown(), [](In& i) { i.door = DoorState::refused("502 no"); }),
       screen(K::doorRefused, "502 no")},
      {"a failed door for a group", with(shown(), [](In& i) { i.door = DoorState::failed("reset"); i.missing = true; }),
       screen(K::doorFailed, "reset")},
      {"server down for a group", with(shown(), [](In& i) { i.door = DoorState::notRunning(); }), screen(K::doorDown)},
      {"a group the server lacks", with(shown(), [](In& i) { i.missing = true; i.door = DoorState::unknown(); }),
       screen(K::noSuchGroup, "alt.test")},
      {"never fetched", shown(groupRow(0, std::nullopt)), screen(K::neverUpdated)},
      {"estimate 0 is empty whatever the numbers", shown(groupRow(0, 100, 0, 1, 50)), screen(K::emptyOnServer)},
      {"high equal to low: nothing found", shown(groupRow(0, 100, 5, 9, 9)), screen(K::nothingFound, Words::nothingFoundHelp)},
      {"high below low: empty", shown(groupRow(0, 100, 5, 9, 8)), screen(K::emptyOnServer)},
      {"numbers there: nothing found", shown(), screen(K::nothingFound, Words::nothingFoundHelp)},
      {"numbers there, the lowest stored: nothing older",
       with(shown(), [](In& i) { i.nothingOlder = true; }),
       screen(K::nothingFound, "This group holds no file posts, and the news server has nothing older.")},
      {"text posts only", with(shown(), [](In& i) { i.textPosts = 1; }),
       screen(K::onlyTextPosts,
              "The part of this group fetched so far holds only text posts. Read them with Show Text Posts in the "
              "View menu; Load older looks further back.")},
      {"text posts only, the lowest stored", with(shown(), [](In& i) { i.textPosts = 3; i.nothingOlder = true; }),
       screen(K::onlyTextPosts,
              "This group holds only text posts, and the news server has nothing older. Read them with Show Text "
              "Posts in the View menu.")},
      {"sets counted but not listed yet (a run's list read again): their list, not a word that there are none",
       with(shown(groupRow(2)), [](In& i) { i.textPosts = 1; i.nothingOlder = true; }), screen(K::table)},
      {"text posts are no matter for an empty group", with(shown(groupRow(0, 100, 0, 1, 50)), [](In& i) { i.textPosts = 1; }),
       screen(K::emptyOnServer)},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
  for (const auto& c : cases) EXPECT_EQ(AppModel::centerStateOf(c.in), c.expected) << c.why;
}

}  // namespace
}  // namespace plimsa::ui::test
