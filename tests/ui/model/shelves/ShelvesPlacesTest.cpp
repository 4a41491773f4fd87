// The focus on a page of shelves, its moves between cards and shelves, and the page's place:
// saved from the scroll offsets the views note, and brought back by the next first load.
#include <gtest/gtest.h>

#include "ui/model/observe/Watch.h"
#include "ui/model/shelves/ShelvesKit.h"

namespace plimsa::ui::test {
namespace {

using Focus = ShelvesModel::Focus;
using Move = ShelvesModel::Move;

// The scroll offset of the card at an index, built from the model's own measures so that the tests
// hold when the layout changes.
constexpr double cardX(double index) { return ShelvesModel::firstCardX + index * ShelvesModel::cardStep; }

// A move up or down takes the current index, cut to the last card of the shelf it reaches. Index 7
// becomes 2 on a shelf of three, and 2 is what the next move starts from.
TEST_F(ShelvesTest, UpAndDownKeepTheColumnOnlyWhereTheShelfIsLongEnough) {
  layOut(100, 3, 20, 0);
  openGroup();
  model->setFocus("newest", 8);  // index 7
  model->move(Move::down);
  EXPECT_EQ(model->focus(), (Focus{"largest", 1003})) << "the last of three cards";
  model->move(Move::down);
  EXPECT_EQ(model->focus(), (Focus{"pictures", 2003})) << "index 2, not 7: the column is not remembered";
  model->move(Move::down);
  EXPECT_EQ(model->focus(), (Focus{"pictures", 2003})) << "the empty shelf is not visible, so nothing is below";
  model->move(Move::right);
  EXPECT_EQ(model->focus(), (Focus{"pictures", 2004}));
  model->move(Move::left);
  model->move(Move::left);
  model->move(Move::left);
  // From index 3, three moves reach the first card; this fourth one has nowhere to go.
  model->move(Move::left);
  EXPECT_EQ(model->focus(), (Focus{"pictures", 2001})) << "nothing wraps around";
  EXPECT_EQ(model->focusedRow(), setRow(2001));
  model->move(Move::up);
  model->move(Move::up);
  EXPECT_EQ(model->focus(), (Focus{"newest", 1}));
}

// A reader at the last loaded card cannot move on until more cards come. The blocked move
// therefore has to report the card, or the shelf would not grow.
TEST_F(ShelvesTest, ABlockedMoveStillReportsItsCardToPaging) {
  layOut(100, 3, 0, 0);
  openGroup();
  model->setFocus("newest", 40);  // the last card of 40 loaded
  model->move(Move::right);
  EXPECT_EQ(model->focus(), (Focus{"newest", 40}));
  loop.run(model->settle());
  EXPECT_EQ(shelf("newest").rows.size(), 80u) << "the card reached lies within ten of the end";

  // With 80 rows, paging starts at index 70, so index 74 is near enough. The page brings the 20
  // sets that remain of 100.
  model->setFocus("newest", 75);  // index 74
  model->move(Move::up);
  EXPECT_EQ(model->focus(), (Focus{"newest", 75})) << "no shelf above the first";
  loop.run(model->settle());
  EXPECT_EQ(shelf("newest").rows.size(), 100u);
}

TEST_F(ShelvesTest, AFocusThatNamesNoShownCardStartsAtTheFirstCard) {
  layOut(0, 0, 0, 0);
  openGroup();
  model->move(Move::down);
  EXPECT_EQ(model->focus(), std::nullopt) << "a page without cards has nothing to focus";

  layOut(0, 4, 6, 0);
  openGroup();
  // The four cases are no focus, a shelf without cards, a set that is not on its shelf, and an
  // unknown shelf with a set id that does exist elsewhere. The first move then just lands on the
  // first visible card, whatever its direction.
  for (const auto& stale : {std::optional<Focus>{}, std::optional<Focus>{Focus{"newest", 1}},
                            std::optional<Focus>{Focus{"largest", 99}}, std::optional<Focus>{Focus{"gone", 1001}}}) {
    model->setFocus(stale);
    model->move(Move::left);
    EXPECT_EQ(model->focus(), (Focus{"largest", 1001}));
  }
  // setFocus() accepts a set that is not shown; focusedRow() then has no row to give.
  model->setFocus("largest", 99);
  EXPECT_EQ(model->focusedRow(), std::nullopt);
  model->clearFocus();
  EXPECT_EQ(model->focusedRow(), std::nullopt);
}

TEST_F(ShelvesTest, SettingTheFocusItHasTellsNobody) {
  layOut(5, 0, 0, 0);
  openGroup();
  model->setFocus("newest", 2);
  int told = 0;
  // Watching shows whether readers of the focus would be told. Both forms of setFocus() have to
  // compare before they write.
  Watch watch = track([&] { (void)model->focus(); }, [&] { ++told; });
  model->setFocus("newest", 2);
  model->setFocus(Focus{"newest", 2});
  EXPECT_EQ(told, 0);
  model->setFocus("newest", 3);
  EXPECT_EQ(told, 1);
}

// A place names sets and not just offsets, so that it can be found again after sets have come or
// gone. It keeps up to five leading cards and how far the shelf stood past the first of them.
TEST_F(ShelvesTest, APlaceRemembersTheLeadingCardsAndComesBackAtTheSameOffset) {
  layOut(100, 5, 30, 0);
  openGroup();
  const double x = cardX(3) + 50;
  model->noteScrolled("newest", x, model->placeRevision());
  // The shelf has five cards, so an offset at index 10 is taken as its last card, and the distance
  // past it is cut to one step.
  model->noteScrolled("largest", cardX(10) + 7, model->placeRevision());  // beyond its last card
  model->noteScrolled("pictures", 20, model->placeRevision());            // at its start
  model->notePageY(310, model->placeRevision());
  const auto place = model->place();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->shelves, (std::vector<std::string>{"newest", "largest", "pictures"}));
  EXPECT_EQ(place->y, 310);
  // Index 3 holds set 4, and the four sets after it are kept as substitutes should it disappear.
  EXPECT_EQ(place->leading.at("newest"), (std::vector<std::int64_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(place->past.at("newest"), 50);
  EXPECT_EQ(place->leading.at("largest"), (std::vector<std::int64_t>{1005}));
  EXPECT_EQ(place->past.at("largest"), ShelvesModel::cardStep) << "capped at one card";
  EXPECT_FALSE(place->leading.count("pictures"));
  EXPECT_FALSE(place->past.count("pictures"));
  // The depth covers all four shelves, the empty one included, while the list of shelves above
  // names just the visible ones.
  EXPECT_EQ(place->depth, (std::map<std::string, std::int64_t>{
                              {"newest", 40}, {"largest", 5}, {"pictures", 30}, {"completeWithRepair", 0}}));

  model->close();
  openGroup(std::nullopt, place);
  EXPECT_EQ(model->startX("newest"), x);
  EXPECT_EQ(model->startX("largest"), cardX(4) + ShelvesModel::cardStep);
  EXPECT_EQ(model->startX("pictures"), 0);
  EXPECT_EQ(model->startY(), 310) << "the same shelves in the same order";
  EXPECT_EQ(model->leadingCard("newest"), 3);

  // The sets of indexes 3 and 4 are gone; the one of index 5 now stands at index 3.
  auto rows = setRows(1, 100);
  // Removes sets 4 and 5, so set 6 is the first remembered card still there. The 50 past the edge
  // belonged to set 4 and is not applied to another card.
  rows.erase(rows.begin() + 3, rows.begin() + 5);
  engine->shelves[{group, ShelfKind::newest}] = rows;
  openGroup(std::nullopt, place);
  EXPECT_EQ(model->startX("newest"), cardX(3)) << "a neighbour brings no offset past it";

  // Other shelves, or none of the remembered cards: the page starts at the top.
  engine->shelves[{group, ShelfKind::largest}] = {};
  // The visible shelves are now newest and pictures. They differ from the three remembered, so the
  // page offset of 310 would point at something else and is dropped.
  openGroup(std::nullopt, place);
  EXPECT_EQ(model->startY(), 0);
  EXPECT_EQ(model->startX("largest"), 0);
  auto above = *place;
  above.y = -40;
  layOut(100, 5, 30, 0);
  openGroup(std::nullopt, above);
  EXPECT_EQ(model->startY(), 0) << "an offset above the top comes back as the top";

  model->close();
  EXPECT_EQ(model->place(), std::nullopt) << "a page without shelves has no place";
}

// The leading card is found by rounding: the change from card 0 to card 1 comes at 117, and 97
// past card 5 is already nearer to card 6.
TEST_F(ShelvesTest, TheLeadingCardIsTheNearestToTheShelfsEdge) {
  layOut(100, 0, 0, 0);
  openGroup();
  EXPECT_EQ(model->leadingCard("newest"), 0) << "no offset noted";
  struct Case {
    double x;
    std::int64_t card;
  };
  for (const auto& c : {Case{0, 0}, Case{116.9, 0}, Case{117, 1}, Case{cardX(5), 5}, Case{cardX(5) + 97, 6},
                        Case{-50, 0}, Case{1e300, 0}}) {
    model->noteScrolled("newest", c.x, model->placeRevision());
    // For the huge offset no particular card is expected, just a valid index, which the check
    // after the loop covers.
    if (c.x < 1e300) EXPECT_EQ(model->leadingCard("newest"), c.card) << c.x;
  }
  EXPECT_GE(model->leadingCard("newest"), 0) << "a huge offset gives a card, not an overflow";
}

// A view can report its scroll position after its page has been replaced. The revision in the note
// lets the model refuse it, or the new page would start at the old page's offset.
TEST_F(ShelvesTest, AScrollNoteOfAnOlderRevisionChangesNothing) {
  layOut(100, 0, 0, 0);
  openGroup();
  const auto old = model->placeRevision();
  model->noteScrolled("newest", cardX(2), old);
  openGroup();
  EXPECT_EQ(model->placeRevision(), old + 1);
  EXPECT_EQ(model->startX("newest"), 0) << "a load empties the offsets";
  model->noteScrolled("newest", cardX(9), old);
  model->notePageY(500, old);
  EXPECT_EQ(model->startX("newest"), 0);
  EXPECT_EQ(model->startY(), 0);
  // The same offsets are accepted with the current revision, so it was the old number that had
  // them refused.
  model->noteScrolled("newest", cardX(9), old + 1);
  model->notePageY(500, old + 1);
  EXPECT_EQ(model->startX("newest"), cardX(9));
  EXPECT_EQ(model->startY(), 500);
  model->noteScrolled("newest", -3, old + 1);
  EXPECT_EQ(model->startX("newest"), 0) << "kept no lower than 0";
}

}  // namespace
}  // namespace plimsa::ui::test
