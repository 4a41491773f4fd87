// The shelf row offscreen: its scroll buttons and ends, the steps of the buttons and what
// they report for paging, the remembered place per revision, the focus ring and the scroll
// to a focused card, clicks and the context menu, the header's box, note and link, the end
// card, the card pictures of the cards in view, and the scroll buttons' one look per palette.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <chrono>

#include "core/article/PictureSamples.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ThumbnailModel.h"
#include "ui/views/cards/CardsViewTest.h"
#include "ui/views/cards/ShelfRow.h"
#include "ui/views/cards/ShelfStrip.h"
#include "ui/views/look/Palette.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

class ShelfRowTest : public CardsViewTest {
 protected:
  std::unique_ptr<ShelfRow> row;

  void TearDown() override {
    // The row works on the shelves model, so it goes first; the base class then settles the loop
    // and drops the model.
    row.reset();
    CardsViewTest::TearDown();
  }

  ShelfRow& build(const std::string& shelf, int width = 800) {
    // Building again replaces the previous row. The new one is constructed before the old one is
    // destroyed, so for a moment both exist on the same models.
    row = std::make_unique<ShelfRow>(model, shelves, shelf, nullptr, 0);
    row->resize(width, row->height());
    // Shown offscreen, so that its size reaches its strip at once.
    row->show();
    // A row counts its cards as on screen only while it is told that it is on the page itself.
    // Without this no card picture would be asked for.
    row->setOnScreen(true);
    settle();
    return *row;
  }
  // First the back button, then the on button. The explicit hidden flag is read, because isVisible
  // would also depend on whether the parents are shown.
  std::pair<bool, bool> buttons() const { return {!row->backButton()->isHidden(), !row->onButton()->isHidden()}; }
};

TEST_F(ShelfRowTest, ScrollButtonsFromFiveCardsAndByTheEnds) {
  openGroup(4, 5);
  build("newest", 300);
  EXPECT_EQ(buttons(), std::make_pair(false, false)) << "4 cards: none, however narrow";

  build("largest", 300);
  EXPECT_EQ(buttons(), std::make_pair(false, true)) << "at the start only the on button";
  row->strip()->scrollTo(400);
  EXPECT_EQ(buttons(), std::make_pair(true, true));
  // Far past the end on purpose: the strip must clamp the offset to its maximum, and the buttons
  // must follow the clamped value.
  row->strip()->scrollTo(1e9);
  EXPECT_EQ(row->strip()->offset(), row->strip()->maxOffset());
  EXPECT_EQ(buttons(), std::make_pair(true, false)) << "at the end only the back button";

  // The same five cards as above, now in a row wide enough for all of them, so there is nowhere to
  // scroll and the count alone does not bring the buttons.
  build("largest", 2000);
  EXPECT_EQ(buttons(), std::make_pair(false, false)) << "a row that fits shows neither";
}

TEST_F(ShelfRowTest, AScrollButtonShowsOneLookEachFrameAndFollowsPaletteAndFont) {
  openGroup(0, 20);
  build("largest", 600);
  QAbstractButton* on = row->onButton();
  ASSERT_FALSE(on->isHidden());
  row->setPalette(Palette::snapshotLight());
  // Taken as the reference for this palette. The second grab must match it exactly, while the
  // changes of palette and font below must each give a different picture.
  const QImage light = on->grab().toImage();
  EXPECT_EQ(on->grab().toImage(), light) << "the next frame blits the same look";
  row->setPalette(Palette::snapshotDark());
  const QImage dark = on->grab().toImage();
  EXPECT_NE(dark, light) << "a new palette draws the look anew";
  EXPECT_EQ(on->grab().toImage(), dark);
  QFont larger = on->font();
  larger.setPointSizeF(larger.pointSizeF() * 1.5);
  row->setFont(larger);
  EXPECT_NE(on->grab().toImage(), dark) << "so does a new font: the chevron grows with it";
}

