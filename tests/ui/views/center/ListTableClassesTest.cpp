// The large tables' classes on their own: the keys PlimsaTableView turns into callbacks, the
// knob and page clicks of ListScroller, and the column fit of FittingScrollView.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTableView>

#include "ui/views/WidgetApp.h"
#include "ui/views/center/FittingScrollView.h"
#include "ui/views/center/ListScroller.h"
#include "ui/views/center/PlimsaTableView.h"

namespace plimsa::ui::test {
namespace {

struct KeyTable {
  QApplication& app = widgetApplication();
  QStandardItemModel model{5, 3};
  PlimsaTableView view;
  int activations = 0;
  int returns = 0;
  int spaces = 0;
  std::vector<bool> arrows;

  KeyTable() {
    view.setModel(&model);
    view.setCurrentIndex(model.index(1, 1));
    QObject::connect(&view, &QAbstractItemView::activated, [this](const QModelIndex&) { ++activations; });
  }
  bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    event.ignore();
    QCoreApplication::sendEvent(&view, &event);
    return event.isAccepted();
  }
};

TEST(PlimsaTableViewTest, ReturnAndSpaceGoToTheOwnerAndNeverToTheTable) {
  KeyTable t;
  // Unset: Return reaches nothing.
  t.press(Qt::Key_Return);
  t.press(Qt::Key_Enter);
  t.press(Qt::Key_Space);
  EXPECT_EQ(t.activations, 0);
  // With Ctrl (the command key) it reaches the table, which activates the current row.
  t.press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(t.activations, 1);

  t.view.onReturn = [&] { ++t.returns; };
  t.view.onSpace = [&] { ++t.spaces; };
  // Shift does not count as a command modifier; the keypad flag neither.
  t.press(Qt::Key_Return, Qt::ShiftModifier);
  t.press(Qt::Key_Enter, Qt::KeypadModifier);
  t.press(Qt::Key_Space);
  EXPECT_EQ(t.returns, 2);
  EXPECT_EQ(t.spaces, 1);
  EXPECT_EQ(t.activations, 1);
  for (const auto modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    t.press(Qt::Key_Space, modifier);
    t.press(Qt::Key_Return, modifier);
  }
  EXPECT_EQ(t.returns, 2);
  EXPECT_EQ(t.spaces, 1);
}

TEST(PlimsaTableViewTest, ArrowsReachTheTableUnlessTheOwnerTakesThem) {
  KeyTable t;
  // Unset: the table moves its current cell.
  t.press(Qt::Key_Right);
  EXPECT_EQ(t.view.currentIndex().column(), 2);
  t.view.onArrow = [&](bool right) {
    t.arrows.push_back(right);
    return false;
  };
  t.press(Qt::Key_Left);
  EXPECT_EQ(t.arrows, std::vector<bool>{false});
  EXPECT_EQ(t.view.currentIndex().column(), 1);
  t.view.onArrow = [&](bool right) {
    t.arrows.push_back(right);
    return true;
  };
  t.press(Qt::Key_Left);
  EXPECT_EQ(t.view.currentIndex().column(), 1);
  EXPECT_EQ(t.arrows, (std::vector<bool>{false, false}));
}

TEST(PlimsaTableViewTest, HomeAndEndGoToTheOwnerFirstAndShiftStaysWithTheTable) {
  KeyTable t;
  // Unset: Ctrl+End is the table's last row.
  t.press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(t.view.currentIndex().row(), 4);
  std::vector<bool> ends;
  bool take = false;
  t.view.onEnds = [&](bool end) {
    ends.push_back(end);
    return take;
  };
  // Declined: the table's own move.
  t.press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(t.view.currentIndex().row(), 0);
  take = true;
  t.press(Qt::Key_End);
  t.press(Qt::Key_End, Qt::ControlModifier);
  t.press(Qt::Key_Home);
  EXPECT_EQ(t.view.currentIndex().row(), 0);
  // Shift extends within the table; Alt and Meta are not the owner's.
  t.press(Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(t.view.currentIndex().row(), 4);
  t.press(Qt::Key_Home, Qt::AltModifier);
  EXPECT_EQ(ends, (std::vector<bool>{false, true, true, false}));
}

TEST(ListScrollerTest, TheKnobStandsForTheWholeList) {
  widgetApplication();
  ListScroller scroller;
  scroller.setKnob(0.5, 0.1);
  EXPECT_NEAR(scroller.knobValue(), 0.5, 1e-6);
  EXPECT_NEAR(scroller.knobProportion(), 0.1, 1e-6);
  // Out of range and NaN figures are kept within the track.
  scroller.setKnob(7, 0.1);
  EXPECT_NEAR(scroller.knobValue(), 1.0, 1e-6);
  scroller.setKnob(std::nan(""), std::nan(""));
  EXPECT_NEAR(scroller.knobValue(), 0.0, 1e-6);
  EXPECT_NEAR(scroller.knobProportion(), 1.0, 1e-6);
}

TEST(ListScrollerTest, PageClicksAndKnobDragsReportInsteadOfScrolling) {
  widgetApplication();
  ListScroller scroller;
  scroller.setKnob(0.5, 0.1);
  const int before = scroller.value();
  std::vector<bool> pages;
  std::vector<double> knobs;
  scroller.onPage = [&](bool down) {
    pages.push_back(down);
    return true;
  };
  scroller.onKnob = [&](double value) {
    knobs.push_back(value);
    return true;
  };
  scroller.triggerAction(QAbstractSlider::SliderPageStepAdd);
  scroller.triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(pages, (std::vector<bool>{true, false}));
  EXPECT_EQ(scroller.value(), before);
  // A drag moves the slider, which reports its place.
  scroller.setSliderPosition(scroller.maximum() / 4);
  ASSERT_EQ(knobs.size(), 1u);
  EXPECT_NEAR(knobs[0], 0.25, 1e-6);
  // Placing the knob from code reports nothing.
  scroller.setKnob(0.75, 0.1);
  EXPECT_EQ(knobs.size(), 1u);
  EXPECT_EQ(pages.size(), 2u);
}

using FitColumn = FittingScrollView::Column;

TEST(FittingScrollViewTest, TheFirstColumnTakesTheSpareWidthAndTheOthersShrinkFromTheRight) {
  const std::vector<FitColumn> columns = {{240, 96}, {84, 62}, {72, 52}, {100, 64}, {104, 52}, {124, 116}};
  struct Case {
    double width;
    std::vector<double> widths;
  };
  const Case cases[] = {
      // 800 - 60 usable; the others keep their 484: the first column gets 160 + 96.
      {800, {256, 84, 72, 100, 104, 124}},
      // Overflow 204: the last column to 116, then 52, 64, 52 and 62 leftwards, the first to
      // 96; still 2 points too wide.
      {500, {96, 62, 52, 64, 52, 116}},
      // Between: only as much shrinking as needed, from the last column.
      {700, {160, 84, 72, 100, 104, 120}},
  };
  for (const auto& c : cases) {
    const auto widths = FittingScrollView::fitColumns(columns, c.width, 60);
    EXPECT_EQ(widths, c.widths) << c.width;
  }
  double sum = 0;
  for (const double w : FittingScrollView::fitColumns(columns, 500, 60)) sum += w;
  EXPECT_EQ(sum - (500 - 60), 2);
  EXPECT_TRUE(FittingScrollView::fitColumns({}, 500, 0).empty());
}

struct FitTable {
  QApplication& app = widgetApplication();
  QStandardItemModel model{3, 3};
  QTableView view;
  FittingScrollView* fit;
  FitTable() {
    view.setModel(&model);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.verticalHeader()->hide();
    view.horizontalHeader()->setMinimumSectionSize(1);
    for (int c = 0; c < 3; ++c) view.horizontalHeader()->resizeSection(c, 100);
    fit = new FittingScrollView(&view, {50, 40, 40});
  }
  void showAt(int width) {
    view.resize(width, 200);
    view.show();
    QCoreApplication::processEvents();
  }
  std::vector<int> widths() const {
    std::vector<int> all;
    for (int c = 0; c < 3; ++c) all.push_back(view.horizontalHeader()->sectionSize(c));
    return all;
  }
};

TEST(FittingScrollViewTest, AResizeFitsAndAnUnchangedWidthFitsAtMostOnce) {
  FitTable t;
  t.showAt(500);
  const int width = t.view.viewport()->width();
  EXPECT_EQ(t.widths(), (std::vector<int>{width - 200, 100, 100}));
  const int fits = t.fit->fits();
  // Filled exactly: another pass touches nothing.
  t.fit->layoutPass();
  EXPECT_EQ(t.fit->fits(), fits);
  // Changed by code at the same width: one corrective fit, then none.
  t.view.horizontalHeader()->resizeSection(0, 30);
  t.fit->layoutPass();
  EXPECT_EQ(t.widths()[0], width - 200);
  EXPECT_TRUE(t.fit->refitted());
  t.view.horizontalHeader()->resizeSection(0, 30);
  t.fit->layoutPass();
  EXPECT_EQ(t.widths()[0], 30);
  // Changes made by code are not learned as natural widths.
  t.view.horizontalHeader()->resizeSection(2, 70);
  EXPECT_EQ(t.fit->natural().at(2), 100);
}

TEST(FittingScrollViewTest, ACollapsedPaneNeverFits) {
  FitTable t;
  t.showAt(0);
  EXPECT_EQ(t.fit->fits(), 0);
  EXPECT_EQ(t.widths(), (std::vector<int>{100, 100, 100}));
  EXPECT_LT(t.fit->fittedWidth(), 0);
}

}  // namespace
}  // namespace plimsa::ui::test
