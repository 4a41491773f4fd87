// The shelves page offscreen: rows made lazily near the view, the vertical place put back per
// revision (the first time one turn later) and reported only once applied, the keys, the
// focused shelf brought to the middle, and the foot slot.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>

#include "ui/views/cards/CardsViewTest.h"
#include "ui/views/cards/ShelfRow.h"
#include "ui/views/cards/ShelfStrip.h"
#include "ui/views/cards/ShelvesPage.h"

namespace plimsa::ui::test {
namespace {

// Drives a real page of 900 by 600 points against the shelves of the base fixture. A test fills
// the shelves with presentShelves, makes the page with build and then scrolls, focuses or sends
// keys. Place and focus are read back from the shelves object, which outlives a page, so one test
// can build several pages over the same remembered state. Changes that take effect a turn later
// are read after settle.
class ShelvesPageTest : public CardsViewTest {
 protected:
  std::unique_ptr<ShelvesPage> page;

  // The page is built on the fixture's model and shelves, so it goes before the base teardown.
  // Left to the destructor, it would go only after that teardown.
  void TearDown() override {
    page.reset();
    CardsViewTest::TearDown();
  }

  // Eight shelves of 30 sets: "s0" … "s7"; shelf k holds the sets from 100 × (k + 1).
  void presentShelves(int count = 8, std::int64_t cards = 30) {
    std::vector<ShelvesModel::Shelf> all;
    for (int i = 0; i < count; ++i) {
      // The number ranges stay apart up to 100 cards a shelf, so a set number tells its shelf:
      // with 5 cards, s0 holds 100 to 104 and s2 holds 300 to 304.
      all.push_back(ShelvesModel::Shelf{"s" + std::to_string(i), "Shelf " + std::to_string(i),
                                        ShelvesModel::Source::ofKind(group, ShelfKind::newest),
                                        setRows(100 * (i + 1), cards), 120, true, std::nullopt});
    }
    shelves->present(std::move(all));
    settle();
  }

  // With show false the page is settled but hidden, so its first placement is still to come. On a
  // second call the new page is made before the old one is destroyed.
  ShelvesPage& build(bool show = true) {
    auto* header = new QLabel("Header");
    header->setFixedHeight(40);
    page = std::make_unique<ShelvesPage>(model, shelves, header, nullptr, 0);
    page->resize(900, 600);
    if (show) page->show();
    settle();
    return *page;
  }