// Shelf "s": 20 of the group's 100 newest sets loaded, more to come.
void presentTwenty(ShelvesModel& shelves, std::int64_t group) {
  // Put straight into the model with 20 rows, a limit of 120 and not exhausted, so the next page
  // starts at offset 20. That is the offset the paging test counts fetches for.
  shelves.present({ShelvesModel::Shelf{"s", "S", ShelvesModel::Source::ofKind(group, ShelfKind::newest),
                                       setRows(1, 20), 120, false, std::nullopt}});
}

TEST_F(ShelfRowTest, StepsMoveFourCardsAndReportAheadForPaging) {
  openGroup(100);
  presentTwenty(*shelves, group);
  build("s");
  ASSERT_EQ(shelves->leadingCard("s"), 0);
  // The baseline: since nothing was fetched at offset 20 yet, the one fetch counted after the
  // click must come from the step.
  ASSERT_EQ(fetchesAt(20), 0u) << "cards 0 to 4 in view page nothing";
  row->onButton()->click();
  settle();
  EXPECT_DOUBLE_EQ(row->strip()->offset(), ShelfStrip::cardX(4)) << "card 4 at the leading edge";
  EXPECT_EQ(shelves->leadingCard("s"), 4) << "the scroll is noted";
  EXPECT_EQ(fetchesAt(20), 1u) << "card 10 reported as come into view pages the shelf";

  // A step back of four from card 2 would lead to card -2, so the target has to stop at card 0.
  row->strip()->scrollTo(ShelfStrip::cardX(2));
  row->backButton()->click();
  settle();
  EXPECT_DOUBLE_EQ(row->strip()->offset(), ShelfStrip::cardX(0)) << "back from card 2 stops at card 0";
}

TEST_F(ShelfRowTest, NearTheEndTheStepStopsAtTheLastCard) {
  openGroup(100);
  presentTwenty(*shelves, group);
  build("s", 300);
  // Starting at card 18, a step of four aims at card 22, but the last card is 19. A width of 300
  // keeps the row scrollable up to there.
  row->strip()->scrollTo(ShelfStrip::cardX(18));
  ASSERT_EQ(shelves->leadingCard("s"), 18);
  row->stepBy(ShelfRow::step);
  EXPECT_DOUBLE_EQ(row->strip()->offset(), row->strip()->maxOffset()) << "as far as the row can scroll";
}

TEST_F(ShelfRowTest, TheRememberedPlaceIsAppliedOncePerRevision) {
  openGroup(30);
  // The place is noted under the current revision, and a row applies each revision once. The test
  // needs this number to tell a place already applied from a new one.
  const auto revision = shelves->placeRevision();
  struct Case {
    double remembered, shown;
  };
  // Offsets up to and including 0.5 count as the start and are shown as 0, while 600 is restored
  // as it is.
  for (const Case c : {Case{0.4, 0}, Case{0.5, 0}, Case{600, 600}}) {
    // A row made now applies the current revision.
    shelves->noteScrolled("newest", c.remembered, revision);
    build("newest");
    EXPECT_EQ(row->placed(), revision);
    EXPECT_DOUBLE_EQ(row->strip()->offset(), c.shown) << c.remembered;
  }
  // Sets of this shelf are numbered from 1 and cards from 0, so set 2 is card 1.
  shelves->setFocus("newest", 2);
  settle();
  EXPECT_DOUBLE_EQ(row->strip()->offset(), ShelfStrip::cardX(1)) << "the focus scrolled it";
  // Moves away from both the remembered 600 and the focused card, so that a place applied again by
  // mistake would be visible.
  row->strip()->scrollTo(100);
  shelves->clearFocus();  // the row's pass runs again, the revision unchanged
  settle();
  EXPECT_DOUBLE_EQ(row->strip()->offset(), 100) << "the same revision does nothing a second time";

  // A new load raises the revision and brings the place back, here from a saved spot.
  CardsSpot spot;
  // The saved spot names the leading set and how far the row was scrolled past it: set 3 and a
  // further 192, which comes back as the offset 600 below.
  spot.leading["newest"] = {3};
  spot.past["newest"] = 192;
  openGroup(30, 0, 0, 0, spot);
  EXPECT_EQ(row->placed(), revision + 1);
  EXPECT_DOUBLE_EQ(row->strip()->offset(), 600);
}

TEST_F(ShelfRowTest, AFocusMovingInScrollsThisRowOnly) {
  openGroup(30, 30);
  build("newest");
  // A second row on the same models but another shelf. Being a local, it is destroyed at the end
  // of the test, before the fixture drops the shelves.
  ShelfRow other(model, shelves, "largest", nullptr, 0);
  other.resize(800, other.height());
  other.show();
  settle();
  shelves->setFocus("newest", 11);
  settle();
  EXPECT_EQ(row->strip()->focused(), 10);
  EXPECT_DOUBLE_EQ(row->strip()->offset(), ShelfStrip::cardX(10));
  EXPECT_EQ(other.strip()->offset(), 0);
  EXPECT_EQ(other.strip()->focused(), std::nullopt);
  // The largest shelf starts at set 1001, so set 1003 is its card 2. The focus leaves the first
  // row, but that row keeps its offset.
  shelves->setFocus("largest", 1003);
  settle();
  EXPECT_EQ(row->strip()->focused(), std::nullopt);
  EXPECT_DOUBLE_EQ(row->strip()->offset(), ShelfStrip::cardX(10)) << "a focus elsewhere leaves the row";
  EXPECT_DOUBLE_EQ(other.strip()->offset(), ShelfStrip::cardX(2));
}

TEST_F(ShelfRowTest, ClicksFocusThenOpenAndTheMenuOffersThreeItems) {
  openGroup(10);
  build("newest");
  // Card 2 is set 3. One click both moves the focus there and opens the set.
  row->clickCard(2);
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"newest", 3}));
  // With no set open this reads 0 and the check fails, instead of following an empty result.
  EXPECT_EQ(model->openSet() ? model->openSet()->id : 0, 3);

  // The caller owns the menu it is given. It was made for card 4, so its first item opens set 5.
  std::unique_ptr<QMenu> menu(row->cardMenu(4));
  QStringList titles;
  for (QAction* action : menu->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Open", "Download", "Preview"}));
  menu->actions().front()->trigger();
  EXPECT_EQ(model->openSet() ? model->openSet()->id : 0, 5);
}

TEST_F(ShelfRowTest, HeaderBoxNoteLinkAndEndCard) {
  SetQuery query;
  query.text = "x";
  engine->results[group] = setRows(1, 40);
  engine->info.matchesCapped = true;
  // Opening with a query gives a single results shelf in place of the kind shelves. Its id is read
  // from the model below.
  loop.run(shelves->open(engine, group, query, std::nullopt));
  settle();
  ASSERT_EQ(shelves->visible().size(), 1u);
  const std::string results = shelves->visible().front()->id;
  build(results);
  EXPECT_FALSE(row->oldestBox()->isHidden()) << "the results shelf has the box";
  EXPECT_FALSE(row->cappedNote()->isHidden());
  EXPECT_EQ(row->cappedNote()->text(), QStringLiteral("Showing the newest 2,000,000 matches. Add a word or a date."));
  EXPECT_EQ(row->showAllButton()->toolTip(), QStringLiteral("Show these sets in the list"));
  EXPECT_EQ(row->height(), ShelfRow::heightFor(true, row->font()));

  // Loads the group again without a query. The engine still says that matches are capped, so the
  // hidden note below shows that it belongs to results alone.
  openGroup(40);
  build("newest");
  EXPECT_TRUE(row->oldestBox()->isHidden());
  EXPECT_TRUE(row->cappedNote()->isHidden());
  EXPECT_EQ(row->strip()->endCard(), std::nullopt) << "40 loaded of a limit of 120";

  // Both shelves have reached their limit of 20. Only the exhausted flag decides the end card: the
  // first may have more sets and offers the list, the second has no more to show. The source
  // decides the link's help text.
  shelves->present({ShelvesModel::Shelf{"group-4", "Newest in a.b", ShelvesModel::Source::newestIn(4),
                                        setRows(1, 20), 20, false, std::nullopt},
                    ShelvesModel::Shelf{"full", "Full", ShelvesModel::Source::ofKind(group, ShelfKind::newest),
                                        setRows(101, 20), 20, true, std::nullopt}});
  build("group-4");
  EXPECT_EQ(row->showAllButton()->toolTip(), QStringLiteral("Go to this group"));
  EXPECT_EQ(row->strip()->endCard(), QStringLiteral("Show all in the list")) << "the limit reached, not exhausted";
  build("full");
  EXPECT_EQ(row->strip()->endCard(), std::nullopt) << "the limit reached but exhausted";
}