  bool press(int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // A new key event starts out accepted. The flag is cleared so that true means the key was
    // taken during delivery.
    event.setAccepted(false);
    QApplication::sendEvent(page.get(), &event);
    return event.isAccepted();
  }
};

TEST_F(ShelvesPageTest, RowsAreMadeNearTheViewOnly) {
  presentShelves(40);
  build();
  EXPECT_GT(page->rowsMade(), 0u);
  EXPECT_LT(page->rowsMade(), 6u) << "a 600-point page makes the rows near it";
  ASSERT_NE(page->rowOf("s0"), nullptr);
  EXPECT_EQ(page->rowOf("s39"), nullptr);
  // QRect::bottom() is the last row inside the slot, hence the minus 1: a slot ending at 149 and
  // the next starting at 160 leave a gap of 10.
  EXPECT_EQ(page->slotOf("s1").top() - page->slotOf("s0").bottom() - 1, ShelvesPage::spacing);
  EXPECT_EQ(page->slotOf("s0").top(), 40 + ShelvesPage::spacing) << "below the header";
  page->scrollTo(page->contentHeight());
  EXPECT_NE(page->rowOf("s39"), nullptr);
  EXPECT_EQ(page->rowOf("s0"), nullptr) << "let go far from the view";
  EXPECT_LT(page->rowsMade(), 9u);
}

TEST_F(ShelvesPageTest, ThePlaceComesBackPerRevisionAndIsReportedOnlyOnceApplied) {
  presentShelves();
  struct Case {
    double remembered, shownAtOnce, shownAfterATurn;
  };
  // Scrolled to 50 before it is shown: the first placement comes one turn after the showing.
  for (const Case c : {Case{0.5, 0, 0}, Case{0.6, 50, 0.6}, Case{700, 50, 700}}) {
    shelves->notePageY(c.remembered, shelves->placeRevision());
    build(false);
    page->scrollTo(50);
    EXPECT_EQ(page->placed(), -1);
    EXPECT_DOUBLE_EQ(shelves->startY(), c.remembered) << "no report before the revision is applied";
    page->show();
    EXPECT_DOUBLE_EQ(page->offset(), c.shownAtOnce) << c.remembered;
    settle();
    EXPECT_DOUBLE_EQ(page->offset(), c.shownAfterATurn) << c.remembered;
    EXPECT_EQ(page->placed(), shelves->placeRevision());
    page->scrollTo(123);
    EXPECT_DOUBLE_EQ(shelves->startY(), 123) << "reported once applied";
  }
  // A later revision applies at once: a load brings back the remembered place.
  openGroup(30, 30, 30, 30);
  EXPECT_DOUBLE_EQ(page->offset(), 0) << "a first load starts at the top";
  EXPECT_EQ(page->placed(), shelves->placeRevision());
}

TEST_F(ShelvesPageTest, ArrowsMoveTheFocusWithoutWrappingSpaceAndReturnPassWithoutOne) {
  presentShelves(3, 5);
  build();
  EXPECT_FALSE(press(Qt::Key_Space)) << "no focused card: the key passes on";
  EXPECT_FALSE(press(Qt::Key_Return));
  EXPECT_TRUE(press(Qt::Key_Right));
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"s0", 100})) << "the first card of the first shelf";
  EXPECT_TRUE(press(Qt::Key_Up));
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"s0", 100})) << "up on the first shelf stays";
  EXPECT_TRUE(press(Qt::Key_Left));
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"s0", 100}));
  // Four steps lead from 100 to 104; the other two find the end of the shelf.
  for (int i = 0; i < 6; ++i) press(Qt::Key_Right);
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"s0", 104})) << "no wrap to the next shelf";
  // The third press finds no shelf below s2. The position in the shelf is kept on the way, so the
  // fifth card, 104, leads to 304.
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_EQ(shelves->focus(), (ShelvesModel::Focus{"s2", 304}));
  EXPECT_TRUE(press(Qt::Key_Space)) << "a focused card takes Space";
  EXPECT_TRUE(press(Qt::Key_Return));
  settle();
}

TEST_F(ShelvesPageTest, FocusIntoAnotherShelfCentresItWithinAShelfThePageStays) {
  presentShelves();
  build();
  ASSERT_DOUBLE_EQ(page->offset(), 0);
  shelves->setFocus("s4", 502);
  settle();
  const QRect slot = page->slotOf("s4");
  const double centred = slot.center().y() - page->viewport()->height() / 2.0;
  EXPECT_DOUBLE_EQ(page->offset(), centred);
  // A shelf off its centre tells staying from centring again: the second would move the page back
  // by 100.
  page->scrollTo(centred - 100);
  shelves->setFocus("s4", 505);
  settle();
  EXPECT_DOUBLE_EQ(page->offset(), centred - 100) << "within the shelf the page stays";
  ASSERT_NE(page->rowOf("s4"), nullptr);
  EXPECT_EQ(page->rowOf("s4")->strip()->focused(), 5);
  shelves->clearFocus();
  settle();
  EXPECT_DOUBLE_EQ(page->offset(), centred - 100) << "a cleared focus does nothing";
}

TEST_F(ShelvesPageTest, NoShelvesShowOnlyTheHeaderAndTheFootStandsBelow) {
  build();
  EXPECT_EQ(page->rowsMade(), 0u);
  EXPECT_EQ(page->contentHeight(), 40 + ShelvesPage::bottomPad);
  auto* foot = new QLabel("Status");
  foot->setFixedHeight(24);
  page->setFoot(foot);
  // The bar keeps 12 points at the sides and 8 below, so its top is at 568 and its width 876. No
  // settle comes between, so setFoot has to lay out at once.
  EXPECT_EQ(foot->geometry(), QRect(12, 600 - 8 - 24, 900 - 24, 24));
  EXPECT_EQ(page->viewport()->geometry().bottom(), 600 - 8 - 24 - 4 - 1) << "the content ends above the bar";
}

}  // namespace
}  // namespace plimsa::ui::test