TEST_F(ShelfRowTest, CardPicturesAreAskedForTheCardsInViewOnly) {
  class Pictures final : public CardPictureSource {
   public:
    std::vector<std::pair<std::int64_t, bool>> calls;
    Task<CardPicture> cardPicture(std::int64_t set, bool allowFetch) override {
      calls.emplace_back(set, allowFetch);
      // Only set 1 has a picture; the others answer "later", which leaves them without an image
      // and without a load under way.
      co_return set == 1 ? CardPicture::image(plimsa::test::jpegOf(40, 30)) : CardPicture::later();
    }
  };
  const auto pictures = std::make_shared<Pictures>();
  const auto thumbnails = model->thumbnails();
  // Attached before the row is built, because the row reports its cards as soon as it is on screen
  // and those loads must reach this source.
  thumbnails->attach(pictures);
  settings->fetchCardPictures.set(false);
  openGroup(30);
  build("newest", 600);
  ASSERT_TRUE(thumbnails->isLoading(1));
  EXPECT_TRUE(thumbnails->isLoading(3));
  EXPECT_FALSE(thumbnails->isLoading(4)) << "card 4 starts at 796, past 600";
  const QImage before = row->strip()->grab().toImage();
  // The clock is moved only once all three loads are asleep. A load that started its wait after
  // the move would count from the new time and not wake.
  ASSERT_TRUE(loop.until([&] { return loop.clock->sleepers() == 3; }, "the three load tasks to sleep"));
  loop.clock->advance(250ms);
  loop.run(thumbnails->settle());
  settle();
  // Three calls for sets 1 to 3 show that the cards further along the row were never asked for.
  ASSERT_EQ(pictures->calls.size(), 3u);
  EXPECT_EQ(pictures->calls.front(), std::make_pair(std::int64_t{1}, false)) << "still reported, fetching off";
  ASSERT_TRUE(thumbnails->image(1).has_value());
  EXPECT_NE(row->strip()->grab().toImage(), before) << "the picture that arrived is painted";

  // Off screen and back: one disappeared, then one appeared. With fetching off a "later"
  // leaves no retry, so set 2 loads only while a view of it is on screen.
  EXPECT_FALSE(thumbnails->isLoading(2));
  // Card 5 is set 6. Scrolling there takes the first cards out of view, and the return to 0
  // reports them as appeared again.
  row->strip()->scrollTo(ShelfStrip::cardX(5));
  EXPECT_EQ(row->onScreen().shown().front(), (CardsOnScreen::Card{5, 6}));
  row->strip()->scrollTo(0);
  EXPECT_EQ(row->onScreen().shown().front(), (CardsOnScreen::Card{0, 1}));
  EXPECT_TRUE(thumbnails->isLoading(2)) << "it came back";
  row->strip()->scrollTo(ShelfStrip::cardX(5));
  EXPECT_FALSE(thumbnails->isLoading(2)) << "its one view left: the load is cancelled";
  row->strip()->scrollTo(0);
  EXPECT_TRUE(thumbnails->isLoading(2));
  // Taking the row off the page empties its list of shown cards, which cancels the load just as
  // scrolling away does, although the strip has not moved.
  row->setOnScreen(false);
  EXPECT_TRUE(row->onScreen().shown().empty());
  EXPECT_FALSE(thumbnails->isLoading(2)) << "a row off the page has no card on screen";
}

}  // namespace
}  // namespace plimsa::ui::test
